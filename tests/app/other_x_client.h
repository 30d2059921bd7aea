/*
 * A second X client for tests: it connects to the server named by DISPLAY, creates and maps a 200
 * by 200 window on the first screen, and reads the whole keyboard mapping into keycode and keysym
 * pairs. Presses are injected with XTEST fake input, using the keycode found for each keysym.
 * Grabs are taken on the root window with no modifiers. Calls that must be seen by the server
 * before the test goes on end with RoundTrip. Disconnecting in the destructor ends the connection,
 * and the server then drops that client's grabs.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace tavrel::test {

// Another X client: a window of its own that holds the focus, and a keyboard it can press on.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, m_window);
        // Makes sure the window is mapped before TakeFocus, because X rejects focus on an
        // unviewable window.
        RoundTrip();
        // Number of keycodes. For example, a min of 8 and a max of 255 gives 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr);
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
        // The reply is a flat array with keysyms_per_keycode entries per keycode. With 4 per
        // keycode, entry 9 belongs to min_keycode + 2.
        for (int i = 0; i < count * mapping->keysyms_per_keycode; ++i) {
            m_keysyms.push_back(
                {static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode),
                 keysyms[i]});
        }
        // The reply is malloc'd by xcb and owned by the caller.
        std::free(mapping);
    }
    ~OtherClient() { xcb_disconnect(m_connection); }

    void TakeFocus() {
        // If the window goes away, focus reverts to the pointer root.
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        RoundTrip();
    }
    bool HasFocus() {
        auto* reply = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        // An error reply (null) counts as not focused.
        const bool focused = reply != nullptr && reply->focus == m_window;
        std::free(reply);
        return focused;
    }

    // Presses the keys in order, then lets them go in reverse.
    void Press(std::vector<xcb_keysym_t> keys) {
        // For {kShift, kF8} this sends Shift down, F8 down, F8 up, Shift up, so the modifier is
        // held for the whole press.
        for (const xcb_keysym_t key : keys)
            Fake(XCB_KEY_PRESS, key);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            Fake(XCB_KEY_RELEASE, *key);
        // The server has handled the fake events when this returns. The application under test may
        // not have handled them yet, which is why the tests still wait.
        RoundTrip();
    }

    // The modifier and lock bits held now.
    std::uint16_t ModifierState() {
        auto* reply = xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
        // The low byte holds the core Shift, Lock, Control and Mod1 to Mod5 bits; the button bits
        // above it are dropped. A failed query reads as 0.
        const std::uint16_t state = reply != nullptr ? reply->mask & 0xFF : 0;
        std::free(reply);
        return state;
    }

    // Grabs the key plainly, as another program holding it would; false when refused.
    bool Grab(xcb_keysym_t key) {
        // The checked request makes a refusal come back as an error here. Modifiers 0 covers only
        // the key pressed with no modifier; the 1 passed before the window is owner_events.
        xcb_generic_error_t* error =
            xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 1, m_root, 0, Keycode(key),
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }
    void Ungrab(xcb_keysym_t key) {
        // Modifiers 0 matches the plain grab made in Grab.
        xcb_ungrab_key(m_connection, Keycode(key), m_root, 0);
        RoundTrip();
    }

private:
    // Linear search that returns the first keycode carrying this keysym in any column. If there is
    // none, it records a test failure without stopping and returns keycode 0.
    xcb_keycode_t Keycode(xcb_keysym_t keysym) const {
        for (const auto& [keycode, symbol] : m_keysyms) {
            if (symbol == keysym) return keycode;
        }
        ADD_FAILURE() << "no key for keysym " << keysym;
        return 0;
    }
    void Fake(std::uint8_t type, xcb_keysym_t key) {
        // An unchecked request that goes out with the next flush, which Press brings with its
        // RoundTrip.
        xcb_test_fake_input(m_connection, type, Keycode(key), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    void RoundTrip() {
        // A request with a reply returns only after the server has handled every request sent
        // before it. The reply itself is thrown away.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    // Keycode and keysym pairs in keycode order, filled once by the constructor.
    std::vector<std::pair<xcb_keycode_t, xcb_keysym_t>> m_keysyms;
};

}  // namespace tavrel::test

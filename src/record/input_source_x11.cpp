#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QSocketNotifier>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "common/gbk_text.h"
#include "common/text_escape.h"
#include "record/input_source.h"
#include "record/key_positions.h"

// Input on X11 through XInput 2.2 raw events: the server copies every key, button and motion of
// every device to a client that asks for raw events on the root window, whatever window has the
// focus and without grabbing anything, so the desktop works on as before. Keys are named by their
// XKB position names (libxkbcommon reads the server's keymap), which do not depend on the layout.
namespace tavrel {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Take(T* reply) {
    return Reply<T>(reply, &std::free);
}

InputEvent Event(InputEvent::Kind kind, std::uint32_t time, std::uint32_t code) {
    InputEvent event;
    event.kind = kind;
    event.time = time;
    event.code = code;
    return event;
}

double ToDouble(const xcb_input_fp3232_t& value) {
    return static_cast<double>(value.integral) + static_cast<double>(value.frac) / 4294967296.0;
}

// The pointer axes of one device. A relative device (a mouse, XTEST's relative motion) reports
// how far it went; an absolute one (a tablet, a touch screen) where it is, in its own units, of
// which the recording takes the differences.
struct DeviceAxes {
    bool absolute[2] = {false, false};
    std::optional<double> last[2];
    double rest[2] = {0, 0};  // the fractions not yet reported
};

// Why xcb_connect failed, as a clause after the display's name.
std::string ConnectionFailure(int error) {
    switch (error) {
        case XCB_CONN_CLOSED_PARSE_ERR: return " (DISPLAY names no display)";
        case XCB_CONN_CLOSED_INVALID_SCREEN: return " (it has no such screen)";
        case XCB_CONN_ERROR: return " (no X server answers there, or it refused this user)";
        default: return " (error " + std::to_string(error) + ")";
    }
}

bool IsWaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (wayland != nullptr && *wayland != '\0') ||
           (session != nullptr && std::string_view(session) == "wayland");
}

class X11InputSource final : public InputSource {
public:
    using InputSource::InputSource;
    ~X11InputSource() override { Stop(); }

    std::optional<std::string> Start(std::string_view stopKeyName) override {
        Stop();
        if (IsWaylandSession()) {
            return "this is a Wayland session, where an X program sees only the input of other X "
                   "programs; record in an X11 session";
        }
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') return "no X display to record (DISPLAY is not set)";
        m_where = "display " + EscapeControlCharacters(display);
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (const int error = xcb_connection_has_error(m_connection); error != 0) {
            Disconnect();
            return "cannot open X " + m_where + ConnectionFailure(error);
        }
        std::optional<std::string> failure = Prepare(stopKeyName, screenNumber);
        if (failure) {
            Disconnect();
            return failure;
        }
        m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { ReadEvents(); });
        ReadEvents();
        return std::nullopt;
    }

    void Stop() override {
        if (m_notifier != nullptr) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();  // it may be the one whose signal is running
            m_notifier = nullptr;
        }
        Disconnect();
    }

    void CatchUp() override {
        if (m_connection == nullptr) return;
        // A round trip: every event the server made before answering has reached the socket.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        ReadEvents();
    }

    std::string Where() const override { return m_where; }

private:
    std::optional<std::string> Prepare(std::string_view stopKeyName, int screenNumber) {
        const xcb_query_extension_reply_t* xi = xcb_get_extension_data(m_connection, &xcb_input_id);
        if (xi == nullptr || xi->present == 0)
            return "the X server of " + m_where + " has no XInput extension";
        m_xiOpcode = xi->major_opcode;
        const auto version = Take(xcb_input_xi_query_version_reply(
            m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr));
        if (!version || version->major_version < 2 ||
            (version->major_version == 2 && version->minor_version < 2))
            return "the X server of " + m_where + " has no XInput 2.2";
        if (xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                        XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                        nullptr, nullptr, nullptr, nullptr) == 0)
            return "the X server of " + m_where + " has no XKB extension";
        if (!LoadKeymap()) return "cannot read the keymap of " + m_where;

        const std::string name(stopKeyName);
        m_stopKeysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        if (m_stopKeysym == XKB_KEY_NoSymbol) return FormatText("'%s' is no key name", QuoteText(name).c_str());
        FindStopKeys();
        if (m_stopKeycodes.empty())
            return "no key of the keyboard of " + m_where + " gives " + QuoteText(name);

        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        auto screen = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && screen.rem > 0; ++i)
            xcb_screen_next(&screen);
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                   XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                   XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        m_root = screen.data->root;
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_input_xi_select_events_checked(m_connection, m_root, 1, &mask.head));
        if (error != nullptr) {
            std::free(error);
            return "the X server of " + m_where + " refused to report raw input";
        }
        return std::nullopt;
    }

    bool LoadKeymap() {
        if (!m_context) m_context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (!m_context) return false;
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(m_connection);
        if (device < 0) return false;
        m_keymap.reset(xkb_x11_keymap_new_from_device(m_context.get(), m_connection, device,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!m_keymap) return false;
        m_usages.clear();
        xkb_keymap_key_for_each(
            m_keymap.get(),
            [](xkb_keymap* keymap, xkb_keycode_t keycode, void* data) {
                const char* name = xkb_keymap_key_get_name(keymap, keycode);
                if (name == nullptr) return;
                if (const std::optional<std::uint8_t> usage = UsageOfXkbKeyName(name))
                    (*static_cast<std::map<std::uint32_t, std::uint8_t>*>(data))[keycode] = *usage;
            },
            &m_usages);
        return true;
    }

    // The keys that give the stop keysym at any level of the first layout.
    void FindStopKeys() {
        m_stopKeycodes.clear();
        struct Search {
            xkb_keysym_t keysym;
            std::set<std::uint32_t>* found;
        } search{m_stopKeysym, &m_stopKeycodes};
        xkb_keymap_key_for_each(
            m_keymap.get(),
            [](xkb_keymap* keymap, xkb_keycode_t keycode, void* data) {
                auto* s = static_cast<Search*>(data);
                const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, 0);
                for (xkb_level_index_t level = 0; level < levels; ++level) {
                    const xkb_keysym_t* syms = nullptr;
                    const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level, &syms);
                    for (int i = 0; i < count; ++i) {
                        if (syms[i] == s->keysym) s->found->insert(keycode);
                    }
                }
            },
            &search);
    }

    void ReadEvents() {
        while (m_connection != nullptr) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (event == nullptr) break;
            Handle(event);
            std::free(event);
        }
        if (m_connection != nullptr && xcb_connection_has_error(m_connection) != 0) {
            const std::string where = m_where;
            Stop();
            emit lost(QString::fromStdString("the X server of " + where + " closed the connection"));
        }
    }

    void Handle(xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_MAPPING_NOTIFY) {
            LoadKeymap();
            FindStopKeys();
            return;
        }
        if (type != XCB_GE_GENERIC) return;
        const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (generic->extension != m_xiOpcode) return;
        switch (generic->event_type) {
            case XCB_INPUT_RAW_KEY_PRESS:
            case XCB_INPUT_RAW_KEY_RELEASE: {
                const auto* key = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
                const bool press = generic->event_type == XCB_INPUT_RAW_KEY_PRESS;
                if (m_stopKeycodes.count(key->detail) > 0) {
                    if (press) emit stopKeyPressed();
                    return;
                }
                InputEvent input = Event(press ? InputEvent::Kind::KeyPress : InputEvent::Kind::KeyRelease,
                                         key->time, key->detail);
                if (const auto usage = m_usages.find(key->detail); usage != m_usages.end())
                    input.usage = usage->second;
                emit this->input(input);
                return;
            }
            case XCB_INPUT_RAW_BUTTON_PRESS:
            case XCB_INPUT_RAW_BUTTON_RELEASE: {
                const auto* button = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                if (button->detail == 0) return;  // a device with buttons that moved without one
                const bool press = generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
                emit input(Event(press ? InputEvent::Kind::ButtonPress : InputEvent::Kind::ButtonRelease,
                                 button->time, button->detail));
                return;
            }
            case XCB_INPUT_RAW_MOTION: Motion(reinterpret_cast<xcb_input_raw_motion_event_t*>(event)); return;
            default: return;
        }
    }

    void Motion(xcb_input_raw_motion_event_t* motion) {
        const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(motion);
        const int maskLength = xcb_input_raw_button_press_valuator_mask_length(motion);
        const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues_raw(motion);
        const int valueCount = xcb_input_raw_button_press_axisvalues_raw_length(motion);
        if (maskLength < 1) return;
        DeviceAxes& axes = Axes(motion->sourceid);
        std::int32_t step[2] = {0, 0};
        int index = 0;  // the values hold one entry per bit set in the mask, in bit order
        for (int axis = 0; axis < 2; ++axis) {
            if ((mask[0] & (1U << axis)) == 0) continue;
            if (index >= valueCount) break;
            const double value = ToDouble(values[index++]);
            double delta = value;
            if (axes.absolute[axis]) {
                delta = axes.last[axis] ? value - *axes.last[axis] : 0.0;
                axes.last[axis] = value;
            }
            axes.rest[axis] += delta;
            const auto whole = static_cast<std::int32_t>(axes.rest[axis]);  // toward zero
            axes.rest[axis] -= whole;
            step[axis] = whole;
        }
        if (step[0] == 0 && step[1] == 0) return;
        InputEvent moved = Event(InputEvent::Kind::Motion, motion->time, 0);
        moved.dx = step[0];
        moved.dy = step[1];
        emit input(moved);
    }

    // What the server says of a device's axes, asked the first time it moves.
    DeviceAxes& Axes(xcb_input_device_id_t device) {
        const auto known = m_devices.find(device);
        if (known != m_devices.end()) return known->second;
        DeviceAxes axes;
        const auto reply = Take(xcb_input_xi_query_device_reply(
            m_connection, xcb_input_xi_query_device(m_connection, device), nullptr));
        if (reply) {
            for (auto info = xcb_input_xi_query_device_infos_iterator(reply.get()); info.rem > 0;
                 xcb_input_xi_device_info_next(&info)) {
                for (auto c = xcb_input_xi_device_info_classes_iterator(info.data); c.rem > 0;
                     xcb_input_device_class_next(&c)) {
                    if (c.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR) continue;
                    const auto* valuator = reinterpret_cast<const xcb_input_valuator_class_t*>(c.data);
                    if (valuator->number < 2)
                        axes.absolute[valuator->number] = valuator->mode == XCB_INPUT_VALUATOR_MODE_ABSOLUTE;
                }
            }
        }
        return m_devices.emplace(device, axes).first->second;
    }

    void Disconnect() {
        if (m_connection != nullptr) xcb_disconnect(m_connection);
        m_connection = nullptr;
        m_keymap.reset();
        m_devices.clear();
        m_stopKeycodes.clear();
    }

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    std::string m_where;
    std::uint8_t m_xiOpcode = 0;
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> m_context{nullptr, &xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> m_keymap{nullptr, &xkb_keymap_unref};
    std::map<std::uint32_t, std::uint8_t> m_usages;  // keycode -> the usage of its position
    xkb_keysym_t m_stopKeysym = XKB_KEY_NoSymbol;
    std::set<std::uint32_t> m_stopKeycodes;
    xcb_window_t m_root = 0;
    std::map<xcb_input_device_id_t, DeviceAxes> m_devices;
};

}  // namespace

std::unique_ptr<InputSource> MakeInputSource(QObject* parent) {
    return std::make_unique<X11InputSource>(parent);
}

bool IsKeysymName(std::string_view name) {
    const std::string text(name);
    return !text.empty() && xkb_keysym_from_name(text.c_str(), XKB_KEYSYM_NO_FLAGS) != XKB_KEY_NoSymbol;
}

}  // namespace tavrel

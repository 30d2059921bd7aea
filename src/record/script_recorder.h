#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavrel {

// One thing the hands did, as an input source reports it. Times are the X server's clock in
// milliseconds (it wraps after 49 days; only differences are used).
struct InputEvent {
    enum class Kind { KeyPress, KeyRelease, ButtonPress, ButtonRelease, Motion };
    Kind kind = Kind::KeyPress;
    std::uint32_t time = 0;
    // Keys: the keycode, and the HID usage of its position (none when the keyboard page has none).
    // Buttons: the button number (1 left, 2 middle, 3 right, 4 to 7 the wheel).
    std::uint32_t code = 0;
    std::optional<std::uint8_t> usage;
    // Motion: how far the pointer moved, in pixels.
    std::int32_t dx = 0;
    std::int32_t dy = 0;
};

struct RecorderOptions {
    std::uint32_t minDelayMs = 100;  // shorter pauses between lines are not written
    bool delays = true;              // false: no pause lines at all
    bool live = false;               // movement as raw mouse report lines
    // Usages that, pressed without modifiers, belong to the recording program (its hot keys):
    // never written.
    std::set<std::uint8_t> reservedKeys;
};

// What a recording could not write as it was done, said at its end.
struct RecordingSummary {
    std::uint64_t lines = 0;        // every line written
    std::uint64_t records = 0;      // of them, the lines a stored script holds a record for
    std::uint64_t skippedKeys = 0;  // keys (and buttons) the language cannot express
    std::uint64_t wheelTurns = 0;   // written without a direction
    std::uint64_t drags = 0;        // presses held while moving, written as clicks
    bool movedUnwritten = false;    // the pointer moved and no line says so (not live)
};

// Turns input events into script lines as they come: a key with the modifiers held into one
// keyboard line, clicks at their release (held back until the next event, a left click up to
// 400 ms for a second one: a double click, another up to 100 ms), wheel turns, the pauses between lines, and
// with `live` the pointer's movement. Pure: the caller feeds events and says when a held-back click is due.
class ScriptRecorder {
public:
    // How long a left click waits for a second one to make a double click.
    static constexpr std::uint32_t kDoubleClickMs = 400;
    // How long another click waits, so that a click which opens the recording program's own menu
    // can still be forgotten.
    static constexpr std::uint32_t kClickHoldMs = 100;
    // Movement gathered over this long goes out as one set of lines (live).
    static constexpr std::uint32_t kMovementBatchMs = 10;
    // How far a held button may move before its release counts as a drag.
    static constexpr std::int64_t kDragDistance = 4;

    ScriptRecorder(RecorderOptions options, std::function<void(std::string_view gbkLine)> write);

    void Feed(const InputEvent& event);
    // Whether a click or movement is held back waiting for what comes next; Release() writes it.
    bool HoldsBack() const;
    // How long, at most, what is held back should wait for more events before Release().
    std::uint32_t HoldMs() const;
    // Writes what is held back (a click no second one followed, gathered movement).
    void Release();
    // Writes what is held back and gives what could not be written as done.
    RecordingSummary Finish();
    const RecordingSummary& Summary() const { return m_summary; }
    // Forgets the buttons held now, and a click held back that was pressed at `since` or later:
    // they belong to something not recorded, such as the recording program's own menu, which
    // opens at a press.
    void ForgetFrom(std::optional<std::uint32_t> since);

private:
    void Write(const std::string& line, std::uint32_t start, std::uint32_t end, bool isRecord = true);
    void WriteHeldClick();
    void WriteMovement();
    std::uint8_t Modifiers() const;

    RecorderOptions m_options;
    std::function<void(std::string_view)> m_write;
    RecordingSummary m_summary;
    std::optional<std::uint32_t> m_lastLineEnd;
    std::map<std::uint32_t, std::uint8_t> m_keysDown;  // keycode -> its usage (0 for none)
    struct HeldButton {
        std::uint32_t pressTime = 0;
        std::int64_t moved = 0;
    };
    std::map<std::uint32_t, HeldButton> m_buttonsDown;
    struct HeldClick {
        std::uint32_t button = 0;
        std::uint32_t pressTime = 0;
        std::uint32_t releaseTime = 0;
    };
    std::optional<HeldClick> m_heldClick;  // a click not yet written
    std::int64_t m_moveX = 0, m_moveY = 0;
    std::optional<std::uint32_t> m_moveStart;
    std::uint32_t m_moveEnd = 0;
};

}  // namespace tavrel

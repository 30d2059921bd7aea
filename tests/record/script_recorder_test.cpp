/*
 * Feeds hand-built input events straight into a ScriptRecorder, with no X server, and checks the
 * lines it writes and the summary Finish returns. The helpers build key, button and motion events
 * stamped with server times in ms. Recording owns the recorder and keeps its lines as UTF-8. Some
 * tests step through the recorder's hold-back of clicks and movement with HoldsBack, HoldMs and
 * Release, or drop input with ForgetFrom. The last test checks the notes RecordingNotes makes from
 * a summary.
 */
#include "record/script_recorder.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "record/recording_session.h"
#include "support/log_collector.h"

namespace tavrel {
namespace {

using test::GbkToUtf8;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Kind = InputEvent::Kind;

// HID usages: the modifiers from 0xE0 up, then the letters A and C and the key F8.
constexpr std::uint8_t kLeftCtrl = 0xE0, kLeftShift = 0xE1, kRightCtrl = 0xE4, kRightAlt = 0xE6;
constexpr std::uint8_t kA = 0x04, kC = 0x06, kF8 = 0x41;

InputEvent Key(Kind kind, std::uint32_t time, std::optional<std::uint8_t> usage, std::uint32_t keycode = 0) {
    InputEvent event;
    event.kind = kind;
    event.time = time;
    // Mimics an X keycode as usage plus 8 unless one is given, so kA, 0x04, gets code 12. Keys
    // without a usage need an explicit keycode, such as 200.
    event.code = keycode != 0 ? keycode : usage.value_or(0) + 8U;
    event.usage = usage;
    return event;
}
InputEvent Press(std::uint32_t time, std::optional<std::uint8_t> usage, std::uint32_t keycode = 0) {
    return Key(Kind::KeyPress, time, usage, keycode);
}
InputEvent Release(std::uint32_t time, std::optional<std::uint8_t> usage, std::uint32_t keycode = 0) {
    return Key(Kind::KeyRelease, time, usage, keycode);
}
InputEvent Button(Kind kind, std::uint32_t time, std::uint32_t button) {
    InputEvent event;
    event.kind = kind;
    event.time = time;
    event.code = button;
    return event;
}
InputEvent Move(std::uint32_t time, int dx, int dy) {
    InputEvent event;
    event.kind = Kind::Motion;
    event.time = time;
    event.dx = dx;
    event.dy = dy;
    return event;
}
// A press and release of `button` at `time`.
std::vector<InputEvent> Click(std::uint32_t time, std::uint32_t button = 1) {
    // The release comes 20 ms after the press, and ScriptRecorder writes a click's line only once
    // the button is released.
    return {Button(Kind::ButtonPress, time, button), Button(Kind::ButtonRelease, time + 20, button)};
}

class Recording {
public:
    explicit Recording(RecorderOptions options = {})
        : m_recorder(std::move(options),
                     [this](std::string_view line) { m_lines.push_back(GbkToUtf8(line)); }) {}
    Recording& Feed(std::vector<InputEvent> events) {
        for (const InputEvent& event : events)
            m_recorder.Feed(event);
        return *this;
    }
    Recording& Feed(InputEvent event) { return Feed(std::vector<InputEvent>{event}); }
    ScriptRecorder& recorder() { return m_recorder; }
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    ScriptRecorder m_recorder;
    std::vector<std::string> m_lines;
};

// Repeats of C while it is held give one line, and Shift alone gives none. Pauses run from press
// to press: CTRL+C at 10 to CTRL+ALT+A at 130 is 120 ms. The A at 170 comes only 40 ms later,
// under the default minimum, so no pause is written. The pause line counts as one of the 4
// records.
TEST(ScriptRecorder, AKeyWithTheModifiersHeldIsOneLineAndModifiersAloneNone) {
    Recording r;
    r.Feed({Press(0, kLeftCtrl), Press(10, kC), Press(40, kC), Press(70, kC),  // the desktop repeats
            Release(80, kC), Release(90, kLeftCtrl), Press(100, kLeftShift), Release(110, kLeftShift),
            Press(120, kRightCtrl), Press(125, kRightAlt), Press(130, kA), Release(140, kA),
            Release(150, kRightAlt), Release(160, kRightCtrl), Press(170, kA), Release(175, kA)});
    EXPECT_THAT(r.lines(), ElementsAre("按键：CTRL+C", "延时：120毫秒", "按键：CTRL+ALT+A", "按键：A"));
    EXPECT_EQ(r.recorder().Finish().records, 4U);
}

TEST(ScriptRecorder, KeysWithoutALineAndTheProgramsOwnHotKeysAreNotWritten) {
    RecorderOptions options;
    options.reservedKeys = {kF8};
    Recording r(options);
    // The key with keycode 200 and no usage can have no line. F8 alone is the reserved hot key.
    r.Feed({Press(0, std::nullopt, 200), Release(5, std::nullopt, 200), Press(10, kF8), Release(15, kF8),
            Press(20, kLeftShift), Press(25, kF8), Release(30, kF8), Release(35, kLeftShift)});
    EXPECT_THAT(r.lines(), ElementsAre("按键：SHIFT+F8"));  // only F8 alone is the hot key
    EXPECT_EQ(r.recorder().Finish().skippedKeys, 1U);
}

// Releases at 1020 and 1320 are 300 ms apart, inside 400 ms, so they make one double click.
// Release at 2020, 2520, 3020 and 3120 give the 700, 500, 500 and 100 ms pauses that Release then
// writes out.
TEST(ScriptRecorder, ClicksAtTheirReleaseTwoWithin400msADoubleClick) {
    Recording r;
    r.Feed(Click(1000)).Feed(Click(1300));  // released at 1020 and 1320
    EXPECT_THAT(r.lines(), ElementsAre("鼠标：双击"));
    r.Feed(Click(2000));
    EXPECT_TRUE(r.recorder().HoldsBack());  // it may yet be the first of two
    EXPECT_EQ(r.recorder().HoldMs(), 400U);
    r.Feed(Click(2500)).Feed(Click(3000, 3)).Feed(Click(3100, 2));
    EXPECT_EQ(r.recorder().HoldMs(), 100U);
    r.recorder().Release();
    EXPECT_THAT(r.lines(),
                ElementsAre("鼠标：双击", "延时：700毫秒", "鼠标：单击", "延时：500毫秒", "鼠标：单击",
                            "延时：500毫秒", "鼠标：右击", "延时：100毫秒", "鼠标：中击"));
    r.Feed(Click(4000));
    r.recorder().Release();
    EXPECT_THAT(r.lines().back(), "鼠标：单击");
    EXPECT_FALSE(r.recorder().HoldsBack());
}

// Buttons 4 and 5 each write a wheel line on their press, and 5 needs no release. Button 8 has no
// line and is counted as skipped.
TEST(ScriptRecorder, WheelTurnsAndOtherButtons) {
    Recording r;
    r.Feed({Button(Kind::ButtonPress, 0, 4), Button(Kind::ButtonRelease, 1, 4),
            Button(Kind::ButtonPress, 30, 5), Button(Kind::ButtonPress, 40, 8),
            Button(Kind::ButtonRelease, 45, 8)});
    EXPECT_THAT(r.lines(), ElementsAre("鼠标：滚轮", "鼠标：滚轮"));
    const RecordingSummary summary = r.recorder().Finish();
    EXPECT_EQ(summary.wheelTurns, 2U);
    EXPECT_EQ(summary.skippedKeys, 1U);
}

// The left button moved 30,40 while held, which counts as a drag. The right button moved 1,1,
// which does not. The pause runs from release at 50 to release at 1020, which is 970 ms.
TEST(ScriptRecorder, ADragIsAClickAndMovementIsLeftOutOfAStoredScript) {
    Recording r;
    r.Feed({Button(Kind::ButtonPress, 0, 1), Move(10, 30, 40), Button(Kind::ButtonRelease, 50, 1)});
    r.Feed({Button(Kind::ButtonPress, 1000, 3), Move(1010, 1, 1), Button(Kind::ButtonRelease, 1020, 3)});
    const RecordingSummary summary = r.recorder().Finish();
    EXPECT_THAT(r.lines(), ElementsAre("鼠标：单击", "延时：970毫秒", "鼠标：右击"));
    EXPECT_EQ(summary.drags, 1U);  // a pixel or two of a shaking hand is still a click
    EXPECT_TRUE(summary.movedUnwritten);
}

// The first two moves merge into 10,5, which is 0A 05. The 300 move is held back, then split into
// three reports of 100, which is 0x64, before the right click. The move at 500 comes 450 ms after
// the release at 50.
TEST(ScriptRecorder, LiveMovementIsGatheredIntoRawReportsInOrderWithTheClicks) {
    RecorderOptions options;
    options.live = true;
    Recording r(options);
    r.Feed({Move(0, 5, 5), Move(5, 5, 0), Move(20, 300, 0)});
    EXPECT_THAT(r.lines(), ElementsAre("鼠标HID:00 0A 05 00"));
    EXPECT_TRUE(r.recorder().HoldsBack());
    r.Feed(Click(30, 3));
    r.Feed(Move(500, 0, -1));
    const RecordingSummary summary = r.recorder().Finish();
    EXPECT_THAT(r.lines(),
                ElementsAre("鼠标HID:00 0A 05 00", "鼠标HID:00 64 00 00", "鼠标HID:00 64 00 00",
                            "鼠标HID:00 64 00 00", "鼠标：右击", "延时：450毫秒", "鼠标HID:00 00 FF 00"));
    EXPECT_FALSE(summary.movedUnwritten);
    EXPECT_EQ(summary.records, 2U);  // the right click and the pause: raw reports have none
}

// Default options: the 50 ms gap writes no pause but the 200 ms gap does, and 70000 ms becomes 70
// seconds. A minimum of 0 keeps the 50 ms gap as well.
TEST(ScriptRecorder, PausesFromMinDelayUpAndNoneWithoutDelays) {
    const std::vector<InputEvent> events = {Press(0, kA),     Release(5, kA),    Press(50, kA),
                                            Release(55, kA),  Press(250, kA),    Release(255, kA),
                                            Press(70250, kA), Release(70255, kA)};
    Recording standard;
    standard.Feed(events);
    EXPECT_THAT(standard.lines(),
                ElementsAre("按键：A", "按键：A", "延时：200毫秒", "按键：A", "延时：70秒", "按键：A"));

    RecorderOptions shortPauses;
    shortPauses.minDelayMs = 0;
    Recording all(shortPauses);
    all.Feed(events);
    EXPECT_THAT(all.lines(), ElementsAre("按键：A", "延时：50毫秒", "按键：A", "延时：200毫秒", "按键：A",
                                         "延时：70秒", "按键：A"));

    RecorderOptions noDelays;
    noDelays.delays = false;
    Recording none(noDelays);
    none.Feed(events);
    EXPECT_THAT(none.lines(), ElementsAre("按键：A", "按键：A", "按键：A", "按键：A"));
}

TEST(ScriptRecorder, ThePauseSpansTheServerClockWrapping) {
    Recording r;
    // The 32-bit time goes from 0xFFFFFF00 past zero to 0x100, which is 0x200, or 512 ms. It is
    // written rounded down to 510 ms.
    r.Feed({Press(0xFFFFFF00U, kA), Release(0xFFFFFF10U, kA), Press(0x100, kA)});
    EXPECT_THAT(r.lines(), ElementsAre("按键：A", "延时：510毫秒", "按键：A"));
}

TEST(ScriptRecorder, ClicksFromAForgottenMomentOnWriteNothing) {
    Recording r;
    r.Feed(Button(Kind::ButtonPress, 0, 3));
    // Forgetting with no moment drops the button press in progress. Its release, and a release
    // with no press, then write nothing.
    r.recorder().ForgetFrom(std::nullopt);
    r.Feed(Button(Kind::ButtonRelease, 10, 3));
    r.Feed(Button(Kind::ButtonRelease, 20, 1));  // pressed before the recording began
    EXPECT_THAT(r.lines(), IsEmpty());
    // A click already done, still held back: forgotten when pressed at the moment or after it.
    r.Feed(Click(100, 3));
    // The held click 3 was pressed at 100, so it is forgotten. Click 2, pressed at 200, comes
    // before the moment 201 and is kept. Click 1, pressed at 300, is forgotten.
    r.recorder().ForgetFrom(100);
    r.Feed(Click(200, 2));
    r.recorder().ForgetFrom(201);
    r.Feed(Click(300, 1));
    r.recorder().ForgetFrom(300);
    EXPECT_THAT(r.recorder().Finish().lines, 1U);
    EXPECT_THAT(r.lines(), ElementsAre("鼠标：中击"));
}

TEST(RecordingNotes, SayWhatTheScriptCannotHold) {
    RecordingSummary summary;
    EXPECT_THAT(RecordingNotes(summary, false), IsEmpty());
    summary.records = 43;
    summary.movedUnwritten = true;
    summary.drags = 2;
    summary.wheelTurns = 1;
    summary.skippedKeys = 3;
    const std::vector<std::string> notes = RecordingNotes(summary, false);
    ASSERT_EQ(notes.size(), 5U);
    EXPECT_THAT(notes[0], HasSubstr("43 records; a gadget holds 42"));
    EXPECT_THAT(notes[1], HasSubstr("movement is left out"));
    EXPECT_THAT(notes[2], HasSubstr("2 drags were recorded as a click"));
    EXPECT_THAT(notes[3], HasSubstr("wheel was turned 1 time"));
    EXPECT_THAT(notes[4], HasSubstr("3 keys or buttons were skipped"));
    summary.movedUnwritten = false;
    // With live lines and no unwritten movement, the records note and the movement note both drop
    // out, which leaves three.
    EXPECT_EQ(RecordingNotes(summary, true).size(), 3U);  // live lines have no 42 records to fit in
}

}  // namespace
}  // namespace tavrel

/*
 * Checks recording end to end on a live X server. xdotool input passes through the server, a
 * RecordingSession in this process turns it into script lines, and each test compares those lines,
 * converted from GBK to UTF-8, with what the input should give. Recorder starts one session in its
 * constructor and collects its lines until the stop key ends it. SwappedLetters changes the
 * server's keyboard mapping for one test and puts it back when destroyed. RecordCommand runs
 * tavrel-cli as a child process and reads its standard error until it says it is recording, before
 * any input is sent.
 */
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "record/recording_session.h"
#include "support/log_collector.h"
#include "support/xdotool_hands.h"

// Recording on a real X server (run under xvfb-run), with xdotool as the hands: its XTEST input
// reaches the server's devices, so XInput 2 reports it as it would a keyboard's and a mouse's.
namespace tavrel {
namespace {

using test::GbkToUtf8;
using test::Hands;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One recording in this process, ended by its stop key.
class Recorder {
public:
    // m_session is declared after lines, stopped and failure, so those members are built before
    // the session whose callbacks write into them. Moving its declaration above them would let a
    // callback touch unbuilt members.
    explicit Recorder(RecorderOptions options = NoDelays(), std::string stopKey = "Pause")
        : m_session(std::move(options), std::move(stopKey),
                    [this](std::string_view line) { lines.push_back(GbkToUtf8(line)); }) {
        // The stop-key test expects the failure text to be empty when the stop key ends the
        // recording normally.
        QObject::connect(&m_session, &RecordingSession::stopped, [this](const QString& failure) {
            stopped = true;
            this->failure = failure.toStdString();
        });
        // EXPECT rather than ASSERT, since a constructor cannot return out of the test: a refusal
        // still lets the test go on and fail on its lines.
        const std::optional<std::string> refused = m_session.Start();
        EXPECT_EQ(refused, std::nullopt);
    }

    // Without delays, the gaps between xdotool commands write no pause lines. Tests that check
    // pauses build their own options.
    static RecorderOptions NoDelays() {
        RecorderOptions options;
        options.delays = false;
        return options;
    }

    // Does `words` with the hands, then presses the stop key, and waits for the recording to end.
    void Record(const QString& words, const QString& stopKey = QStringLiteral("Pause")) {
        Hands(words);
        Hands(QStringLiteral("key ") + stopKey);
        // qWaitFor keeps the Qt event loop running, and the session reads the X events during it.
        // Without the wait, stopped would not turn true. The timeout is 20000 ms.
        ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 20000)) << "the stop key ends it";
    }

    const RecordingSummary& Summary() const { return m_session.Summary(); }
    void Stop() { m_session.Stop(); }

    std::vector<std::string> lines;
    bool stopped = false;
    std::string failure;

private:
    RecordingSession m_session;
};

// Pairs an xdotool command string with the lines it must give, in order.
struct KeysCase {
    const char* hands;
    std::vector<std::string> lines;
};

TEST(RecordUnderX, KeysBecomeTheLinesTheCompilerReadsBack) {
    const KeysCase cases[] = {
        {"key a b z 1 0", {"按键：A", "按键：B", "按键：Z", "按键：1", "按键：0"}},
        {"type Hi!", {"按键：SHIFT+H", "按键：I", "按键：SHIFT+1"}},  // positions: ! is Shift and the 1 key
        {"key ctrl+c alt+F4 shift+Tab super+e ctrl+alt+Delete ctrl+shift+Escape",
         {"按键：CTRL+C", "按键：ALT+F4", "按键：SHIFT+TAB", "按键：WIN+E", "按键：CTRL+ALT+DEL",
          "按键：CTRL+SHIFT+ESC"}},
        {"key Control_R+Alt_R+a Shift_R+b", {"按键：CTRL+ALT+A", "按键：SHIFT+B"}},
        {"key Return BackSpace space Left Up Right Down Prior Next Home End Insert",
         {"按键：回车", "按键：退格", "按键：空格", "按键：左", "按键：上", "按键：右", "按键：下",
          "按键：向上翻页", "按键：向下翻页", "按键：HOME", "按键：END", "按键：插入"}},
        {"key F1 F5 F12", {"按键：F1", "按键：F5", "按键：F12"}},
        {"key minus equal bracketleft bracketright semicolon apostrophe grave backslash comma period slash",
         {"按键：-", "按键：=", "按键：[", "按键：]", "按键：;", "按键：'", "按键：`", "按键：\\", "按键：,",
          "按键：.", "按键：/"}},
        // Keys the language has no name for are written in the raw form.
        {"key Caps_Lock Caps_Lock KP_Enter ctrl+KP_End Menu",
         {"按键：hid39", "按键：hid39", "按键：hid58", "按键：CTRL+hid59", "按键：hid65"}},
        // Modifiers let go without a key write nothing.
        {"key shift ctrl alt super", {}},
    };
    // A fresh Recorder for each case, so the lines and summary counts start empty and one case's
    // stop key cannot end the next one.
    for (const KeysCase& c : cases) {
        Recorder recorder;
        recorder.Record(QString::fromUtf8(c.hands));
        EXPECT_THAT(recorder.lines, ElementsAreArray(c.lines)) << c.hands;
        // The raw hidNN lines count as written keys, so skippedKeys stays 0 even for the keys the
        // language has no name for.
        EXPECT_EQ(recorder.Summary().skippedKeys, 0U) << c.hands;
    }
}

// Another layout: the keys giving a and q swap places, as xmodmap would do it. Undone when it goes.
class SwappedLetters {
public:
    // Reads the mapping of every keycode from min to max and keeps the whole keysym row of each
    // keycode whose first keysym is 'a' or 'q'. It then writes each row onto the other keycode. If
    // it does not find exactly two, the test fails and nothing is swapped.
    SwappedLetters() : m_connection(xcb_connect(nullptr, nullptr)) {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        // With keycodes 8 to 255, for example, count is 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr);
        m_perKey = mapping->keysyms_per_keycode;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
        for (int key = 0; key < count; ++key) {
            // The reply is one flat array of count rows, each m_perKey keysyms wide, so the row
            // for a key starts at key * m_perKey.
            const xcb_keysym_t first = keysyms[key * m_perKey];
            if (first == 'a' || first == 'q') {
                m_keys.push_back(
                    {static_cast<xcb_keycode_t>(setup->min_keycode + key),
                     std::vector<xcb_keysym_t>(keysyms + key * m_perKey, keysyms + (key + 1) * m_perKey)});
            }
        }
        std::free(mapping);
        EXPECT_EQ(m_keys.size(), 2U);
        if (m_keys.size() == 2) {
            Map(m_keys[0].first, m_keys[1].second);
            Map(m_keys[1].first, m_keys[0].second);
        }
    }
    // Writes back the rows saved before the swap. Here layout is declared before recorder, so the
    // recording ends before the mapping is restored.
    ~SwappedLetters() {
        for (const auto& [keycode, keysyms] : m_keys)
            Map(keycode, keysyms);
        xcb_disconnect(m_connection);
    }

private:
    // xcb_change_keyboard_mapping sends no reply. The input-focus round trip waits for a reply,
    // which means the server has handled the mapping change before xdotool types anything.
    void Map(xcb_keycode_t keycode, const std::vector<xcb_keysym_t>& keysyms) {
        xcb_change_keyboard_mapping(m_connection, 1, keycode, m_perKey, keysyms.data());
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
    // Keysyms per keycode, as the server reports them. Rows are written back with the same width.
    std::uint8_t m_perKey = 0;
    std::vector<std::pair<xcb_keycode_t, std::vector<xcb_keysym_t>>> m_keys;
};

// xdotool types the a with whichever keycode now carries a, which is the Q position. Lines name
// positions, so they come out as Q, then A, then B.
TEST(RecordUnderX, KeysAreRecordedByPositionWhateverTheLayout) {
    const SwappedLetters layout;
    Recorder recorder;
    // The a is now typed with the key where Q sits on a US keyboard: the gadget must press that.
    recorder.Record(QStringLiteral("key a q b"));
    EXPECT_THAT(recorder.lines, ElementsAre("按键：Q", "按键：A", "按键：B"));
}

// The 0.6 s sleep keeps the single click apart from the double click. The two presses 80 ms apart
// fall inside the 400 ms window seen in the ScriptRecorder tests. Button 4 is one wheel step.
TEST(RecordUnderX, ClicksDoubleClicksAndTheWheel) {
    Recorder recorder;
    recorder.Record(
        QStringLiteral("click 1 sleep 0.6 click --repeat 2 --delay 80 1 click 3 click 2 click 4"));
    EXPECT_THAT(recorder.lines,
                ElementsAre("鼠标：单击", "鼠标：双击", "鼠标：右击", "鼠标：中击", "鼠标：滚轮"));
    EXPECT_EQ(recorder.Summary().wheelTurns, 1U);
}

// Stored mode: the 50-pixel move while button 1 is held is counted as a drag, and no movement is
// written. Live mode: 40,30 becomes 28 1E. The -200,10 move is split into two reports of -100,5,
// which is 9C 05 each.
TEST(RecordUnderX, MovementIsLeftOutOfAStoredScriptAndLiveItIsRawReports) {
    {
        Recorder recorder;
        recorder.Record(
            QStringLiteral("mousemove_relative 40 30 mousedown 1 mousemove_relative 50 0 mouseup 1"));
        EXPECT_THAT(recorder.lines, ElementsAre("鼠标：单击"));
        EXPECT_TRUE(recorder.Summary().movedUnwritten);
        EXPECT_EQ(recorder.Summary().drags, 1U);
    }
    RecorderOptions live = Recorder::NoDelays();
    live.live = true;
    Recorder recorder(live);
    recorder.Record(
        QStringLiteral("mousemove_relative 40 30 sleep 0.1 click 3 mousemove_relative -- -200 10"));
    EXPECT_THAT(recorder.lines, ElementsAre("鼠标HID:00 28 1E 00", "鼠标：右击", "鼠标HID:00 9C 05 00",
                                            "鼠标HID:00 9C 05 00"));
    EXPECT_FALSE(recorder.Summary().movedUnwritten);
}

// With a 200 ms minimum, the 0.4 s sleep gives one pause of at least 400 ms. The gap between b and
// c is below the minimum, so no pause line falls between them.
TEST(RecordUnderX, PausesFromTheMinimumDelayOnOrNone) {
    RecorderOptions options;
    options.minDelayMs = 200;
    Recorder recorder(options);
    recorder.Record(QStringLiteral("key a sleep 0.4 key b c"));
    ASSERT_EQ(recorder.lines.size(), 4U);
    EXPECT_EQ(recorder.lines[0], "按键：A");
    const QRegularExpressionMatch pause = QRegularExpression(QStringLiteral("^延时：([0-9]+)毫秒$"))
                                              .match(QString::fromStdString(recorder.lines[1]));
    ASSERT_TRUE(pause.hasMatch()) << recorder.lines[1];
    EXPECT_GE(pause.captured(1).toInt(), 400);
    // Pauses are written in whole 10 ms steps, the unit the compiled record holds.
    EXPECT_EQ(pause.captured(1).toInt() % 10, 0);
    EXPECT_THAT(std::vector<std::string>(recorder.lines.begin() + 2, recorder.lines.end()),
                ElementsAre("按键：B", "按键：C"));

    // The default Recorder options turn delays off, so the same sleep writes nothing.
    Recorder none;  // no delays
    none.Record(QStringLiteral("key a sleep 0.4 key b"));
    EXPECT_THAT(none.lines, ElementsAre("按键：A", "按键：B"));
}

// With F10 as the stop key, Pause is an ordinary key and is written in raw form as hid48.
TEST(RecordUnderX, AnotherStopKeyEndsItAndWritesNothing) {
    Recorder recorder(Recorder::NoDelays(), "F10");
    // All of it has arrived before the recording reads any: what follows the stop key is not taken.
    recorder.Record(QStringLiteral("key Pause a F10 b"), QStringLiteral("F10"));
    EXPECT_THAT(recorder.lines, ElementsAre("按键：hid48", "按键：A"));  // Pause is just a key now
    EXPECT_EQ(recorder.failure, "");
}

// Stop is called before the event loop runs. The events already queued are read up to the Pause
// stop key, the b after it is dropped, and stopped is already true when Stop returns.
TEST(RecordUnderX, StoppedItTakesWhatWasDoneUntilThenAndNothingAfterTheStopKey) {
    Recorder recorder;
    Hands(QStringLiteral("key a Pause b"));
    recorder.Stop();  // before the event loop has read any of it
    EXPECT_TRUE(recorder.stopped);
    EXPECT_THAT(recorder.lines, ElementsAre("按键：A"));
}

// The program itself.
class RecordCommand : public ::testing::Test {
protected:
    // status is the exit code on a normal exit. It is -1 after a crash, or when the process never
    // finished.
    struct Run {
        int status = -1;
        QByteArray out, err;
    };

    // Starts tavrel-cli record with `args` and waits until it says it records.
    void Start(const QStringList& args,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        m_process.setProcessEnvironment(environment);
        // TAVREL_CLI_BINARY is a path to the program, defined when the test is compiled.
        m_process.start(QStringLiteral(TAVREL_CLI_BINARY), QStringList{QStringLiteral("record")} + args);
        ASSERT_TRUE(m_process.waitForStarted(20000));
    }
    void WaitUntilRecording() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Each read drains the error buffer, so text is added to m_err across polls.
                // Finish puts m_err in front of the rest, so run.err holds all of it.
                m_err += m_process.readAllStandardError();
                return m_err.contains("recording the keyboard and mouse");
            },
            20000))
            << m_err.toStdString();
    }
    Run Finish() {
        Run run;
        EXPECT_TRUE(m_process.waitForFinished(20000));
        // A crash gives -1, so it can never pass as exit code 0 or 1. The SIGINT test expects 0,
        // which means the program ends normally on an interrupt.
        run.status = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        run.out = m_process.readAllStandardOutput();
        run.err = m_err + m_process.readAllStandardError();
        return run;
    }
    Run RunToEnd(const QStringList& args,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        Start(args, environment);
        return Finish();
    }

    QProcess m_process;
    QByteArray m_err;
};

// The lines go to the file in GBK and not to standard output, which stays empty. The notes and the
// line count go to standard error.
TEST_F(RecordCommand, WritesTheLinesToAFileInGbkUntilItsStopKey) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("recorded.txt"));
    Start({QStringLiteral("--output"), file, QStringLiteral("--stop-key"), QStringLiteral("F10"),
           QStringLiteral("--encoding"), QStringLiteral("gbk"), QStringLiteral("--no-delays")});
    WaitUntilRecording();
    EXPECT_THAT(m_err.toStdString(), HasSubstr("press F10 or Ctrl+C to stop"));
    Hands(QStringLiteral("key Return ctrl+v click 4"));
    Hands(QStringLiteral("key F10"));
    const Run run = Finish();
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(GbkToUtf8(written.readAll().toStdString()), "按键：回车\n按键：CTRL+V\n鼠标：滚轮\n");
    EXPECT_THAT(run.err.toStdString(), HasSubstr("the wheel was turned 1 time"));
    EXPECT_THAT(run.err.toStdString(), HasSubstr("recorded 3 lines"));
}

TEST_F(RecordCommand, AnInterruptEndsItWithWhatWasRecorded) {
    Start({});
    WaitUntilRecording();
    Hands(QStringLiteral("key a mousemove_relative 5 5"));
    // The interrupt must come after the server has handed the presses on; a key of its own says when.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_process.bytesAvailable() > 0 || m_process.canReadLine(); }, 20000));
    ::kill(static_cast<pid_t>(m_process.processId()), SIGINT);
    const Run run = Finish();
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(), "按键：A\n");
    EXPECT_THAT(run.err.toStdString(), HasSubstr("the mouse moved, and a stored script cannot say how far"));
}

// Refusals exit with status 1, unlike argument errors, which give 2. Without DISPLAY the whole
// message is fixed.
TEST_F(RecordCommand, CannotRecordWithoutADisplayOrUnderWayland) {
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    noDisplay.remove(QStringLiteral("DISPLAY"));
    const Run without = RunToEnd({}, noDisplay);
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.err.toStdString(),
              "tavrel-cli: cannot record: no X display to record (DISPLAY is not set)\n");
    EXPECT_TRUE(without.out.isEmpty());

    QProcessEnvironment missing = QProcessEnvironment::systemEnvironment();
    // The trailing newline in the display name comes back as a backslash and n in the message.
    missing.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242\n"));
    const Run gone = RunToEnd({}, missing);
    EXPECT_EQ(gone.status, 1);
    EXPECT_THAT(gone.err.toStdString(),
                HasSubstr("tavrel-cli: cannot record: cannot open X display :4242\\n ("));

    // Either variable alone makes the program refuse, even though DISPLAY is still set.
    for (const auto& [name, value] :
         {std::pair{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}}) {
        QProcessEnvironment wayland = QProcessEnvironment::systemEnvironment();
        wayland.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        const Run run = RunToEnd({}, wayland);
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_THAT(run.err.toStdString(), HasSubstr("cannot record: this is a Wayland session")) << name;
    }
}

// Each case checks for exit status 2 and a part of the error message.
TEST_F(RecordCommand, RefusesBadArguments) {
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{QStringLiteral("--stop-key"), QStringLiteral("NoSuchKey")},
         "'NoSuchKey' is no X key name (such as Pause or F10)"},
        {{QStringLiteral("--min-delay"), QStringLiteral("-1")},
         "--min-delay takes milliseconds from 0 to 3600000, not '-1'"},
        {{QStringLiteral("--min-delay"), QStringLiteral("3600001")}, "--min-delay takes milliseconds"},
        {{QStringLiteral("--encoding"), QStringLiteral("latin1")}, "latin1"},
        {{QStringLiteral("now")}, "unknown option 'now' for record"},
        {{QStringLiteral("--output"), QStringLiteral("/no/such/folder/x")}, "cannot write /no/such/folder/x"},
    };
    for (const auto& c : cases) {
        const Run run = RunToEnd(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_THAT(run.err.toStdString(), HasSubstr(c.message));
    }
}

TEST_F(RecordCommand, AnOutputThatCannotBeWrittenEndsItAsAFailure) {
    // Writing to /dev/full always fails. The first line written ends the program with status 1,
    // with no stop key.
    m_process.setStandardOutputFile(QStringLiteral("/dev/full"));
    Start({});
    WaitUntilRecording();
    Hands(QStringLiteral("key a b"));
    const Run run = Finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err.toStdString(), HasSubstr("cannot write standard output"));
}

}  // namespace
}  // namespace tavrel

// Needs an X server: under xvfb-run, or skipped (exit 77) when there is none.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIPPED: no X server (run under xvfb-run)");
        return 77;
    }
    // The application object is needed for QProcess, the event processing in QTest::qWaitFor and
    // the session's Qt signals.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

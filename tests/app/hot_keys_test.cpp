/*
 * Checks the form's global hot keys on a live X server, with a second client from other_x_client.h
 * holding the focus and injecting the presses. The first test expects plain F8, F9 and F7 to log
 * START, STOP and REBOOT, expects Shift and Control presses to be passed over, expects NumLock to
 * make no difference, and expects the grab to be released once the form is destroyed. The second
 * test grabs all three keys first, answers the three failure boxes the form shows while it is
 * built, and checks that the buttons still work.
 */
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "app/form_fixture.h"
#include "app/other_x_client.h"
#include "app/tavrel_application.h"

// Global hot keys on a real X server (run under xvfb-run). Another X client has the keyboard
// focus while the presses are injected, so only a global grab can see them.
namespace tavrel {
namespace {

using test::FormFixture;
using test::OtherClient;
using ::testing::ElementsAre;

// Keysyms, not keycodes: OtherClient turns each one into a keycode through the server's keyboard
// mapping.
constexpr xcb_keysym_t kF7 = 0xFFC4, kF8 = 0xFFC5, kF9 = 0xFFC6;
constexpr xcb_keysym_t kShift = 0xFFE1, kControl = 0xFFE3, kNumLock = 0xFF7F;

std::size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

// Counts reports that sim:gadget-1 received with 0x13 at index 1, which the test takes as one
// start each.
std::size_t StartsSent(SimulatedHidBus& bus) {
    std::size_t starts = 0;
    for (const auto& report : bus.ReceivedReports("sim:gadget-1"))
        starts += report[1] == 0x13 ? 1 : 0;
    return starts;
}

TEST(HotKeys, PlainF8StartsTheGadgetWhateverHasTheFocusAndModifiedPressesDoNot) {
    OtherClient other;
    FormFixture fixture(FormFixture::Marker::None, {SimulatedGadget()});
    fixture.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fixture.form.get()));
    // Waits until the gadget has been found, so that a press is not lost before there is a gadget
    // to send to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(fixture.LogTexts(), "DEVID: 305419896") == 1; }, 10000));
    other.TakeFocus();
    ASSERT_TRUE(other.HasFocus());
    // The NewLogTexts checks below are taken against this mark.
    fixture.MarkLog();

    other.Press({kF8});
    ASSERT_TRUE(QTest::qWaitFor([&] { return StartsSent(fixture.bus) == 1; }, 10000));
    EXPECT_EQ(fixture.NewLogTexts().front(), "START") << "logged before the command goes";

    // These presses must not start the gadget. Presses are handled in order, so once the STOP from
    // the plain F9 shows up, both modified presses have already been seen.
    other.Press({kShift, kF8});
    other.Press({kControl, kF8});
    other.Press({kF9});  // a plain press after them, to know they have been seen
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(fixture.NewLogTexts(), "STOP") == 1; }, 10000));
    EXPECT_EQ(StartsSent(fixture.bus), 1u);
    EXPECT_EQ(Count(fixture.NewLogTexts(), "START"), 1u);

    // No lock is set at the start, so the bit that NumLock turns on can be told apart. A plain F8
    // must still fire while that bit is set.
    ASSERT_EQ(other.ModifierState(), 0);
    other.Press({kNumLock});  // NumLock on
    ASSERT_NE(other.ModifierState(), 0) << "NumLock is locked";
    other.Press({kF8});
    ASSERT_TRUE(QTest::qWaitFor([&] { return StartsSent(fixture.bus) == 2; }, 10000));
    // Turns NumLock off again, so that F7 is pressed with no lock.
    other.Press({kNumLock});
    other.Press({kF7});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(fixture.NewLogTexts(), "REBOOT") == 1; }, 10000));
    EXPECT_TRUE(other.HasFocus()) << "the presses never moved the focus";

    // Given back when the window goes.
    fixture.form.reset();
    // X refuses a grab of a key that another client already holds with the same modifiers, so this
    // succeeds only if the form's grab has gone.
    EXPECT_TRUE(other.Grab(kF8));
    other.Ungrab(kF8);
}

TEST(HotKeys, KeysAnotherProgramHoldsShowOneMessageEachAndTheToolRunsOn) {
    OtherClient other;
    for (const xcb_keysym_t key : {kF7, kF8, kF9})
        ASSERT_TRUE(other.Grab(key));
    std::vector<std::string> messages;
    QTimer answerer;
    // The form shows a modal box while it is being built, and each box runs its own event loop.
    // This timer fires inside that loop, records the box's text and accepts it, so that
    // construction can go on.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            messages.push_back(box->text().toStdString());
            box->accept();
        }
    });
    answerer.start(20);
    FormFixture fixture(FormFixture::Marker::None, {SimulatedGadget()});
    // Construction has returned, so no more boxes are expected.
    answerer.stop();
    EXPECT_THAT(messages, ElementsAre("REBOOT Hot key register fail!", "START Hot key register fail!",
                                      "STOP Hot key register fail!"));
    fixture.form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(fixture.LogTexts(), "DEVID: 305419896") == 1; }, 10000));
    fixture.Click("btnStart");
    // One click sends exactly one start even though no hot key was registered.
    EXPECT_EQ(StartsSent(fixture.bus), 1u) << "the buttons still work";
    // Releases the grabs so that a later test can grab the keys again.
    for (const xcb_keysym_t key : {kF7, kF8, kF9})
        other.Ungrab(key);
}

}  // namespace
}  // namespace tavrel

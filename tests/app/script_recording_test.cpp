#include <string>
#include <vector>

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/form_fixture.h"
#include "app/other_x_client.h"
#include "support/xdotool_hands.h"

// Recording into the script box, on a real X server (run under xvfb-run) with xdotool as the
// hands: the operator's right click opens the box's menu, a left click chooses from it.
namespace tavrel {
namespace {

using test::FormFixture;
using test::Hands;
using test::OtherClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Right-clicks the middle of `box` and clicks `item` in the menu that opens. The menu runs an
// event loop of its own, so the choosing is done from a timer inside it.
void ChooseFromMenu(QPlainTextEdit* box, const QString& item) {
    bool chosen = false;
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || chosen) return;
        for (QAction* action : menu->actions()) {
            if (action->text() != item) continue;
            const QPoint at = menu->mapToGlobal(menu->actionGeometry(action).center());
            chosen = true;
            Hands(QStringLiteral("mousemove %1 %2 click 1").arg(at.x()).arg(at.y()));
        }
    });
    chooser.start(20);
    const QPoint at = box->viewport()->mapToGlobal(box->viewport()->rect().center());
    Hands(QStringLiteral("mousemove %1 %2 click 3").arg(at.x()).arg(at.y()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return chosen && QApplication::activePopupWidget() == nullptr; }, 20000))
        << "no menu item " << item.toStdString();
}

std::vector<std::string> LinesWithoutPauses(const QPlainTextEdit* box) {
    std::vector<std::string> lines;
    for (const QString& line : box->toPlainText().split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("延时："))) lines.push_back(line.toStdString());
    }
    return lines;
}

TEST(ScriptRecording, TheScriptBoxMenuRecordsAtTheCursorLeavingOutTheWindowsOwnKeysAndClicks) {
    OtherClient other;
    FormFixture fixture(FormFixture::Marker::None, {SimulatedGadget()});
    fixture.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fixture.form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.LogTexts().back() == "DEVID: 305419896"; }, 10000));
    auto* box = fixture.Memo("mmosc");
    box->setPlainText(QStringLiteral("注释：开头\n注释：结尾"));
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(6);  // the start of the second line
    box->setTextCursor(cursor);
    const QString title = fixture.form->windowTitle();

    ChooseFromMenu(box, QStringLiteral("录制脚本"));
    ASSERT_TRUE(fixture.form->Recording());
    EXPECT_EQ(fixture.form->windowTitle(), title + QStringLiteral(" - 录制中"));
    other.TakeFocus();
    fixture.MarkLog();
    // F8 is the window's own hot key: it starts the gadget and is no part of the script.
    Hands(QStringLiteral("key ctrl+s F8 F5"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return box->toPlainText().contains(QStringLiteral("按键：F5")); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto log = fixture.NewLogTexts();
            return std::find(log.begin(), log.end(), "START") != log.end();
        },
        10000));

    ChooseFromMenu(box, QStringLiteral("停止录制"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.form->Recording(); }, 20000));
    EXPECT_EQ(fixture.form->windowTitle(), title);
    EXPECT_THAT(LinesWithoutPauses(box), ElementsAre("注释：开头", "按键：CTRL+S", "按键：F5", "注释：结尾"));
    EXPECT_THAT(fixture.NewLogTexts().back(), HasSubstr("录制结束"));

    // The Pause key ends a recording too.
    ChooseFromMenu(box, QStringLiteral("录制脚本"));
    ASSERT_TRUE(fixture.form->Recording());
    other.TakeFocus();
    Hands(QStringLiteral("key Pause"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.form->Recording(); }, 20000));
    EXPECT_THAT(box->toPlainText().toStdString(), Not(HasSubstr("鼠标")));
}

}  // namespace
}  // namespace tavrel

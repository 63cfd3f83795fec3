/*
 * Drives the scan-gun test window with synthetic key events and checks what a user would see and
 * hear. The fixture shows and activates a real window; scan() types into its edit and optionally
 * presses Return, which is what sets off the check. The tests then read the outcome from the
 * status label, from a spy on the beeped signal and from the recorded sounds, which have to agree.
 * A second spy on the close button shows whether Return leaked through to the default button.
 */
#include "ui/settings/ScanGunTestWindow.h"

#include <vector>

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "tests/support/RecordedSounds.h"
#include "tests/ui/QtPrinters.h"

namespace lumenfold::ui {
namespace {

class ScanGunTestWindowTest : public ::testing::Test {
  protected:
    ScanGunTestWindowTest() {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Focus checks depend on this: QApplication::focusWidget() reports a widget only while a
        // window of the application has keyboard focus.
        window.activateWindow();
    }

    // What a scan gun does: the characters, then (with its suffix on) Enter.
    void scan(const QString& code, bool enter = true) {
        QTest::keyClicks(window.edit(), code);
        if (enter) {
            QTest::keyClick(window.edit(), Qt::Key_Return);
        }
    }

    QString status() const { return window.statusLabel()->text(); }

    // Declared before the window, which keeps its address: members are destroyed in reverse order,
    // so the recorder outlives the window. The two spies follow the window because they connect to
    // it.
    test::RecordedSounds sounds;
    ScanGunTestWindow window{nullptr, &sounds};
    QSignalSpy beeps{&window, &ScanGunTestWindow::beeped};
    QSignalSpy closeClicks{window.closeButton(), &QPushButton::clicked};
};

TEST_F(ScanGunTestWindowTest, Layout) {
    EXPECT_EQ(window.objectName(), QStringLiteral("QuillmarkScanGunTestWindow"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("扫码枪测试"));
    EXPECT_EQ(window.size(), QSize(520, 240));
    EXPECT_EQ(window.edit()->geometry(), QRect(22, 56, 460, 32));
    EXPECT_EQ(window.clearButton()->geometry(), QRect(274, 146, 98, 34));
    EXPECT_EQ(window.closeButton()->geometry(), QRect(384, 146, 98, 34));
    EXPECT_TRUE(window.closeButton()->isDefault());
    EXPECT_EQ(status(), QStringLiteral("等待扫码枪输入，以回车结束……"));
    EXPECT_EQ(QApplication::focusWidget(), window.edit());
}

TEST_F(ScanGunTestWindowTest, AScanSucceedsAndTheNextReplacesIt) {
    scan(QStringLiteral("SF1234567890"));
    EXPECT_EQ(status(), QStringLiteral("测试成功：SF1234567890"));
    EXPECT_EQ(window.edit()->selectedText(), QStringLiteral("SF1234567890"));
    ASSERT_EQ(beeps.count(), 1);
    // The signal's argument tells the outcome: false for an accepted scan, true for a refused one.
    EXPECT_FALSE(beeps.at(0).at(0).toBool());
    EXPECT_EQ(sounds.played, std::vector<EventSound>{EventSound::Scan});

    // Typed without clearing first. The accepted text was left selected, so the first key replaces
    // it; otherwise the edit would hold both numbers in a row.
    scan(QStringLiteral("JD0001112223"));
    EXPECT_EQ(window.edit()->text(), QStringLiteral("JD0001112223"));
    EXPECT_EQ(status(), QStringLiteral("测试成功：JD0001112223"));
    // Enter reached neither the edit nor the default button.
    EXPECT_EQ(closeClicks.count(), 0);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(ScanGunTestWindowTest, ShortOrEmptyInputFailsWithTheWarningBeep) {
    struct Case {
        const char* name;
        QString typed;
        QString status;
    };
    const QString failure = QStringLiteral("未收到有效单号，请确认扫码枪已启用回车后缀。");
    // The limit lies between four and five characters, counted after trimming the ends. "  12 4  "
    // trims to "12 4", four with its inner blank, and fails; "12 45" is five and passes.
    const std::vector<Case> cases = {
        {"empty", QString(), failure},
        {"four characters", QStringLiteral("1234"), failure},
        {"blanks do not count", QStringLiteral("  12 4  "), failure},
        {"five characters after trimming", QStringLiteral("  12345  "),
         QStringLiteral("测试成功：12345")},
        {"inner blanks count", QStringLiteral("12 45"), QStringLiteral("测试成功：12 45")},
    };
    for (const Case& c : cases) {
        // One window serves all cases, so spy and recorder are emptied too; the count of one and
        // at(0) below then refer to this case alone.
        window.clear();
        beeps.clear();
        sounds.played.clear();
        scan(c.typed);
        EXPECT_EQ(status(), c.status) << c.name;
        // The edit keeps what arrived, blanks included.
        EXPECT_EQ(window.edit()->text(), c.typed) << c.name;
        ASSERT_EQ(beeps.count(), 1) << c.name;
        EXPECT_EQ(beeps.at(0).at(0).toBool(), c.status == failure) << c.name;
        EXPECT_EQ(sounds.played, std::vector<EventSound>{c.status == failure ? EventSound::Error
                                                                             : EventSound::Scan})
            << c.name;
    }
    EXPECT_EQ(closeClicks.count(), 0);
}

TEST_F(ScanGunTestWindowTest, WithoutEnterNothingHappens) {
    // Characters alone reach the edit but trigger no check, even though this text is long enough
    // to pass.
    scan(QStringLiteral("SF1234567890"), false);
    EXPECT_EQ(window.edit()->text(), QStringLiteral("SF1234567890"));
    EXPECT_EQ(status(), QStringLiteral("等待扫码枪输入，以回车结束……"));
    EXPECT_EQ(beeps.count(), 0);
    EXPECT_TRUE(sounds.played.empty());
}

TEST_F(ScanGunTestWindowTest, ClearRestoresTheStartAndEnterStillChecks) {
    scan(QStringLiteral("1234"));
    QTest::mouseClick(window.clearButton(), Qt::LeftButton);
    EXPECT_EQ(window.edit()->text(), QString());
    EXPECT_EQ(status(), QStringLiteral("等待扫码枪输入，以回车结束……"));
    // Checked separately because scan() sends its keys straight to the edit and would not notice
    // that the click had left the focus elsewhere.
    EXPECT_EQ(QApplication::focusWidget(), window.edit());
    scan(QStringLiteral("YT9876543210"));
    EXPECT_EQ(status(), QStringLiteral("测试成功：YT9876543210"));
}

TEST_F(ScanGunTestWindowTest, CloseButtonCloses) {
    QTest::mouseClick(window.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace lumenfold::ui

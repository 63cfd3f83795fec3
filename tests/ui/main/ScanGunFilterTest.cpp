#include "ui/main/ScanGunFilter.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "tests/ui/QtPrinters.h"

namespace lumenfold::ui {
namespace {

// A window with a focused text field and the filter installed on the application, as the
// main window does.
class ScanGunFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        edit->setFocus();
        qApp->installEventFilter(&filter);
    }

    void typeLineEnd(QWidget* target) { QTest::keyClick(target, Qt::Key_Return); }
    // Characters no key code stands for, as an input method or a scan gun in Unicode mode
    // types them.
    void typeWithoutKeyCode(QWidget* target, const QString& text) {
        for (QChar ch : text) {
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
    void typeLineFeed(QWidget* target) {
        // Ctrl+J types a line feed, as some scan guns end their lines.
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_J, QStringLiteral("\n"),
                            Qt::ControlModifier);
    }

    bool scanner = true;
    std::vector<QString> lines;
    ScanGunFilter filter{[this] { return scanner; },
                         [this](const QString& line) { lines.push_back(line); }};
    QWidget window;
    QLineEdit* edit = new QLineEdit(&window);
};

TEST_F(ScanGunFilterTest, LinesAreTakenAwayFromTheFocusedControl) {
    QTest::keyClicks(edit, QStringLiteral("12345"));
    typeLineEnd(edit);
    QTest::keyClicks(edit, QStringLiteral("1234"));
    typeLineEnd(edit);
    QTest::keyClicks(edit, QStringLiteral("abc-12345"));
    typeLineEnd(edit);
    QTest::keyClicks(edit, QStringLiteral("Jd_0001"));
    typeWithoutKeyCode(edit, QStringLiteral("单号"));
    typeLineEnd(edit);
    EXPECT_EQ(lines,
              (std::vector<QString>{QStringLiteral("12345"), QStringLiteral("1234"),
                                    QStringLiteral("abc-12345"), QStringLiteral("Jd_0001单号")}));
    EXPECT_EQ(edit->text(), QString());
}

TEST_F(ScanGunFilterTest, KeysFromTheWindowSystemAreCountedOnce) {
    // Through the window system a key passes the filter for the window and for the focused
    // widget; every character must still land in the line exactly once.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(QApplication::focusWidget(), edit);
    QWindow* native = window.windowHandle();
    for (char ch : std::string("ab-12_345")) {
        QTest::keyClick(native, ch);
    }
    QTest::keyClick(native, Qt::Key_Return);
    QTest::keyClick(native, '.');
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("ab-12_345")}));
    EXPECT_EQ(edit->text(), QStringLiteral("."));
}

TEST_F(ScanGunFilterTest, CarriageReturnLineFeedGivesOneLine) {
    QTest::keyClicks(edit, QStringLiteral("SF123456"));
    typeLineEnd(edit);
    typeLineFeed(edit);
    QTest::keyClicks(edit, QStringLiteral("YT98765"));
    typeLineFeed(edit);
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("SF123456"), QStringLiteral("YT98765")}));
    EXPECT_EQ(edit->text(), QString());
}

TEST_F(ScanGunFilterTest, BackspaceAndOtherCharacters) {
    QTest::keyClicks(edit, QStringLiteral("12 3.46"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QStringLiteral("5"));
    typeLineEnd(edit);
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("12345")}));
    // Blanks and dots are not line characters: the field gets them.
    EXPECT_EQ(edit->text(), QStringLiteral(" ."));
    // A chord is a command, not a scan.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(filter.pending().empty());
}

TEST_F(ScanGunFilterTest, FullBufferTypesNormally) {
    const QString full(128, QLatin1Char('7'));
    QTest::keyClicks(edit, full);
    EXPECT_EQ(edit->text(), QString());
    QTest::keyClicks(edit, QStringLiteral("8-"));
    EXPECT_EQ(edit->text(), QStringLiteral("8-"));
    typeLineEnd(edit);
    EXPECT_EQ(lines, (std::vector<QString>{full}));
}

TEST_F(ScanGunFilterTest, CameraModeLeavesKeysAloneAndKeepsTheBuffer) {
    QTest::keyClicks(edit, QStringLiteral("123"));
    scanner = false;
    QTest::keyClicks(edit, QStringLiteral("x9"));
    typeLineEnd(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("x9"));
    EXPECT_TRUE(lines.empty());
    scanner = true;
    QTest::keyClicks(edit, QStringLiteral("45"));
    typeLineEnd(edit);
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("12345")}));
}

TEST_F(ScanGunFilterTest, ModalDialogGetsItsKeys) {
    QDialog dialog(&window);
    dialog.setModal(true);
    auto* dialogEdit = new QLineEdit(&dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    dialogEdit->setFocus();
    QTest::keyClicks(dialogEdit, QStringLiteral("abc-12345"));
    EXPECT_EQ(dialogEdit->text(), QStringLiteral("abc-12345"));
    EXPECT_TRUE(filter.pending().empty());
    dialog.close();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    QTest::keyClicks(edit, QStringLiteral("12345"));
    typeLineEnd(edit);
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("12345")}));
}

}  // namespace
}  // namespace lumenfold::ui

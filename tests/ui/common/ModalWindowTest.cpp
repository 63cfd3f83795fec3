/*
 * Tests ModalWindow and the arithmetic that places it over its owner. run() blocks until the
 * window closes, so checks on the open state are queued with whileOpen beforehand and run inside
 * the modal loop, which they then end. Checks after run() look at what the window leaves behind:
 * its result code and the enabled state of owners and controls.
 */
#include "ui/common/ModalWindow.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "tests/ui/QtPrinters.h"

namespace lumenfold::ui {
namespace {

TEST(ModalWindowTest, CentredOnOwner) {
    struct Case {
        const char* name;
        QRect owner;
        QSize own;
        QPoint topLeft;
    };
    // The top left is the owner's corner plus half the size difference: 100 + (1450 - 870) / 2 =
    // 390 and 50 + (880 - 590) / 2 = 195. A negative difference counts as zero, so 400 - 870
    // leaves x at 200. A negative owner position is kept: -500 + 290 = -210.
    const std::vector<Case> cases = {
        {"settings over the main window", {100, 50, 1450, 880}, {870, 590}, {390, 195}},
        {"odd difference rounds toward the owner's corner", {0, 0, 871, 591}, {870, 590}, {0, 0}},
        {"scan-gun test over the settings window", {390, 195, 870, 590}, {520, 240}, {565, 370}},
        {"larger than the owner: the owner's corner", {200, 300, 400, 200}, {870, 590}, {200, 300}},
        {"owner partly off screen", {-500, -20, 1450, 880}, {870, 590}, {-210, 125}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(centredOnOwner(c.owner, c.own), c.topLeft) << c.name;
    }
}

// Runs check inside the modal loop once the window is up, then closes it.
void whileOpen(ModalWindow& window, std::function<void()> check, bool accept = false) {
    // A zero timer fires only once an event loop runs, so whileOpen must be called before run().
    // The window is the timer's context, so destroying it cancels the call. What check captures by
    // reference must live until run() returns, and it is the accept() or close() here that lets it
    // return.
    QTimer::singleShot(0, &window, [&window, check = std::move(check), accept] {
        check();
        if (accept) {
            window.accept();
        } else {
            window.close();
        }
    });
}

TEST(ModalWindowTest, OwnerDisabledWhileOpenAndEnabledAfter) {
    QWidget owner;
    owner.setGeometry(100, 80, 1000, 700);
    owner.show();
    ModalWindow window(&owner, QStringLiteral("QuillmarkSettingsWindow"), QStringLiteral("设置"),
                       {870, 590}, ModalWindow::Sizing::Fixed);
    auto* edit = new QLineEdit(&window);
    // The frame the window system adds is known only once the window is shown.
    const QPoint expectedTopLeft =
        centredOnOwner(owner.frameGeometry(), window.frameGeometry().size());
    bool checked = false;
    whileOpen(window, [&] {
        checked = true;
        EXPECT_FALSE(owner.isEnabled());
        EXPECT_TRUE(window.isEnabled());
        EXPECT_TRUE(edit->isEnabled());
        EXPECT_EQ(QApplication::activeModalWidget(), &window);
        EXPECT_EQ(window.pos(), expectedTopLeft);
    });
    EXPECT_EQ(window.run(), QDialog::Rejected);
    // Catches a run() that returns without the callback, whose expectations would otherwise be
    // skipped silently.
    EXPECT_TRUE(checked);
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_EQ(window.objectName(), QStringLiteral("QuillmarkSettingsWindow"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("设置"));
    EXPECT_EQ(window.size(), QSize(870, 590));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(edit->font().pixelSize(), 16);
}

TEST(ModalWindowTest, NestedWindowsDisableAndRestoreTheirOwnOwners) {
    // The scan-gun test opened from the settings window: the settings window is disabled
    // while the test runs and usable again after it; the main window stays disabled until
    // the settings window closes.
    QWidget mainWindow;
    mainWindow.setGeometry(0, 0, 1450, 880);
    mainWindow.show();
    ModalWindow settings(&mainWindow, QStringLiteral("QuillmarkSettingsWindow"),
                         QStringLiteral("设置"), {870, 590}, ModalWindow::Sizing::Fixed);
    auto* settingsEdit = new QLineEdit(&settings);
    bool innerRan = false;
    whileOpen(
        settings,
        [&] {
            // This window lives on the stack of the settings window's callback, and its run()
            // nests a second event loop there. The settings window is accepted only after the
            // callback returns.
            ModalWindow test(&settings, QStringLiteral("QuillmarkScanGunTestWindow"),
                             QStringLiteral("扫码枪测试"), {520, 240}, ModalWindow::Sizing::Fixed);
            whileOpen(test, [&] {
                innerRan = true;
                EXPECT_FALSE(mainWindow.isEnabled());
                EXPECT_FALSE(settings.isEnabled());
                EXPECT_TRUE(test.isEnabled());
            });
            test.run();
            EXPECT_TRUE(settings.isEnabled());
            EXPECT_TRUE(settingsEdit->isEnabled());
            EXPECT_FALSE(mainWindow.isEnabled());
        },
        true);
    EXPECT_EQ(settings.run(), QDialog::Accepted);
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(mainWindow.isEnabled());
}

TEST(ModalWindowTest, ControlDisabledOnItsOwnStaysDisabled) {
    QWidget owner;
    owner.show();
    ModalWindow window(&owner, QStringLiteral("QuillmarkSettingsWindow"), QStringLiteral("设置"),
                       {870, 590}, ModalWindow::Sizing::Fixed);
    auto* disabled = new QLineEdit(&window);
    // Qt keeps an explicit disable apart from one inherited from a parent, so enabling the parent
    // must not undo it.
    disabled->setEnabled(false);
    whileOpen(window, [&] { EXPECT_FALSE(disabled->isEnabled()); });
    window.run();
    EXPECT_FALSE(disabled->isEnabled());
}

TEST(ModalWindowTest, ResizableWindowAndNoOwner) {
    ModalWindow window(nullptr, QStringLiteral("QuillmarkQueryWindow"), QStringLiteral("查询证据"),
                       {980, 640}, ModalWindow::Sizing::Resizable);
    EXPECT_EQ(window.size(), QSize(980, 640));
    EXPECT_NE(window.minimumSize(), window.maximumSize());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The empty check only ends the loop, here through accept(), so run() gives Accepted where
    // close() gives Rejected.
    whileOpen(window, [] {}, true);
    EXPECT_EQ(window.run(), QDialog::Accepted);
}

}  // namespace
}  // namespace lumenfold::ui

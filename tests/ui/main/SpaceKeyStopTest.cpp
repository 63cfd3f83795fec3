/*
 * Sends Space to a button, a text field and a modal dialog while the filter sits on the
 * application, and counts how often it calls its stop callback. Two flags in the fixture, read
 * through callbacks, tell the filter whether it is enabled and whether a line is being typed. When
 * the filter does not act, the tests check that Space still reaches the control.
 */
#include "ui/main/SpaceKeyStop.h"

#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "tests/ui/QtPrinters.h"

namespace lumenfold::ui {
namespace {

// A window with a button and a text field and the filter on the application, as the main
// window has it.
class SpaceKeyStopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(button);
        layout->addWidget(edit);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        qApp->installEventFilter(&filter);
    }

    bool enabled = true;
    bool lineTyping = false;
    int stops = 0;
    // The callbacks read the members through this, so a test can change a flag between two keys
    // without building a new filter.
    SpaceKeyStop filter{[this] { return enabled; }, [this] { return lineTyping; },
                        [this] { ++stops; }};
    QWidget window;
    // Declared after window, because members are initialised in that order and the window must
    // exist to be the parent, which then deletes both children.
    QPushButton* button = new QPushButton(QStringLiteral("停止扫码"), &window);
    QLineEdit* edit = new QLineEdit(&window);
};

TEST_F(SpaceKeyStopTest, SpaceEndsTheRecordingOnlyWhereItIsNotText) {
    struct Case {
        const char* name;
        bool enabled;
        bool lineTyping;
        bool inEdit;
        Qt::KeyboardModifiers modifiers;
        bool stops;  // else Space does what it always does
    };
    const std::vector<Case> cases = {
        {"on, button focused", true, false, false, Qt::NoModifier, true},
        {"off", false, false, false, Qt::NoModifier, false},
        {"text field focused", true, false, true, Qt::NoModifier, false},
        {"scan-gun line being typed", true, true, false, Qt::NoModifier, false},
        {"with Ctrl", true, false, false, Qt::ControlModifier, false},
        {"with Shift", true, false, false, Qt::ShiftModifier, false},
    };
    for (const Case& c : cases) {
        enabled = c.enabled;
        lineTyping = c.lineTyping;
        // The fixture is shared by the cases, so the count and the text field are reset for each
        // one.
        stops = 0;
        edit->clear();
        // The cast gives both branches one type; a QLineEdit pointer and a QPushButton pointer
        // have no common one by themselves.
        QWidget* target = c.inEdit ? static_cast<QWidget*>(edit) : button;
        target->setFocus();
        QSignalSpy clicks(button, &QPushButton::clicked);
        QTest::keyClick(target, Qt::Key_Space, c.modifiers);
        EXPECT_EQ(stops, c.stops ? 1 : 0) << c.name;
        if (c.stops) {
            EXPECT_EQ(clicks.count(), 0) << c.name << ": the button was pressed instead";
        } else if (c.inEdit) {
            // For Ctrl and Shift only the stop count is checked, not what the button makes of the
            // chord.
            EXPECT_EQ(edit->text(), QStringLiteral(" ")) << c.name;
        } else if (c.modifiers == Qt::NoModifier) {
            EXPECT_EQ(clicks.count(), 1) << c.name;
        }
    }
}

TEST_F(SpaceKeyStopTest, AHeldSpaceEndsOneRecordingAndModalWindowsKeepTheirSpace) {
    button->setFocus();
    QTest::sendKeyEvent(QTest::Press, button, Qt::Key_Space, QStringLiteral(" "), Qt::NoModifier);
    // The last argument marks the event as an auto-repeat, as a held key sends between its press
    // and its release.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(button, &repeat);
    QTest::sendKeyEvent(QTest::Release, button, Qt::Key_Space, QStringLiteral(" "), Qt::NoModifier);
    EXPECT_EQ(stops, 1);

    QDialog modal(&window);
    auto* inside = new QPushButton(QStringLiteral("关闭"), &modal);
    QSignalSpy insideClicks(inside, &QPushButton::clicked);
    modal.setModal(true);
    modal.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&modal));
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);
    inside->setFocus();
    QTest::keyClick(inside, Qt::Key_Space);
    // The flags still allow a stop here, so only the modal window can be what keeps the count at
    // 1.
    EXPECT_EQ(insideClicks.count(), 1) << "Space presses the dialog's own button";
    EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace lumenfold::ui

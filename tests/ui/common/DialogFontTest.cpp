/*
 * Checks the one shared dialog font: its family order, its 16 px size, its cover of Chinese text,
 * and that useDialogFont puts it on a window and its children.
 */
#include "ui/common/DialogFont.h"

#include <gtest/gtest.h>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "tests/ui/QtPrinters.h"

namespace lumenfold::ui {
namespace {

TEST(DialogFontTest, YaHeiFirstThenCjkAtSixteenPixelsMadeOnce) {
    const QFont& font = dialogFont();
    EXPECT_EQ(&font, &dialogFont());
    ASSERT_GE(font.families().size(), 2);
    EXPECT_EQ(font.families().at(0), QStringLiteral("Microsoft YaHei UI"));
    EXPECT_EQ(font.families().at(1), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(font.pixelSize(), 16);
    EXPECT_EQ(font.weight(), QFont::Normal);
}

TEST(DialogFontTest, ChineseTextHasGlyphs) {
    // Without a CJK face behind the Latin one the characters would come out as boxes.
    const QFontMetrics metrics(dialogFont());
    // Each of these characters lies in the Basic Multilingual Plane, so one UTF-16 unit is a whole
    // code point.
    for (const QChar c : QStringLiteral("设置扫码枪测试保存取消")) {
        EXPECT_TRUE(metrics.inFontUcs4(c.unicode())) << static_cast<int>(c.unicode());
    }
}

TEST(DialogFontTest, UseDialogFontReachesControlsWithFontsOfTheirOwn) {
    QWidget window;
    auto* label = new QLabel(QStringLiteral("视频保存位置"), &window);
    auto* edit = new QLineEdit(&window);
    QFont big = edit->font();
    // A size set on the control itself wins over the one inherited from the window, so changing
    // only the window's font would leave this edit at 30 px.
    big.setPixelSize(30);
    edit->setFont(big);
    useDialogFont(window);
    for (QWidget* widget : {static_cast<QWidget*>(&window), static_cast<QWidget*>(label),
                            static_cast<QWidget*>(edit)}) {
        EXPECT_EQ(widget->font().pixelSize(), 16) << widget->metaObject()->className();
        EXPECT_EQ(widget->font().families().value(0), QStringLiteral("Microsoft YaHei UI"));
    }
}

}  // namespace
}  // namespace lumenfold::ui

#include "ui/common/QtTranslations.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>

#include "tests/ui/QtPrinters.h"

namespace lumenfold::ui {
namespace {

// The standard buttons of message boxes and dialogs, in the window's language. The
// translations come with the build environment (qt6-translations-l10n).
TEST(QtTranslations, StandardButtonsSpeakChinese) {
    ASSERT_TRUE(installQtChineseTranslations(*qApp));
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

}  // namespace
}  // namespace lumenfold::ui

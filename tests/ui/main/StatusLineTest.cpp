/*
 * Pins the exact colour of three status tones, so that a changed shade has to be changed here as
 * well.
 */
#include "ui/main/StatusLine.h"

#include <gtest/gtest.h>

#include "tests/ui/QtPrinters.h"

namespace lumenfold::ui {
namespace {

TEST(StatusLineTest, ToneColours) {
    EXPECT_EQ(statusToneColor(StatusTone::Neutral), QColor(70, 70, 70));
    EXPECT_EQ(statusToneColor(StatusTone::Number), QColor(8, 125, 52));
    EXPECT_EQ(statusToneColor(StatusTone::Alert), QColor(190, 25, 25));
}

}  // namespace
}  // namespace lumenfold::ui

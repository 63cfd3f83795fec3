#include "ui/main/StatusLine.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/QtPrinters.h"

namespace lumenfold::ui {
namespace {

TEST(StatusLineTest, Texts) {
    struct Case {
        const char* name;
        StatusLineState state;
        QString text;
    };
    const QString number = QStringLiteral("SF1234567890");
    const std::vector<Case> cases = {
        {"recording, waiting", {}, QStringLiteral("录制模式：等待扫码　|　录像：等待新单号")},
        {"photo, waiting",
         {.photoMode = true},
         QStringLiteral("拍照模式：等待扫码　|　扫码后约3秒自动拍照")},
        {"recording a number",
         {.trackingNumber = number, .recordingStateText = QStringLiteral("正在录像")},
         QStringLiteral("录制单号：SF1234567890　|　录像：正在录像")},
        {"saved at the length limit",
         {.trackingNumber = number,
          .recordingStateText = QStringLiteral("录像已保存"),
          .savedAtLimit = true,
          .maxRecordingSeconds = 600},
         QStringLiteral("录制单号：SF1234567890　|　录像：已达 600 秒上限，录像已安全保存")},
        {"photo with a number",
         {.photoMode = true, .trackingNumber = number},
         QStringLiteral("拍照单号：SF1234567890　|　照片：等待拍摄")},
        {"failure with a message wins over the number",
         {.trackingNumber = number,
          .recordingFailed = true,
          .recorderMessage = QStringLiteral("摄像头中断")},
         QStringLiteral("录像失败：摄像头中断")},
        {"failure without a message", {.recordingFailed = true}, QStringLiteral("录像失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusLineText(c.state), c.text);
    }
}

TEST(StatusLineTest, Tones) {
    EXPECT_EQ(statusTone(false, false, false), StatusTone::Neutral);
    EXPECT_EQ(statusTone(false, false, true), StatusTone::Number);
    EXPECT_EQ(statusTone(true, false, true), StatusTone::Alert);
    EXPECT_EQ(statusTone(false, true, true), StatusTone::Alert);
    EXPECT_EQ(statusToneColor(StatusTone::Neutral), QColor(70, 70, 70));
    EXPECT_EQ(statusToneColor(StatusTone::Number), QColor(8, 125, 52));
    EXPECT_EQ(statusToneColor(StatusTone::Alert), QColor(190, 25, 25));
}

}  // namespace
}  // namespace lumenfold::ui

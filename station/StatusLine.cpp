/*
 * Turns the window's state into a colour class and a line of text by testing the conditions in
 * order of urgency: a failed recording hides the number, and a number hides the waiting text.
 */
#include "station/StatusLine.h"

#include <format>

namespace lumenfold {

StatusTone statusTone(bool cameraMissing, bool recordingFailed, bool hasTrackingNumber) {
    if (cameraMissing || recordingFailed) {
        return StatusTone::Alert;
    }
    return hasTrackingNumber ? StatusTone::Number : StatusTone::Neutral;
}

std::string statusLineText(const StatusLineState& state) {
    if (state.recordingFailed) {
        return state.recorderMessage.empty() ? std::string("录像失败")
                                             : std::format("录像失败：{}", state.recorderMessage);
    }
    if (!state.trackingNumber.empty()) {
        if (state.photoMode) {
            return std::format("拍照单号：{}　|　照片：等待拍摄", state.trackingNumber);
        }
        // With savedAtLimit and a limit of 30 this reads “已达 30 秒上限，录像已安全保存”; without it the
        // recorder's own state text is shown.
        const std::string recording =
            state.savedAtLimit
                ? std::format("已达 {} 秒上限，录像已安全保存", state.maxRecordingSeconds)
                : state.recordingStateText;
        return std::format("录制单号：{}　|　录像：{}", state.trackingNumber, recording);
    }
    return state.photoMode ? "拍照模式：等待扫码　|　扫码后约3秒自动拍照"
                           : "录制模式：等待扫码　|　录像：等待新单号";
}

}  // namespace lumenfold

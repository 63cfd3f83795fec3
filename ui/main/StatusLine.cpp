#include "ui/main/StatusLine.h"

namespace lumenfold::ui {

StatusTone statusTone(bool cameraMissing, bool recordingFailed, bool hasTrackingNumber) {
    if (cameraMissing || recordingFailed) {
        return StatusTone::Alert;
    }
    return hasTrackingNumber ? StatusTone::Number : StatusTone::Neutral;
}

QColor statusToneColor(StatusTone tone) {
    switch (tone) {
        case StatusTone::Alert:
            return {190, 25, 25};
        case StatusTone::Number:
            return {8, 125, 52};
        case StatusTone::Neutral:
            break;
    }
    return {70, 70, 70};
}

QString statusLineText(const StatusLineState& state) {
    if (state.recordingFailed) {
        return state.recorderMessage.isEmpty()
                   ? QStringLiteral("录像失败")
                   : QStringLiteral("录像失败：%1").arg(state.recorderMessage);
    }
    if (!state.trackingNumber.isEmpty()) {
        if (state.photoMode) {
            return QStringLiteral("拍照单号：%1　|　照片：等待拍摄").arg(state.trackingNumber);
        }
        const QString recording =
            state.savedAtLimit
                ? QStringLiteral("已达 %1 秒上限，录像已安全保存").arg(state.maxRecordingSeconds)
                : state.recordingStateText;
        return QStringLiteral("录制单号：%1　|　录像：%2").arg(state.trackingNumber, recording);
    }
    return state.photoMode ? QStringLiteral("拍照模式：等待扫码　|　扫码后约3秒自动拍照")
                           : QStringLiteral("录制模式：等待扫码　|　录像：等待新单号");
}

}  // namespace lumenfold::ui

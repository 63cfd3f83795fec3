/*
 * Works out the parts of the main window's look that depend on a run-time value: the status line's
 * width and colour, the mode and waiting texts, and the zoom banner.
 */
#include "front/MainWindowDesign.h"

namespace lumenfold::front {

PixelRect headerControlRect(std::size_t index, std::int32_t clientWidth) {
    // at() throws std::out_of_range for an index of kHeaderControlCount or more; only the status
    // line depends on clientWidth.
    PixelRect rect = kHeaderControls.at(index).rect;
    if (index == kStatusLineIndex) {
        rect.width = statusLineWidth(clientWidth);
    }
    return rect;
}

Rgb statusToneRgb(StatusTone tone) {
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

std::string_view modeLineText(bool photoMode) {
    return photoMode ? "拍照模式 · 扫码后约3秒自动拍照" : "录制模式 · 自动扫码录像";
}

std::string_view previewWaitingText(bool cameraRunning) {
    return cameraRunning ? "摄像头已启动，正在等待第一帧" : "等待启动摄像头";
}

std::string labelZoomBannerText(std::string_view trackingNumber) {
    std::string text = "面单放大 · 约3秒后恢复　";
    text += trackingNumber;
    return text;
}

}  // namespace lumenfold::front

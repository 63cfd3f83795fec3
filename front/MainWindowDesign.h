#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "front/ControlIds.h"
#include "front/WindowGeometry.h"
#include "station/StatusLine.h"

// What the main window looks like, for both front ends: its title and size, the header
// controls with their texts, ids, fonts and positions, the colours and the fixed texts.
namespace lumenfold::front {

/// An sRGB colour.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

/// Title of the main window.
inline constexpr std::string_view kMainWindowTitle = "Lumenfold";
/// Size the main window opens with.
inline constexpr std::int32_t kMainWindowWidth = 1450;
inline constexpr std::int32_t kMainWindowHeight = 880;

/// Face of every window font; the Qt windows fall back to Noto Sans CJK SC behind it.
inline constexpr std::string_view kUiFontFamily = "Microsoft YaHei UI";
/// Pixel height of the secondary windows' dialog font.
inline constexpr int kDialogFontPixelSize = 16;

/// The kind of a header control.
enum class HeaderControlKind {
    Label,       ///< static text
    Button,      ///< push button
    ModeSwitch,  ///< push-like radio button of the mode group
};

/// One control of the main window's header strip.
struct HeaderControl {
    HeaderControlKind kind = HeaderControlKind::Label;
    const char* name = "";  ///< the Qt object name
    const char* text = "";  ///< initial text (UTF-8)
    int id = 0;             ///< command id, 0 for none
    int fontPixels = 17;
    bool bold = false;
    PixelRect rect;  ///< client position; the status line's width follows statusLineWidth
};

/// Index of each header control in kHeaderControls.
enum HeaderIndex : std::size_t {
    kProductNameIndex,
    kModeLineIndex,
    kStartStopIndex,
    kRecordingModeIndex,
    kPhotoModeIndex,
    kQueryIndex,
    kSettingsIndex,
    kStatusLineIndex,
    kHeaderControlCount,
};

/// The header controls in creation order (the tab order follows).
inline constexpr std::array<HeaderControl, kHeaderControlCount> kHeaderControls = {{
    {HeaderControlKind::Label, "productName", "Lumenfold", 0, 21, true, {14, 7, 214, 27}},
    {HeaderControlKind::Label, "modeLine", "", 0, 13, false, {14, 37, 240, 21}},
    {HeaderControlKind::Button,
     "startStopButton",
     "开始扫码",
     kStartStopId,
     17,
     false,
     {472, 17, 110, 38}},
    {HeaderControlKind::ModeSwitch,
     "recordingModeButton",
     "录制模式",
     kRecordingModeId,
     17,
     false,
     {260, 17, 100, 38}},
    {HeaderControlKind::ModeSwitch,
     "photoModeButton",
     "拍照模式",
     kPhotoModeId,
     17,
     false,
     {364, 17, 100, 38}},
    {HeaderControlKind::Button, "queryButton", "查询证据", kQueryId, 17, false, {592, 17, 110, 38}},
    {HeaderControlKind::Button,
     "settingsButton",
     "设置",
     kSettingsId,
     17,
     false,
     {712, 17, 84, 38}},
    {HeaderControlKind::Label, "statusLine", "单号：等待扫码", 0, 17, true, {924, 15, 100, 42}},
}};

/// Where a header control goes in a client area clientWidth wide.
PixelRect headerControlRect(std::size_t index, std::int32_t clientWidth);

/// Text colours of the product name and the mode line.
inline constexpr Rgb kProductNameColor{22, 52, 92};
inline constexpr Rgb kModeLineColor{100, 116, 139};
/// Text colour of the status line in each tone.
Rgb statusToneRgb(StatusTone tone);

/// The mode line of a business mode.
std::string_view modeLineText(bool photoMode);

// The preview panel.
inline constexpr Rgb kPanelColor{14, 22, 31};
inline constexpr Rgb kWaitingTextColor{220, 225, 230};
inline constexpr Rgb kBannerColor{10, 116, 72};
/// The banner of the label zoom, relative to the drawn picture's top-left corner.
inline constexpr PixelRect kBannerRect{14, 14, 396, 38};
/// Left indent of the banner text inside the banner.
inline constexpr int kBannerTextIndent = 12;
/// Pixel height of the preview's texts.
inline constexpr int kPreviewTextPixels = 17;

/// The text shown in the panel before the first frame.
std::string_view previewWaitingText(bool cameraRunning);

/// The label zoom banner's full text for a tracking number (cut to fit when drawn).
std::string labelZoomBannerText(std::string_view trackingNumber);

}  // namespace lumenfold::front

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "front/WindowGeometry.h"
#include "shell/EventSounds.h"

// The scan-gun test window's check, for both front ends.
namespace lumenfold::front {

/// Title of the scan-gun test window.
inline constexpr std::string_view kScanGunTestTitle = "扫码枪测试";
/// The prompt above the edit.
inline constexpr std::string_view kScanGunTestPrompt = "请使用扫码枪扫描条码（扫码枪需发送回车键）";
/// The status line before a scan and after "清空重测".
inline constexpr std::string_view kScanGunWaitingText = "等待扫码枪输入，以回车结束……";
/// The status line when Enter came without a code.
inline constexpr std::string_view kScanGunFailureText =
    "未收到有效单号，请确认扫码枪已启用回车后缀。";
/// Texts of the buttons.
inline constexpr std::string_view kScanGunClearText = "清空重测";
inline constexpr std::string_view kScanGunCloseText = "关闭";
/// Client size of the window and the controls' places.
inline constexpr std::int32_t kScanGunTestWidth = 520;
inline constexpr std::int32_t kScanGunTestHeight = 240;
inline constexpr PixelRect kScanGunPromptRect{22, 22, 460, 26};
inline constexpr PixelRect kScanGunEditRect{22, 56, 460, 32};
inline constexpr PixelRect kScanGunStatusRect{22, 100, 460, 28};
inline constexpr PixelRect kScanGunClearRect{274, 146, 98, 34};
inline constexpr PixelRect kScanGunCloseRect{384, 146, 98, 34};
/// Codes shorter than this many UTF-16 code units (after trimming) are not a scan.
inline constexpr std::size_t kScanGunMinimumCodeLength = 5;

/// What Enter in the test edit shows and plays.
struct ScanGunCheck {
    bool success = false;
    std::string statusText;  ///< UTF-8
    EventSound sound = EventSound::Error;
};

/// The check of the edit's text (UTF-8) when Enter arrives: a trimmed code of at least five
/// characters is a success.
ScanGunCheck checkScanGunCode(std::string_view editText);

}  // namespace lumenfold::front

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/DecodedFrame.h"
#include "evidence/LocalTime.h"
#include "record/PngEncoder.h"

namespace lumenfold {

// Texts of the photo writer; shown to the user as they are.
namespace photo_text {
inline constexpr std::string_view kNoFrame = "当前没有可保存的摄像头画面";
inline constexpr std::string_view kEncoderUnavailable = "无法初始化照片编码器";
inline constexpr std::string_view kSaveFailed = "照片保存失败";
/// Status line after a photo moment: the tracking number, or the error text.
inline constexpr std::string_view kSavedStatus = "拍照完成：{}";
inline constexpr std::string_view kFailedStatus = "照片保存失败：{}";
}  // namespace photo_text

/// Saves a camera frame as a PNG at path, never replacing an existing file; creates the
/// missing folders. The PNG is written to a hidden temporary file beside path, flushed to the
/// disk and then renamed onto path, so a failed write or a killed process never leaves a cut-
/// short photo under its evidence name. False with the error text (emptied first) otherwise.
/// May run on any thread; calls at the same time never share a temporary file.
bool savePhotoPng(const DecodedFrame& frame, const std::filesystem::path& path, std::string& error,
                  const PngEncoderFactory& makeEncoder);

/// What one photo moment did.
struct PhotoOutcome {
    bool saved = false;
    std::filesystem::path path;  ///< where the photo was (or would have been) saved
    std::string error;           ///< savePhotoPng's text when not saved
    std::string statusText;      ///< "拍照完成：{}" or "照片保存失败：{}" for the status line
};

/// The photo moment: names the photo of trackingNumber under the data directory from one
/// clock reading and saves frame there (savePhotoPng). Keeps no state of its own, so it may
/// run off the UI thread.
PhotoOutcome takePhoto(const FramePtr& frame, const std::filesystem::path& dataDirectory,
                       std::string_view trackingNumber, const PngEncoderFactory& makeEncoder,
                       const WallClock& clock = systemWallClock());

}  // namespace lumenfold

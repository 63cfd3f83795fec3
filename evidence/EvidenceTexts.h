#pragma once

#include <string_view>

// User-visible texts of the evidence store. They are shown to the user as they are; keep them
// byte for byte.
namespace lumenfold::evidence_text {

// Starting a recording and laying out its files.
inline constexpr std::string_view kTrackingNumberUnsafe = "快递单号不能用于创建录像目录";
inline constexpr std::string_view kDataDirectoryNotWritable = "证据数据目录不可写";
inline constexpr std::string_view kTempFolderFailed = "无法创建录像临时目录";
inline constexpr std::string_view kVideoFolderFailed = "无法创建单号录像目录";
inline constexpr std::string_view kPhotoFolderFailed = "无法创建照片目录";
inline constexpr std::string_view kPhotoExists = "照片文件已存在，请重新拍照";

// Search records.
inline constexpr std::string_view kKindPhoto = "照片";
inline constexpr std::string_view kKindVideo = "视频";
inline constexpr std::string_view kPhotoDuration = "图片";
inline constexpr std::string_view kUnknownDuration = "--";

// Copying a piece of evidence elsewhere.
inline constexpr std::string_view kCopySourceMissing = "原证据文件不存在或无法读取。";
inline constexpr std::string_view kCopyFolderFailed = "无法创建目标目录。";
inline constexpr std::string_view kCopyFailed =
    "复制证据文件失败，请检查目标位置的空间和写入权限。";

// Checking the data directory chosen by the user.
inline constexpr std::string_view kDataDirectoryNotAbsolute =
    "请选择完整的保存目录，例如 /home/用户名/Lumenfold。";
// Followed by the path.
inline constexpr std::string_view kDataDirectoryUnavailable =
    "无法创建或访问保存目录，请检查磁盘连接和写入权限。\n\n";

}  // namespace lumenfold::evidence_text

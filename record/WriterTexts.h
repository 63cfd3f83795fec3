#pragma once

#include <string_view>

// User-visible texts of the MP4 writer and the microphone. Shown as they are; keep them byte for
// byte. Texts ending in a colon are followed by errorText of the failing code.
namespace lumenfold::writer_text {

// Opening a recording.
inline constexpr std::string_view kFrameSizeInvalid = "摄像头画面尺寸无效";
inline constexpr std::string_view kCreateFileFailed = "无法创建 MP4 录像文件：";
inline constexpr std::string_view kEncoderStartFailed = "系统 H.264 编码器启动失败：";
inline constexpr std::string_view kMicrophoneOpenFailed =
    "无法录制声音：请检查 Windows 默认输入麦克风、麦克风权限及设备连接。";

// Writing frames.
inline constexpr std::string_view kPrepareFrameFailed = "无法准备录像帧：";
inline constexpr std::string_view kWriteFrameFailed = "写入录像帧失败：";
// The file writes fell too far behind the encoder (kStatusWriteQueueFull); what was encoded
// before is in the file.
inline constexpr std::string_view kDiskTooSlow = "磁盘写入过慢，录像已中断并保留已写入部分";

// Finalising.
inline constexpr std::string_view kAudioTailFailed = "音频收尾失败，已保留视频：";
inline constexpr std::string_view kNothingWritten = "录像未收到可保存的画面";
inline constexpr std::string_view kFinishFailed = "MP4 录像完成失败，已保留临时文件：";
inline constexpr std::string_view kFileInvalid = "MP4 录像文件无效，已保留临时文件";
inline constexpr std::string_view kMoveFailed = "录像已完成，但移入单号目录失败，已保留临时文件";

}  // namespace lumenfold::writer_text

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "front/WindowGeometry.h"

// The evidence query window without its toolkit: texts, layout and the query check.
namespace lumenfold::front {

/// Title of the query window, also the caption of its messages.
inline constexpr std::string_view kQueryTitle = "查询证据";
/// Caption of the "下载 / 另存为" messages.
inline constexpr std::string_view kSaveTitle = "下载证据";
/// The directory line's prefix.
inline constexpr std::string_view kDirectoryPrefix = "查询目录：";
/// The prompt above the edit.
inline constexpr std::string_view kQueryPrompt = "输入快递单号或单号后5位";
/// The status line before the first search has started.
inline constexpr std::string_view kQueryOpeningStatus = "正在加载最近 50 条证据……";
/// Titles of the list's columns.
inline constexpr std::array<const char*, 4> kQueryColumnTitles = {"单号", "日期", "大小", "时长"};
/// Texts of the buttons.
inline constexpr std::string_view kSearchButtonText = "查询";
inline constexpr std::string_view kOpenFileText = "打开文件";
inline constexpr std::string_view kSaveAsText = "下载 / 另存为";
inline constexpr std::string_view kShowInFolderText = "打开所在目录";
inline constexpr std::string_view kAllHistoryText = "查看全部历史";
inline constexpr std::string_view kOpenDataDirectoryText = "打开保存目录";
/// Messages.
inline constexpr std::string_view kInvalidQueryText = "请输入有效的快递单号或单号后 5 位。";
inline constexpr std::string_view kNoSelectionText = "请先选择一个证据文件。";
inline constexpr std::string_view kCannotOpenEvidenceText =
    "无法打开证据文件，请检查文件是否存在。";
inline constexpr std::string_view kUnreadableSaveLocationText = "无法读取保存位置。";
inline constexpr std::string_view kCopyingText = "正在复制证据文件……";
inline constexpr std::string_view kCopiedStatusText = "证据文件已下载 / 另存为";
inline constexpr std::string_view kCopiedTitle = "下载完成";
inline constexpr std::string_view kCopiedTextPrefix = "证据文件已保存到：\n";
inline constexpr std::string_view kCopyFailedStatusText = "证据文件下载失败";
inline constexpr std::string_view kCopyFailedTitle = "下载证据失败";

/// "打开保存目录": the titles of its messages and the text when the directory exists but the
/// file manager cannot open it (code: the shell's result).
inline constexpr std::string_view kDataDirectoryUnavailableTitle = "保存目录不可用";
inline constexpr std::string_view kOpenDataDirectoryFailedTitle = "打开保存目录失败";
std::string openDataDirectoryFailedText(int code, std::string_view path);

/// Client size the query window opens with.
inline constexpr std::int32_t kQueryWidth = 980;
inline constexpr std::int32_t kQueryHeight = 640;

/// A file size for the list: "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB", "1.0 GB" (one decimal,
/// binary units).
std::string evidenceSizeText(std::uint64_t bytes);

/// The status line while a search runs, for the trimmed query text and the all-history flag.
std::string searchingStatusText(std::string_view query, bool allHistory);

/// The status line for a result of count records found for the query text (empty: the list).
std::string resultStatusText(std::size_t count, std::string_view query);

/// The query a search runs with: the edit's text trimmed, or nothing when that text cannot be
/// a tracking number or its end (the window warns with kInvalidQueryText instead).
std::optional<std::string> searchableQuery(std::string_view editText);

/// Where the query window's controls go for a client area of width x height pixels. The
/// window lays itself out when it opens and again on every resize.
struct QueryLayout {
    PixelRect prompt;
    PixelRect queryEdit;
    PixelRect searchButton;
    PixelRect statusLine;
    PixelRect directoryLine;
    PixelRect resultList;
    PixelRect allHistoryButton;
    PixelRect openDataDirectoryButton;
    PixelRect openFileButton;
    PixelRect saveAsButton;
    PixelRect showInFolderButton;
};

/// The layout of a client area; narrow or short areas keep minimum widths and heights and let
/// the controls overlap or run past the edge rather than vanish.
QueryLayout queryLayout(int width, int height);

/// Widths of the result list's columns (number, date, size, duration): 260, 190, 140 and 120
/// pixels, widened in those proportions to fill a wider list (the last takes the rounding) so
/// that no empty strip is left on the right.
std::array<int, 4> queryColumnWidths(int viewportWidth);

}  // namespace lumenfold::front

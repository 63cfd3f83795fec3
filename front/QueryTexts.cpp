/*
 * Supplies the evidence query window's texts, its check of the typed query and its geometry, all
 * computed from the arguments alone. An empty query means a plain listing throughout, so the
 * status texts choose their wording by it first.
 */
#include "front/QueryTexts.h"

#include <algorithm>
#include <format>

#include "evidence/EvidenceSearch.h"
#include "evidence/StoreLayout.h"

namespace lumenfold::front {

// The unit is chosen from the exact byte count, before rounding: 1536 gives "1.5 KB", while
// 1048575 is still below the MB limit and gives "1024.0 KB".
std::string evidenceSizeText(std::uint64_t bytes) {
    const double value = static_cast<double>(bytes);
    if (bytes < 1024) {
        return std::format("{} B", bytes);
    }
    if (bytes <= 0xFFFFF) {
        return std::format("{:.1f} KB", value / 1024.0);
    }
    if (bytes > 0x3FFFFFFF) {
        return std::format("{:.1f} GB", value / 1073741824.0);
    }
    return std::format("{:.1f} MB", value / 1048576.0);
}

// allHistory matters only for an empty query.
std::string searchingStatusText(std::string_view query, bool allHistory) {
    if (!query.empty()) {
        return "正在后台查询，不会暂停摄像头和扫码……";
    }
    if (allHistory) {
        return "正在加载全部历史证据……";
    }
    return "正在加载最近 50 条证据，不会暂停摄像头和扫码……";
}

std::string resultStatusText(std::size_t count, std::string_view query) {
    if (count == 0) {
        return query.empty() ? std::string("暂无证据记录。")
                             : std::format("没有找到匹配 {} 的照片或视频。", query);
    }
    if (!query.empty()) {
        return std::format("找到 {} 个匹配文件：{}", count, query);
    }
    // The same text for the 50 newest and for all history.
    return std::format("显示 {} 条证据（跨日期查询；查看更多请点“查看全部历史”）", count);
}

std::string openDataDirectoryFailedText(int code, std::string_view path) {
    return std::format("保存目录已存在，但资源管理器无法打开（错误 {}）。\n\n{}", code, path);
}

// nullopt means the text was refused; an empty string is a valid result and asks for the listing
// without a filter.
std::optional<std::string> searchableQuery(std::string_view editText) {
    std::string query = trimQueryText(editText);
    if (!query.empty() && !isPathSafeTrackingNumber(query)) {
        return std::nullopt;
    }
    return query;
}

// Right-hand controls are placed from the right edge: at width 900 the query edit ends at 752 and
// the search button spans 764 to 882, leaving a margin of 18. The lower bounds keep sizes positive
// in a small window.
QueryLayout queryLayout(int width, int height) {
    const int editWidth = std::max(width - 166, 200);
    const int lineWidth = std::max(width - 36, 200);
    const int bottomRow = height - 50;
    QueryLayout layout;
    layout.prompt = {18, 14, editWidth, 22};
    layout.queryEdit = {18, 38, editWidth, 32};
    layout.searchButton = {width - 136, 37, 118, 34};
    layout.statusLine = {18, 77, lineWidth, 24};
    layout.directoryLine = {18, 106, lineWidth, 24};
    layout.resultList = {18, 137, lineWidth, std::max(height - 199, 130)};
    layout.allHistoryButton = {18, bottomRow, 140, 34};
    layout.openDataDirectoryButton = {170, bottomRow, 140, 34};
    // The minimum positions 18, 144 and 288 keep these three buttons 8 pixels apart when the
    // window is narrow.
    layout.openFileButton = {std::max(width - 420, 18), bottomRow, 118, 34};
    layout.saveAsButton = {std::max(width - 292, 144), bottomRow, 136, 34};
    layout.showInFolderButton = {std::max(width - 148, 288), bottomRow, 130, 34};
    return layout;
}

// Up to 710 pixels the natural widths stay, even if they exceed the viewport. Above that they grow
// in proportion, and the last column takes what integer division drops: 1000 gives 366, 267, 197
// and 170.
std::array<int, 4> queryColumnWidths(int viewportWidth) {
    std::array<int, 4> widths = {260, 190, 140, 120};
    const int natural = 260 + 190 + 140 + 120;
    if (viewportWidth <= natural) {
        return widths;
    }
    int used = 0;
    for (std::size_t i = 0; i + 1 < widths.size(); ++i) {
        widths[i] = widths[i] * viewportWidth / natural;
        used += widths[i];
    }
    widths.back() = viewportWidth - used;
    return widths;
}

}  // namespace lumenfold::front

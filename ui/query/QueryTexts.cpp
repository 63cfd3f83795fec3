/*
 * Builds the query window's value-dependent texts: file sizes with a unit, and the status line
 * during and after a search. The functions depend on their arguments alone.
 */
#include "ui/query/QueryTexts.h"

#include <format>
#include <string>

namespace lumenfold::ui {

namespace {

QString fromFormatted(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

QString evidenceSizeText(std::uint64_t bytes) {
    const double value = static_cast<double>(bytes);
    if (bytes < 1024) {
        return fromFormatted(std::format("{} B", bytes));
    }
    // The unit is chosen before rounding: 1048575 bytes still count as KB and print as 1024.0 KB,
    // while one byte more prints as 1.0 MB.
    if (bytes <= 0xFFFFF) {
        return fromFormatted(std::format("{:.1f} KB", value / 1024.0));
    }
    if (bytes > 0x3FFFFFFF) {
        return fromFormatted(std::format("{:.1f} GB", value / 1073741824.0));
    }
    return fromFormatted(std::format("{:.1f} MB", value / 1048576.0));
}

QString searchingStatusText(const QString& query, bool allHistory) {
    // A query text decides first; allHistory matters only when it is empty.
    if (!query.isEmpty()) {
        return QStringLiteral("正在后台查询，不会暂停摄像头和扫码……");
    }
    if (allHistory) {
        return QStringLiteral("正在加载全部历史证据……");
    }
    return QStringLiteral("正在加载最近 50 条证据，不会暂停摄像头和扫码……");
}

QString resultStatusText(std::size_t count, const QString& query) {
    if (count == 0) {
        return query.isEmpty() ? QStringLiteral("暂无证据记录。")
                               : QStringLiteral("没有找到匹配 %1 的照片或视频。").arg(query);
    }
    if (!query.isEmpty()) {
        // Both values go into one arg call, so a %1 inside the query text is not replaced.
        return QStringLiteral("找到 %1 个匹配文件：%2").arg(QString::number(count), query);
    }
    // The same text for the 50 newest and for all history.
    return QStringLiteral("显示 %1 条证据（跨日期查询；查看更多请点“查看全部历史”）").arg(count);
}

}  // namespace lumenfold::ui

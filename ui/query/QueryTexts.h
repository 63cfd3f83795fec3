#pragma once

#include <cstddef>
#include <cstdint>

#include <QString>

// The query window's status texts and list cells that depend on values.
namespace lumenfold::ui {

/// A file size for the list: "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB", "1.0 GB" (one decimal,
/// binary units).
QString evidenceSizeText(std::uint64_t bytes);

/// The status line while a search runs, for the trimmed query text and the all-history flag.
QString searchingStatusText(const QString& query, bool allHistory);

/// The status line for a result of count records found for the query text (empty: the list).
QString resultStatusText(std::size_t count, const QString& query);

}  // namespace lumenfold::ui

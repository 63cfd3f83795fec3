#pragma once

#include <array>

#include <QRect>

namespace lumenfold::ui {

/// Where the query window's controls go for a client area of width x height pixels. The
/// window lays itself out when it opens and again on every resize.
struct QueryLayout {
    QRect prompt;
    QRect queryEdit;
    QRect searchButton;
    QRect statusLine;
    QRect directoryLine;
    QRect resultList;
    QRect allHistoryButton;
    QRect openDataDirectoryButton;
    QRect openFileButton;
    QRect saveAsButton;
    QRect showInFolderButton;
};

/// The layout of a client area; narrow or short areas keep minimum widths and heights and let
/// the controls overlap or run past the edge rather than vanish.
QueryLayout queryLayout(int width, int height);

/// Widths of the result list's columns (number, date, size, duration): 260, 190, 140 and 120
/// pixels, widened in those proportions to fill a wider list (the last takes the rounding) so
/// that no empty strip is left on the right.
std::array<int, 4> queryColumnWidths(int viewportWidth);

}  // namespace lumenfold::ui

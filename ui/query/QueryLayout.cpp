/*
 * Computes the positions of the query window's controls and the widths of its list columns by
 * plain arithmetic on pixel sizes, without touching a widget.
 */
#include "ui/query/QueryLayout.h"

#include <algorithm>

namespace lumenfold::ui {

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
    // The right-hand buttons keep their distance from the right edge until the floor values take
    // over: at width 400, 400 - 420 gives -20, so 18 is used.
    layout.openFileButton = {std::max(width - 420, 18), bottomRow, 118, 34};
    layout.saveAsButton = {std::max(width - 292, 144), bottomRow, 136, 34};
    layout.showInFolderButton = {std::max(width - 148, 288), bottomRow, 130, 34};
    return layout;
}

std::array<int, 4> queryColumnWidths(int viewportWidth) {
    std::array<int, 4> widths = {260, 190, 140, 120};
    const int natural = 260 + 190 + 140 + 120;
    if (viewportWidth <= natural) {
        return widths;
    }
    int used = 0;
    // Integer division rounds down, so the last column takes the rest: a width of 1000 gives 366,
    // 267 and 197, which leaves 170.
    for (std::size_t i = 0; i + 1 < widths.size(); ++i) {
        widths[i] = widths[i] * viewportWidth / natural;
        used += widths[i];
    }
    widths.back() = viewportWidth - used;
    return widths;
}

}  // namespace lumenfold::ui

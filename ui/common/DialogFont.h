#pragma once

#include <QFont>

#include "front/MainWindowDesign.h"

class QWidget;

namespace lumenfold::ui {

/// Pixel height of the dialog font.
inline constexpr int kDialogFontPixelSize = front::kDialogFontPixelSize;

/// The font of the secondary windows: "Microsoft YaHei UI", 16 px, normal weight, with
/// Noto Sans CJK SC behind it for the Chinese glyphs. Made on first use and kept for the
/// life of the process; UI thread only.
const QFont& dialogFont();

/// Gives a window and every control already inside it the dialog font.
void useDialogFont(QWidget& window);

}  // namespace lumenfold::ui

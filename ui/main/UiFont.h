#pragma once

#include <QFont>

namespace lumenfold::ui {

/// The window font: "Microsoft YaHei UI" where it exists, else Noto Sans CJK SC, at a pixel
/// height; normal or bold.
QFont uiFont(int pixelSize, bool bold = false);

}  // namespace lumenfold::ui

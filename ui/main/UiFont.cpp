/*
 * Builds the window font from two families tried in order, sized in pixels rather than points.
 */
#include "ui/main/UiFont.h"

#include <QStringList>

namespace lumenfold::ui {

QFont uiFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

}  // namespace lumenfold::ui

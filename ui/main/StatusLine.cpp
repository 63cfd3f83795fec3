/*
 * Turns a status tone's red, green and blue values into a QColor.
 */
#include "ui/main/StatusLine.h"

#include "front/MainWindowDesign.h"

namespace lumenfold::ui {

QColor statusToneColor(StatusTone tone) {
    const front::Rgb rgb = front::statusToneRgb(tone);
    return {rgb.red, rgb.green, rgb.blue};
}

}  // namespace lumenfold::ui

#pragma once

#include <QColor>

#include "station/StatusLine.h"

namespace lumenfold::ui {

/// Text colour of a status-line tone.
QColor statusToneColor(StatusTone tone);

}  // namespace lumenfold::ui

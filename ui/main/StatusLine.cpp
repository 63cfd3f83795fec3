#include "ui/main/StatusLine.h"

namespace lumenfold::ui {

QColor statusToneColor(StatusTone tone) {
    switch (tone) {
        case StatusTone::Alert:
            return {190, 25, 25};
        case StatusTone::Number:
            return {8, 125, 52};
        case StatusTone::Neutral:
            break;
    }
    return {70, 70, 70};
}

}  // namespace lumenfold::ui

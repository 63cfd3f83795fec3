/*
 * Records the time of the latest key, mouse, wheel, touch or tablet event and derives the idle
 * time from it on request.
 */
#include "ui/main/InputActivity.h"

#include <algorithm>
#include <utility>

#include <QEvent>

namespace lumenfold::ui {

// lastInput_ calls the member clock_, as the parameter is already moved from; clock_ must
// therefore stay declared first.
InputActivity::InputActivity(Clock clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), lastInput_(clock_()) {}

std::int64_t InputActivity::idleMilliseconds() const {
    return std::max<std::int64_t>(0, ticksToMilliseconds(clock_() - lastInput_));
}

bool InputActivity::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
            lastInput_ = clock_();
            break;
        default:
            break;
    }
    // The base filter returns false, so input is noted but still delivered.
    return QObject::eventFilter(watched, event);
}

}  // namespace lumenfold::ui

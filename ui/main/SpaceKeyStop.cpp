/*
 * Turns a plain Space press into the end of the recording and keeps the key from the focused
 * control. Each key event is tested on its own, and one that fails a condition is passed on.
 */
#include "ui/main/SpaceKeyStop.h"

#include <utility>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace lumenfold::ui {

namespace {

// Where Space is typed text.
bool takesText(const QWidget* widget) {
    if (widget == nullptr) {
        return false;
    }
    // In a combo box with a fixed list Space is not text, so the filter may take it.
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->isEditable();
    }
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

}  // namespace

SpaceKeyStop::SpaceKeyStop(Enabled enabled, LineTyping lineTyping, EndRecording endRecording,
                           QObject* parent)
    : QObject(parent),
      enabled_(std::move(enabled)),
      lineTyping_(std::move(lineTyping)),
      endRecording_(std::move(endRecording)) {}

bool SpaceKeyStop::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) {
        return QObject::eventFilter(watched, event);
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // The keypad flag is masked out, so it does not count as a held modifier. The callbacks come
    // last and are asked only for a Space that passed the other tests.
    if (key.key() != Qt::Key_Space || (key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier ||
        QApplication::activeModalWidget() != nullptr || takesText(QApplication::focusWidget()) ||
        !enabled_() || lineTyping_()) {
        return QObject::eventFilter(watched, event);
    }
    // The release is taken too: a button presses itself on Space's release.
    if (type == QEvent::KeyPress && !key.isAutoRepeat()) {
        // Holding Space ends the recording once; the repeated presses are swallowed without
        // another call.
        endRecording_();
    }
    return true;
}

}  // namespace lumenfold::ui

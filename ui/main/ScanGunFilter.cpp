#include "ui/main/ScanGunFilter.h"

#include <optional>
#include <utility>

#include <QApplication>
#include <QKeyEvent>

namespace lumenfold::ui {

namespace {

// The one character a key press types, as the keyboard layout produced it, or nothing for
// keys that type none or several. Backspace and Enter count as characters 8 and 13.
std::optional<char16_t> typedCharacter(const QKeyEvent& key) {
    const QString text = key.text();
    if (text.size() == 1) {
        return text.at(0).unicode();
    }
    if (text.isEmpty()) {
        switch (key.key()) {
            case Qt::Key_Backspace:
                return u'\b';
            case Qt::Key_Return:
            case Qt::Key_Enter:
                return u'\r';
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

ScanGunFilter::ScanGunFilter(ScannerModeQuery scannerMode, LineHandler onLine, QObject* parent)
    : QObject(parent), scannerMode_(std::move(scannerMode)), onLine_(std::move(onLine)) {}

bool ScanGunFilter::eventFilter(QObject* watched, QEvent* event) {
    // A key press passes the filter once for the window and once more for each widget it
    // is delivered or propagated to. Only taking a key changes the buffer, and a taken key
    // goes no further, so every key is counted once.
    if (event->type() != QEvent::KeyPress || QApplication::activeModalWidget() != nullptr ||
        !scannerMode_()) {
        return QObject::eventFilter(watched, event);
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    const std::optional<char16_t> ch = typedCharacter(key);
    if (!ch) {
        return QObject::eventFilter(watched, event);
    }
    // With Ctrl, Alt or Meta held a printable key is a command, not typed text.
    const bool commandChord =
        (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
    if (commandChord && QChar(*ch).isPrint()) {
        return QObject::eventFilter(watched, event);
    }
    front::ScanGunBuffer::Outcome outcome = buffer_.feed(*ch, QChar(*ch).isLetterOrNumber());
    if (!outcome.taken) {
        return QObject::eventFilter(watched, event);
    }
    if (outcome.line) {
        onLine_(QString::fromStdU16String(*outcome.line));
    }
    return true;
}

}  // namespace lumenfold::ui

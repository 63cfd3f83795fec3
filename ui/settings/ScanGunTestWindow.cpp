/*
 * Tries out a scan gun that types its code into the edit as a keyboard would and ends it with
 * Enter. eventFilter catches that key, check asks front::checkScanGunCode for the verdict, and the
 * status text, the sound and the beeped signal follow from it. After a success the text is
 * selected for the next scan; clear returns to the waiting state.
 */
#include "ui/settings/ScanGunTestWindow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/common/ControlId.h"

namespace lumenfold::ui {

namespace {

// The geometry is set once, which suits a window that cannot be resized.
template <typename Widget>
Widget* placed(Widget* widget, const char* objectName, const QRect& rect, int id = 0) {
    widget->setObjectName(QLatin1StringView(objectName));
    widget->setGeometry(rect);
    if (id != 0) {
        widget->setProperty(kControlIdProperty, id);
    }
    return widget;
}

QRect toQRect(const front::PixelRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

const QString& ScanGunTestWindow::waitingText() {
    // Converted on the first call; the static keeps the returned reference valid.
    static const QString text = toQString(front::kScanGunWaitingText);
    return text;
}

const QString& ScanGunTestWindow::failureText() {
    static const QString text = toQString(front::kScanGunFailureText);
    return text;
}

ScanGunTestWindow::ScanGunTestWindow(QWidget* owner, EventSounds* sounds)
    : ModalWindow(owner, QLatin1StringView(kScanGunTestWindowObjectName),
                  toQString(front::kScanGunTestTitle),
                  {front::kScanGunTestWidth, front::kScanGunTestHeight}, Sizing::Fixed),
      sounds_(sounds) {
    placed(new QLabel(toQString(front::kScanGunTestPrompt), this), "promptLabel",
           toQRect(front::kScanGunPromptRect));
    edit_ = placed(new QLineEdit(this), "scanGunEdit", toQRect(front::kScanGunEditRect),
                   kScanGunEditId);
    status_ = placed(new QLabel(waitingText(), this), "scanGunStatus",
                     toQRect(front::kScanGunStatusRect));
    clear_ = placed(new QPushButton(toQString(front::kScanGunClearText), this), "clearButton",
                    toQRect(front::kScanGunClearRect), kScanGunClearId);
    close_ = placed(new QPushButton(toQString(front::kScanGunCloseText), this), "closeButton",
                    toQRect(front::kScanGunCloseRect), kScanGunCloseId);
    close_->setDefault(true);
    // Must be in place for Enter to reach check: the close button is the default and would
    // otherwise be pressed by it.
    edit_->installEventFilter(this);
    connect(clear_, &QPushButton::clicked, this, &ScanGunTestWindow::clear);
    connect(close_, &QPushButton::clicked, this, &ScanGunTestWindow::close);
    edit_->setFocus();
}

void ScanGunTestWindow::check() {
    const front::ScanGunCheck result = front::checkScanGunCode(edit_->text().toStdString());
    status_->setText(toQString(result.statusText));
    playSound(result.sound);
    if (result.success) {
        edit_->setFocus();
        // The next scan replaces this one.
        edit_->selectAll();
    }
}

void ScanGunTestWindow::playSound(EventSound sound) {
    // sounds_ may be null; the signal is emitted all the same, with true for an error sound only.
    if (sounds_ != nullptr) {
        sounds_->play(sound);
    }
    emit beeped(sound == EventSound::Error);
}

void ScanGunTestWindow::clear() {
    edit_->clear();
    status_->setText(waitingText());
    edit_->setFocus();
}

bool ScanGunTestWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Return is the main key and Key_Enter the one on the keypad; either may end a scan.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The scan gun's Enter ends the code; it must not press the default button.
            check();
            return true;
        }
    }
    return ModalWindow::eventFilter(watched, event);
}

void runScanGunTest(QWidget* owner, EventSounds* sounds) {
    // The window lives on the stack, so run() must not return before it is closed, and sounds, if
    // given, has to stay valid until then.
    ScanGunTestWindow window(owner, sounds);
    window.run();
}

}  // namespace lumenfold::ui

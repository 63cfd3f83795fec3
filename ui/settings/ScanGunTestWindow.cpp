#include "ui/settings/ScanGunTestWindow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/common/ControlId.h"

namespace lumenfold::ui {

namespace {

template <typename Widget>
Widget* placed(Widget* widget, const char* objectName, const QRect& rect, int id = 0) {
    widget->setObjectName(QLatin1StringView(objectName));
    widget->setGeometry(rect);
    if (id != 0) {
        widget->setProperty(kControlIdProperty, id);
    }
    return widget;
}

}  // namespace

const QString& ScanGunTestWindow::waitingText() {
    static const QString text = QStringLiteral("等待扫码枪输入，以回车结束……");
    return text;
}

const QString& ScanGunTestWindow::failureText() {
    static const QString text = QStringLiteral("未收到有效单号，请确认扫码枪已启用回车后缀。");
    return text;
}

ScanGunTestWindow::ScanGunTestWindow(QWidget* owner, EventSounds* sounds)
    : ModalWindow(owner, QLatin1StringView(kScanGunTestWindowObjectName),
                  QStringLiteral("扫码枪测试"), {520, 240}, Sizing::Fixed),
      sounds_(sounds) {
    placed(new QLabel(QStringLiteral("请使用扫码枪扫描条码（扫码枪需发送回车键）"), this),
           "promptLabel", {22, 22, 460, 26});
    edit_ = placed(new QLineEdit(this), "scanGunEdit", {22, 56, 460, 32}, kScanGunEditId);
    status_ = placed(new QLabel(waitingText(), this), "scanGunStatus", {22, 100, 460, 28});
    clear_ = placed(new QPushButton(QStringLiteral("清空重测"), this), "clearButton",
                    {274, 146, 98, 34}, kScanGunClearId);
    close_ = placed(new QPushButton(QStringLiteral("关闭"), this), "closeButton",
                    {384, 146, 98, 34}, kScanGunCloseId);
    close_->setDefault(true);
    edit_->installEventFilter(this);
    connect(clear_, &QPushButton::clicked, this, &ScanGunTestWindow::clear);
    connect(close_, &QPushButton::clicked, this, &ScanGunTestWindow::close);
    edit_->setFocus();
}

void ScanGunTestWindow::check() {
    const QString code = edit_->text().trimmed();
    if (code.size() >= kMinimumCodeLength) {
        status_->setText(QStringLiteral("测试成功：") + code);
        playSound(EventSound::Scan);
        edit_->setFocus();
        // The next scan replaces this one.
        edit_->selectAll();
    } else {
        status_->setText(failureText());
        playSound(EventSound::Error);
    }
}

void ScanGunTestWindow::playSound(EventSound sound) {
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
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The scan gun's Enter ends the code; it must not press the default button.
            check();
            return true;
        }
    }
    return ModalWindow::eventFilter(watched, event);
}

void runScanGunTest(QWidget* owner, EventSounds* sounds) {
    ScanGunTestWindow window(owner, sounds);
    window.run();
}

}  // namespace lumenfold::ui

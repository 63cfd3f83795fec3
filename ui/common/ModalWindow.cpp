/*
 * Centres and runs a secondary window over its owner, disabling the owner while the dialog's
 * nested event loop runs. The constructor fixes the flags, size and font, and run() does the
 * placing, blocking and restoring.
 */
#include "ui/common/ModalWindow.h"

#include <algorithm>

#include <QPointer>

#include "ui/common/DialogFont.h"

namespace lumenfold::ui {

QPoint centredOnOwner(const QRect& ownerFrame, const QSize& ownSize) {
    // Owner at left 100, width 800, own width 400: left is 100 + 200 = 300. With own width 1000
    // the negative offset becomes 0, so left stays 100.
    return {ownerFrame.left() + std::max(0, (ownerFrame.width() - ownSize.width()) / 2),
            ownerFrame.top() + std::max(0, (ownerFrame.height() - ownSize.height()) / 2)};
}

ModalWindow::ModalWindow(QWidget* owner, const QString& objectName, const QString& title,
                         QSize size, Sizing sizing)
    // Parented to the owner's window so that the window system keeps it above the owner.
    : QDialog(owner != nullptr ? owner->window() : nullptr), owner_(owner) {
    setObjectName(objectName);
    setWindowTitle(title);
    Qt::WindowFlags flags =
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (sizing == Sizing::Fixed) {
        flags |= Qt::MSWindowsFixedSizeDialogHint;
        setFixedSize(size);
    } else {
        flags |= Qt::WindowMaximizeButtonHint;
        resize(size);
    }
    setWindowFlags(flags);
    setSizeGripEnabled(false);
    setFont(dialogFont());
    setCursor(Qt::ArrowCursor);
    setModal(true);
}

int ModalWindow::run() {
    // A QPointer, because exec() handles arbitrary events: if the owner's window is destroyed
    // meanwhile, this turns null and the restoring below is skipped.
    QPointer<QWidget> ownerWindow = owner_ != nullptr ? owner_->window() : nullptr;
    if (ownerWindow) {
        move(centredOnOwner(ownerWindow->frameGeometry(), frameGeometry().size()));
        ownerWindow->setEnabled(false);
        // Disabling a widget disables its child windows too; this one stays usable.
        setEnabled(true);
    }
    const int result = exec();
    if (ownerWindow) {
        // Enabled before activation, so that it can take input again.
        ownerWindow->setEnabled(true);
        ownerWindow->raise();
        ownerWindow->activateWindow();
    }
    return result;
}

}  // namespace lumenfold::ui

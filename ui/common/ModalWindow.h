#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

namespace lumenfold::ui {

/// Top-left corner of a window of ownSize centred on an owner window (both outer frames):
/// left = owner left + max(0, (owner width - own width) / 2), top likewise. A window larger
/// than its owner lines up with the owner's corner instead of sticking out left or up.
QPoint centredOnOwner(const QRect& ownerFrame, const QSize& ownSize);

/// A modal secondary window over an owner (the main window, or another secondary window):
/// its own object name (the window class of the design), a title, an initial client size,
/// fixed or resizable, the dialog font for everything built inside it. run() centres it on
/// the owner, disables the owner, shows the window and runs its own event loop until it is
/// closed, then re-enables the owner and brings it to the front. UI thread only.
class ModalWindow : public QDialog {
    Q_OBJECT

  public:
    enum class Sizing {
        Fixed,      ///< not resizable, no maximise button
        Resizable,  ///< resizable with a maximise button
    };

    /// owner may be null (a window of its own, centred by nobody, disabling nothing).
    ModalWindow(QWidget* owner, const QString& objectName, const QString& title, QSize size,
                Sizing sizing);

    /// Shows the window modally until it closes; returns the dialog's result (Accepted
    /// after accept(), else Rejected). Call useDialogFont first if controls were added with
    /// fonts of their own; everything inherits the dialog font otherwise.
    int run();

    /// The owner given at construction (null for none).
    QWidget* owner() const { return owner_; }

  private:
    QWidget* owner_;
};

}  // namespace lumenfold::ui

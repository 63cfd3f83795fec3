#pragma once

#include "front/ControlIds.h"
#include "front/ScanGunTest.h"
#include "shell/EventSounds.h"
#include "ui/common/ModalWindow.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumenfold::ui {

/// Object name of the scan-gun test window (its window class name).
inline constexpr const char* kScanGunTestWindowObjectName = front::kScanGunTestWindowClass;

/// Control identifiers of the scan-gun test window (integer property kControlIdProperty).
using ScanGunTestControlId = front::ScanGunTestControlId;
using enum front::ScanGunTestControlId;

/// The scan-gun test: the user scans a barcode into the edit and sees whether a code of at
/// least 5 characters followed by Enter arrived. Enter in the edit runs the check and goes
/// nowhere else (neither the edit nor a button sees it). Stores nothing. UI thread only.
class ScanGunTestWindow : public ModalWindow {
    Q_OBJECT

  public:
    /// Codes shorter than this (after trimming) are not a scan.
    static constexpr qsizetype kMinimumCodeLength = front::kScanGunMinimumCodeLength;

    static const QString& waitingText();
    static const QString& failureText();

    /// sounds plays the scan and error sounds (null: silent); it must outlive the window.
    explicit ScanGunTestWindow(QWidget* owner, EventSounds* sounds = nullptr);

    QLineEdit* edit() const { return edit_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* closeButton() const { return close_; }

    /// Enter in the edit: success text, the scan sound and select-all, or the failure text and
    /// the error sound.
    void check();
    /// "清空重测": empty edit, waiting text, focus on the edit.
    void clear();

  signals:
    /// A sound was played: the scan sound (warning false) or the error sound.
    void beeped(bool warning);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void playSound(EventSound sound);

    EventSounds* sounds_;
    QLineEdit* edit_;
    QLabel* status_;
    QPushButton* clear_;
    QPushButton* close_;
};

/// Runs the scan-gun test modally over owner (the settings window) until it is closed.
void runScanGunTest(QWidget* owner, EventSounds* sounds = nullptr);

}  // namespace lumenfold::ui

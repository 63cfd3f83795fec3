#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "front/ScanGunBuffer.h"

namespace lumenfold::ui {

/// Takes a USB scan gun's keystrokes out of the normal key delivery of the whole application
/// while scan-gun scanning is on and no modal dialog is open, and hands each completed line
/// on. Install it on the application object. UI thread only.
class ScanGunFilter : public QObject {
    Q_OBJECT

  public:
    /// Asked at every keystroke: is the scan mode "scanner" right now?
    using ScannerModeQuery = std::function<bool()>;
    /// Receives each completed line (1 to 128 characters, case kept).
    using LineHandler = std::function<void(const QString& line)>;

    ScanGunFilter(ScannerModeQuery scannerMode, LineHandler onLine, QObject* parent = nullptr);

    /// The characters collected so far.
    const std::u16string& pending() const { return buffer_.contents(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ScannerModeQuery scannerMode_;
    LineHandler onLine_;
    front::ScanGunBuffer buffer_;
};

}  // namespace lumenfold::ui

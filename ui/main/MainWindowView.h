#pragma once

#include <array>

#include <QWidget>

#include "front/ControlIds.h"
#include "front/MainWindowDesign.h"
#include "station/StatusLine.h"
#include "ui/common/ControlId.h"

class QLabel;
class QPushButton;
class QButtonGroup;

namespace lumenfold::ui {

class PreviewWidget;
/// Command identifiers of the main window's buttons, kept as the integer property
/// kControlIdProperty on each button.
using ControlId = front::MainControlId;
using front::kPhotoModeId;
using front::kQueryId;
using front::kRecordingModeId;
using front::kSettingsId;
using front::kStartStopId;

/// Object name of the main window (its window class name).
inline constexpr const char* kMainWindowObjectName = front::kMainWindowClass;

/// The main window's widgets at their fixed positions: product name, mode line, mode
/// switches, start/stop, query and settings buttons, the status line and the preview panel.
/// A thin view: it shows what it is told and reports clicks; the window logic decides.
class MainWindowView : public QWidget {
    Q_OBJECT

  public:
    /// Client size the window opens with.
    static constexpr int kInitialWidth = front::kMainWindowWidth;
    static constexpr int kInitialHeight = front::kMainWindowHeight;

    explicit MainWindowView(QWidget* parent = nullptr);

    void setStatusText(const QString& text);
    void setStatusTone(StatusTone tone);
    void setStartStopText(const QString& text);
    void setStartStopEnabled(bool enabled);

    /// Checks the switch of the mode and shows its mode line.
    void showBusinessMode(bool photoMode);

    PreviewWidget& preview() { return *preview_; }

    // The controls, for the window logic's reads and for tests.
    QLabel* productName() const { return productName_; }
    QLabel* modeLine() const { return modeLine_; }
    QPushButton* startStopButton() const { return startStop_; }
    QPushButton* recordingModeButton() const { return recordingMode_; }
    QPushButton* photoModeButton() const { return photoMode_; }
    QPushButton* queryButton() const { return query_; }
    QPushButton* settingsButton() const { return settings_; }
    QLabel* statusLine() const { return statusLine_; }

  signals:
    void startStopClicked();
    void recordingModeClicked();
    void photoModeClicked();
    void queryClicked();
    void settingsClicked();
    /// The user asked to close the window; emitted before it closes.
    void closing();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void layOut();
    // The header controls in the order of front::kHeaderControls.
    std::array<QWidget*, front::kHeaderControlCount> header() const;

    QLabel* productName_;
    QLabel* modeLine_;
    QPushButton* startStop_;
    QPushButton* recordingMode_;
    QPushButton* photoMode_;
    QPushButton* query_;
    QPushButton* settings_;
    QLabel* statusLine_;
    QButtonGroup* modeGroup_;
    PreviewWidget* preview_;
};

}  // namespace lumenfold::ui

/*
 * Builds the main window's header controls and preview panel, places them and forwards clicks as
 * signals. Texts, fonts, ids and rectangles come from tables and functions in front, addressed by
 * a control's index, so creation and layout have to agree on the same indexes. The constructor
 * creates every control before the first layout, and each later resize runs the layout again. The
 * setters only change what is shown; what a click leads to is left to whoever connects to the
 * signals.
 */
#include "ui/main/MainWindowView.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "ui/main/PreviewWidget.h"
#include "ui/main/StatusLine.h"
#include "ui/main/UiFont.h"

namespace lumenfold::ui {

using front::PixelRect;

namespace {

QColor toQColor(front::Rgb rgb) {
    return {rgb.red, rgb.green, rgb.blue};
}

QRect toQRect(const PixelRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

// Changes a copy of the widget's palette and sets it back, so the other colour roles keep their
// values.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A header control of the table with its object name, id and font.
template <typename Widget>
Widget* made(Widget* widget, std::size_t index) {
    // at() throws on an index outside the table instead of reading past its end.
    const front::HeaderControl& control = front::kHeaderControls.at(index);
    widget->setObjectName(QLatin1StringView(control.name));
    // An id of 0 means the control has none; the property is then left unset.
    if (control.id != 0) {
        widget->setProperty(kControlIdProperty, control.id);
    }
    widget->setFont(uiFont(control.fontPixels, control.bold));
    return widget;
}

QLabel* makeLabel(QWidget* parent, std::size_t index) {
    return made(new QLabel(QString::fromUtf8(front::kHeaderControls.at(index).text), parent),
                index);
}

QPushButton* makeButton(QWidget* parent, std::size_t index) {
    return made(new QPushButton(QString::fromUtf8(front::kHeaderControls.at(index).text), parent),
                index);
}

}  // namespace

MainWindowView::MainWindowView(QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1StringView(kMainWindowObjectName));
    setWindowTitle(QString::fromUtf8(front::kMainWindowTitle));

    // Created in the order of the header, left to right as the packer reads it; the tab
    // order follows.
    productName_ = makeLabel(this, front::kProductNameIndex);
    setTextColor(productName_, toQColor(front::kProductNameColor));
    modeLine_ = makeLabel(this, front::kModeLineIndex);
    setTextColor(modeLine_, toQColor(front::kModeLineColor));
    startStop_ = makeButton(this, front::kStartStopIndex);
    recordingMode_ = makeButton(this, front::kRecordingModeIndex);
    photoMode_ = makeButton(this, front::kPhotoModeIndex);
    query_ = makeButton(this, front::kQueryIndex);
    settings_ = makeButton(this, front::kSettingsIndex);

    // The two mode switches: push-like, exactly one checked, a click checks its own.
    modeGroup_ = new QButtonGroup(this);
    modeGroup_->setExclusive(true);
    for (QPushButton* button : {recordingMode_, photoMode_}) {
        button->setCheckable(true);
        // Reads back the id that made() stored on the button, so the group's ids equal the control
        // ids. The buttons must be made before this loop.
        modeGroup_->addButton(button, button->property(kControlIdProperty).toInt());
    }
    // An exclusive group starts with nothing checked; from this first check on, it keeps exactly
    // one button checked.
    recordingMode_->setChecked(true);

    statusLine_ = makeLabel(this, front::kStatusLineIndex);
    statusLine_->setAlignment(Qt::AlignCenter);
    // Has to follow the creation of statusLine_, whose palette the call reads.
    setStatusTone(StatusTone::Neutral);

    preview_ = new PreviewWidget(this);
    preview_->setObjectName(QStringLiteral("preview"));

    // clicked is not emitted by setChecked(), so showBusinessMode() can switch the mode display
    // without reporting a click back to the window logic.
    connect(startStop_, &QPushButton::clicked, this, &MainWindowView::startStopClicked);
    connect(recordingMode_, &QPushButton::clicked, this, &MainWindowView::recordingModeClicked);
    connect(photoMode_, &QPushButton::clicked, this, &MainWindowView::photoModeClicked);
    connect(query_, &QPushButton::clicked, this, &MainWindowView::queryClicked);
    connect(settings_, &QPushButton::clicked, this, &MainWindowView::settingsClicked);

    showBusinessMode(false);
    resize(kInitialWidth, kInitialHeight);
    // Qt holds back the resize event of a hidden widget until it is shown, so the controls get
    // their places here explicitly.
    layOut();
}

void MainWindowView::setStatusText(const QString& text) {
    statusLine_->setText(text);
}

void MainWindowView::setStatusTone(StatusTone tone) {
    const QColor color = statusToneColor(tone);
    // Setting a palette triggers a change event and a repaint, so an unchanged tone is skipped.
    if (statusLine_->palette().color(QPalette::WindowText) != color) {
        setTextColor(statusLine_, color);
    }
}

void MainWindowView::setStartStopText(const QString& text) {
    startStop_->setText(text);
}

void MainWindowView::setStartStopEnabled(bool enabled) {
    startStop_->setEnabled(enabled);
}

void MainWindowView::showBusinessMode(bool photoMode) {
    (photoMode ? photoMode_ : recordingMode_)->setChecked(true);
    const std::string_view line = front::modeLineText(photoMode);
    modeLine_->setText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void MainWindowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void MainWindowView::closeEvent(QCloseEvent* event) {
    // Emitted before the base class handles the event, so directly connected slots run while the
    // window is still open.
    emit closing();
    QWidget::closeEvent(event);
}

// layOut() uses the position in this array as the index into the header table; a swapped pair
// would trade places on screen.
std::array<QWidget*, front::kHeaderControlCount> MainWindowView::header() const {
    return {productName_, modeLine_, startStop_, recordingMode_,
            photoMode_,   query_,    settings_,  statusLine_};
}

void MainWindowView::layOut() {
    const std::array<QWidget*, front::kHeaderControlCount> controls = header();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        // Header rectangles depend on the window's width alone, while the preview panel below also
        // follows its height.
        controls[i]->setGeometry(toQRect(front::headerControlRect(i, width())));
    }
    const PixelRect panel = front::previewPanel(width(), height());
    preview_->setGeometry(panel.x, panel.y, panel.width, panel.height);
}

}  // namespace lumenfold::ui

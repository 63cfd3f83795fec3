#include "ui/main/MainWindowView.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "ui/main/PreviewWidget.h"
#include "ui/main/StatusLine.h"
#include "ui/main/UiFont.h"
#include "ui/main/WindowGeometry.h"

namespace lumenfold::ui {

namespace {

// Fixed positions of the header controls (client coordinates).
const QRect kProductNameRect{14, 7, 214, 27};
const QRect kModeLineRect{14, 37, 240, 21};
const QRect kStartStopRect{472, 17, 110, 38};
const QRect kRecordingModeRect{260, 17, 100, 38};
const QRect kPhotoModeRect{364, 17, 100, 38};
const QRect kQueryRect{592, 17, 110, 38};
const QRect kSettingsRect{712, 17, 84, 38};
constexpr int kStatusLeft = 924;
constexpr int kStatusTop = 15;
constexpr int kStatusHeight = 42;

const QColor kProductNameColor{22, 52, 92};
const QColor kModeLineColor{100, 116, 139};

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QPushButton* makeButton(QWidget* parent, const QString& text, int id, const char* objectName) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1StringView(objectName));
    button->setProperty(kControlIdProperty, id);
    button->setFont(uiFont(17));
    return button;
}

}  // namespace

MainWindowView::MainWindowView(QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1StringView(kMainWindowObjectName));
    setWindowTitle(QStringLiteral("Lumenfold"));

    // Created in the order of the header, left to right as the packer reads it; the tab
    // order follows.
    productName_ = new QLabel(QStringLiteral("Lumenfold"), this);
    productName_->setObjectName(QStringLiteral("productName"));
    productName_->setFont(uiFont(21, true));
    setTextColor(productName_, kProductNameColor);

    modeLine_ = new QLabel(this);
    modeLine_->setObjectName(QStringLiteral("modeLine"));
    modeLine_->setFont(uiFont(13));
    setTextColor(modeLine_, kModeLineColor);

    startStop_ = makeButton(this, QStringLiteral("开始扫码"), kStartStopId, "startStopButton");
    recordingMode_ =
        makeButton(this, QStringLiteral("录制模式"), kRecordingModeId, "recordingModeButton");
    photoMode_ = makeButton(this, QStringLiteral("拍照模式"), kPhotoModeId, "photoModeButton");
    query_ = makeButton(this, QStringLiteral("查询证据"), kQueryId, "queryButton");
    settings_ = makeButton(this, QStringLiteral("设置"), kSettingsId, "settingsButton");

    // The two mode switches: push-like, exactly one checked, a click checks its own.
    modeGroup_ = new QButtonGroup(this);
    modeGroup_->setExclusive(true);
    for (QPushButton* button : {recordingMode_, photoMode_}) {
        button->setCheckable(true);
        modeGroup_->addButton(button, button->property(kControlIdProperty).toInt());
    }
    recordingMode_->setChecked(true);

    statusLine_ = new QLabel(QStringLiteral("单号：等待扫码"), this);
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    statusLine_->setFont(uiFont(17, true));
    statusLine_->setAlignment(Qt::AlignCenter);
    setStatusTone(StatusTone::Neutral);

    preview_ = new PreviewWidget(this);
    preview_->setObjectName(QStringLiteral("preview"));

    connect(startStop_, &QPushButton::clicked, this, &MainWindowView::startStopClicked);
    connect(recordingMode_, &QPushButton::clicked, this, &MainWindowView::recordingModeClicked);
    connect(photoMode_, &QPushButton::clicked, this, &MainWindowView::photoModeClicked);
    connect(query_, &QPushButton::clicked, this, &MainWindowView::queryClicked);
    connect(settings_, &QPushButton::clicked, this, &MainWindowView::settingsClicked);

    showBusinessMode(false);
    resize(kInitialWidth, kInitialHeight);
    layOut();
}

void MainWindowView::setStatusText(const QString& text) {
    statusLine_->setText(text);
}

void MainWindowView::setStatusTone(StatusTone tone) {
    const QColor color = statusToneColor(tone);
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
    modeLine_->setText(photoMode ? QStringLiteral("拍照模式 · 扫码后约3秒自动拍照")
                                 : QStringLiteral("录制模式 · 自动扫码录像"));
}

void MainWindowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void MainWindowView::closeEvent(QCloseEvent* event) {
    emit closing();
    QWidget::closeEvent(event);
}

void MainWindowView::layOut() {
    productName_->setGeometry(kProductNameRect);
    modeLine_->setGeometry(kModeLineRect);
    startStop_->setGeometry(kStartStopRect);
    recordingMode_->setGeometry(kRecordingModeRect);
    photoMode_->setGeometry(kPhotoModeRect);
    query_->setGeometry(kQueryRect);
    settings_->setGeometry(kSettingsRect);
    statusLine_->setGeometry(kStatusLeft, kStatusTop, statusLineWidth(width()), kStatusHeight);
    const PixelRect panel = previewPanel(width(), height());
    preview_->setGeometry(panel.x, panel.y, panel.width, panel.height);
}

}  // namespace lumenfold::ui

#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "base/DecodedFrame.h"
#include "base/Ticks.h"
#include "station/LabelZoom.h"

class QFontMetrics;

namespace lumenfold::ui {

/// The label-zoom banner's text for trackingNumber, cut with an ellipsis at the end to fit
/// width pixels in that font.
QString labelZoomBannerText(const QString& trackingNumber, const QFontMetrics& metrics, int width);

/// The dark preview panel of the main window: the newest camera frame letterboxed into the
/// panel, mirrored or flipped as set, the label zoom with its banner, or a waiting text
/// before the first frame. Holds display state only; the window logic sets it. UI thread.
class PreviewWidget : public QWidget {
    Q_OBJECT

  public:
    /// Source of nowTicks(); replaced in tests.
    using Clock = std::function<Ticks()>;

    explicit PreviewWidget(QWidget* parent = nullptr);

    /// Shows this frame from the next paint on; nullptr releases the frame.
    void setFrame(FramePtr frame);
    const FramePtr& frame() const { return frame_; }

    /// Chooses the waiting text shown without a frame.
    void setCameraRunning(bool running);

    /// Settings mirrorPreview, flipVertical and zoomLabelOnScan.
    void setMirror(bool mirror);
    void setFlip(bool flip);
    void setZoomLabelOnScan(bool zoomLabelOnScan);

    /// The label zoom to show while it lasts; a default LabelZoom shows none.
    void setLabelZoom(LabelZoom zoom);
    const LabelZoom& labelZoom() const { return zoom_; }
    bool cameraRunning() const { return cameraRunning_; }

    void setClock(Clock clock);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void paintFrame(class QPainter& painter, const DecodedFrame& frame);

    FramePtr frame_;
    bool cameraRunning_ = false;
    bool mirror_ = false;
    bool flip_ = false;
    bool zoomLabelOnScan_ = false;
    LabelZoom zoom_;
    Clock clock_;
};

}  // namespace lumenfold::ui

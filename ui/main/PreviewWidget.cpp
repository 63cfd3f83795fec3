/*
 * Paints the newest camera frame, or a cropped part of it while a label zoom lasts, scaled into
 * the panel. The setters store state and request a repaint; paintEvent() fills the background,
 * then either writes the waiting text or hands the frame to paintFrame(). That method picks the
 * source area, asks front for the target rectangle, draws the image mirrored or flipped and puts
 * the zoom banner on top. Whether the zoom still shows is decided at paint time with the clock.
 */
#include "ui/main/PreviewWidget.h"

#include <bit>
#include <utility>

#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include "base/Utf8.h"
#include "front/MainWindowDesign.h"
#include "front/WindowGeometry.h"
#include "ui/main/UiFont.h"

namespace lumenfold::ui {

// QImage's 32-bit formats are words of 0xAARRGGBB: BGRA bytes only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

QColor toQColor(front::Rgb rgb) {
    return {rgb.red, rgb.green, rgb.blue};
}

QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

QString labelZoomBannerText(const QString& trackingNumber, const QFontMetrics& metrics, int width) {
    return metrics.elidedText(
        toQString(front::labelZoomBannerText(trackingNumber.toUtf8().toStdString())),
        Qt::ElideRight, width);
}

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent), clock_(nowTicks) {
    // Every paint covers the whole panel; no erase underneath, so nothing flickers.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(uiFont(front::kPreviewTextPixels));
}

// The setters repaint only on a change: the window sets everything on every poll tick.
void PreviewWidget::setFrame(FramePtr frame) {
    // Compares the pointers, not the pixels: a new frame object repaints even if its picture is
    // the same. Qt merges several update() calls into one paint, so setting many values in one
    // tick stays cheap.
    if (frame != frame_) {
        frame_ = std::move(frame);
        update();
    }
}

void PreviewWidget::setCameraRunning(bool running) {
    if (running != cameraRunning_) {
        cameraRunning_ = running;
        update();
    }
}

void PreviewWidget::setMirror(bool mirror) {
    if (mirror != mirror_) {
        mirror_ = mirror;
        update();
    }
}

void PreviewWidget::setFlip(bool flip) {
    if (flip != flip_) {
        flip_ = flip;
        update();
    }
}

void PreviewWidget::setZoomLabelOnScan(bool zoomLabelOnScan) {
    if (zoomLabelOnScan != zoomLabelOnScan_) {
        zoomLabelOnScan_ = zoomLabelOnScan;
        update();
    }
}

void PreviewWidget::setLabelZoom(LabelZoom zoom) {
    if (!(zoom == zoom_)) {
        zoom_ = std::move(zoom);
        update();
    }
}

void PreviewWidget::setClock(Clock clock) {
    // Requests no repaint; the new clock is first read when a frame is next painted.
    clock_ = std::move(clock);
}

void PreviewWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(front::kPanelColor));
    // A frame without a positive width and height is treated like no frame, so paintFrame() can
    // rely on both.
    if (frame_ == nullptr || frame_->width <= 0 || frame_->height <= 0) {
        painter.setPen(toQColor(front::kWaitingTextColor));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                         toQString(front::previewWaitingText(cameraRunning_)));
        return;
    }
    paintFrame(painter, *frame_);
}

void PreviewWidget::paintFrame(QPainter& painter, const DecodedFrame& frame) {
    const bool zoomed =
        labelZoomShowing(zoom_, zoomLabelOnScan_, clock_(), frame.width, frame.height);
    // right and bottom are exclusive: left 100 and right 500 give a source 400 pixels wide.
    const QRect source =
        zoomed ? QRect(zoom_.rect.left, zoom_.rect.top, zoom_.rect.right - zoom_.rect.left,
                       zoom_.rect.bottom - zoom_.rect.top)
               : QRect(0, 0, frame.width, frame.height);
    const front::PixelRect target =
        front::previewPlacement(width(), height(), source.width(), source.height());
    // Nothing is left to draw into; the panel keeps its background colour.
    if (target.width <= 0 || target.height <= 0) {
        return;
    }

    // Wraps the frame's pixels without copying; the frame outlives the painting. RGB32
    // ignores the fourth byte, which some cameras leave at zero.
    const QImage image(frame.pixels.data(), frame.width, frame.height, frame.stride,
                       QImage::Format_RGB32);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Mirroring moves the origin to the far edge and then scales by -1. With target.x 10 and width
    // 600, the origin lies at 610, so image column 0 lands at 610 and the last at 10. Flipping
    // does the same vertically.
    painter.translate(mirror_ ? target.x + target.width : target.x,
                      flip_ ? target.y + target.height : target.y);
    painter.scale(mirror_ ? -1.0 : 1.0, flip_ ? -1.0 : 1.0);
    painter.drawImage(QRectF(0, 0, target.width, target.height), image, QRectF(source));
    // Undoes the mirroring before the banner is drawn, which keeps its text readable.
    painter.restore();

    if (zoomed) {
        const front::PixelRect& b = front::kBannerRect;
        // The banner's position is relative to the picture's corner, not the panel's.
        const QRect banner(target.x + b.x, target.y + b.y, b.width, b.height);
        painter.fillRect(banner, toQColor(front::kBannerColor));
        // Only the left edge moves in, so the width used for cutting the text shrinks by the
        // indent.
        const QRect textArea = banner.adjusted(front::kBannerTextIndent, 0, 0, 0);
        painter.setPen(Qt::white);
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         labelZoomBannerText(QString::fromStdU16String(utf8ToUtf16(zoom_.text)),
                                             painter.fontMetrics(), textArea.width()));
    }
}

}  // namespace lumenfold::ui

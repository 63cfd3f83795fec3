#pragma once

#include <opencv2/core/mat.hpp>

#include "base/DecodedFrame.h"
#include "base/Ticks.h"

namespace lumenfold {

/// When a frame earns the cascade's deep work (everything after the quick look), so that a
/// bench with nothing to read costs little while a parcel is read as fast as ever.
namespace pacing {

/// The scene copy: the whole frame averaged over cells this many pixels wide (square cells).
inline constexpr int kSceneCellPixels = 30;
/// A cell has changed when its brightness moved by more than this many grey levels, once the
/// light's overall change is taken out.
inline constexpr float kCellLevels = 6.0f;
/// The scene has changed when at least this many cells have.
inline constexpr int kChangedCells = 3;
/// The first rest on an unchanged scene; every rest after it is twice as long, up to kMaxRest.
inline constexpr Ticks kFirstRest = millisecondsToTicks(125);
inline constexpr Ticks kMaxRest = millisecondsToTicks(1000);
/// A finder's candidate counts as barcode-like from this many stripe transitions on.
inline constexpr int kBarcodeTransitions = 8;

}  // namespace pacing

/// The small grey copy of a frame that scene changes are measured on: the mean of each cell of
/// pacing::kSceneCellPixels, as 32-bit floats. Empty for a frame without pixels.
cv::Mat sceneCopy(const DecodedFrame& frame);

/// How many cells of now moved by more than pacing::kCellLevels from reference, after
/// reference is scaled by the ratio of the two copies' mean brightness (a light that grows
/// or dims evenly changes no cell). Copies of different sizes differ everywhere.
int changedCells(const cv::Mat& reference, const cv::Mat& now);

/// Decides, frame by frame, whether the deep work runs. A frame earns it when
///  - no deep pass ran yet in this scan, or
///  - the quick look read the last frame, or the last deep pass read or saw something
///    barcode-like (stripes in the centre, or a finder's candidate that crosses at least
///    pacing::kBarcodeTransitions stripes): a hard waybill held still keeps its deep passes, or
///  - the scene changed since the last deep pass (changedCells reaches pacing::kChangedCells):
///    a parcel arriving, a hand, a label slowly turned into view, or
///  - the scene is unchanged and without anything barcode-like, but its rest is over: the rests
///    grow 125, 250, 500 ms, then one deep pass a second; a change or anything barcode-like
///    resets them at once, so the next unchanged frame after that gets one too.
/// Measured on a generated 1080p30 H.264 bench (grain, light drifting by 6 %): between frames
/// up to several seconds apart no 30 px cell moved by more than 1.7 grey levels once the overall
/// brightness was taken out, so 6 levels leave a wide margin for noise, while a parcel or a
/// hand moves dozens of cells by tens of levels; three cells (about 90 x 30 px) are less than
/// any waybill at a readable size, and more than one odd cell of a compression glitch. The finders'
/// candidates on that bench cross 0 to 6 stripes (edges of the tape, of boxes); candidates on
/// waybills cross 9 to 26. Comparing with the last deep pass rather than the previous frame lets a
/// slow change add up until it counts.
///
/// Not thread-safe: it lives in the cascade on the engine thread.
class DeepPassPacer {
  public:
    /// Whether the frame whose scene copy is scene, seen at now, gets the deep work.
    bool earnsDeepPass(const cv::Mat& scene, Ticks now) const;
    /// The deep work ran on that frame; barcodeLike says whether it read or saw something
    /// barcode-like.
    void deepPassRan(cv::Mat scene, Ticks now, bool barcodeLike);
    /// The quick look read the frame: the next frame that it cannot read gets a deep pass.
    void readQuickly();
    /// A new scan: the next frame gets a deep pass.
    void reset();

    /// The rest the next unchanged frame must wait for, counted from the last deep pass.
    Ticks rest() const { return rest_; }

  private:
    bool changed(const cv::Mat& scene) const;

    cv::Mat reference_;  // the scene copy of the last deep pass
    Ticks lastDeepPass_ = 0;
    Ticks rest_ = 0;
    bool barcodeLike_ = false;
};

}  // namespace lumenfold

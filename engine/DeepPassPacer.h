#pragma once

#include <opencv2/core/mat.hpp>

#include "base/DecodedFrame.h"
#include "base/Ticks.h"

namespace lumenfold {

/// When a frame earns the cascade's work, so that a bench with nothing to read costs little
/// while a parcel is read as fast as ever: the quick look (the first pass) and the deep work
/// (everything after it) are each spaced out on a scene that has not changed since they last
/// ran and found nothing.
namespace pacing {

/// The scene copy: the whole frame averaged over cells this many pixels wide (square cells).
inline constexpr int kSceneCellPixels = 30;
/// The copy reads every this many pixels of every this many rows.
inline constexpr int kSceneSampleStep = 3;
/// A cell has changed when its brightness moved by more than this many grey levels, once the
/// light's overall change is taken out.
inline constexpr float kCellLevels = 6.0f;
/// The scene has changed when at least this many cells have.
inline constexpr int kChangedCells = 3;
/// The first rest of the deep work on an unchanged scene; every rest after it is twice as long,
/// up to kMaxRest.
inline constexpr Ticks kFirstRest = millisecondsToTicks(125);
inline constexpr Ticks kMaxRest = millisecondsToTicks(10000);
/// The same for the quick look, with a short cap: it is what reads a parcel put on the bench.
inline constexpr Ticks kFirstQuickRest = millisecondsToTicks(100);
inline constexpr Ticks kMaxQuickRest = millisecondsToTicks(500);
/// A finder's candidate counts as barcode-like from this many stripe transitions on.
inline constexpr int kBarcodeTransitions = 8;

}  // namespace pacing

/// The small grey copy of a frame that scene changes are measured on: the mean of each cell of
/// pacing::kSceneCellPixels (sampled every pacing::kSceneSampleStep pixels and rows), as
/// 32-bit floats. Empty for a frame without pixels.
cv::Mat sceneCopy(const DecodedFrame& frame);

/// How many cells of now moved by more than pacing::kCellLevels from reference, after
/// reference is scaled by the ratio of the two copies' mean brightness (a light that grows
/// or dims evenly changes no cell). Copies of different sizes differ everywhere.
int changedCells(const cv::Mat& reference, const cv::Mat& now);

/// Decides, frame by frame, whether the quick look and the deep work run.
///
/// The deep work. A frame earns it when
///  - no deep pass ran yet in this scan, or
///  - the quick look read the last frame, or the last deep pass read or saw something
///    barcode-like (stripes in the centre, or a finder's candidate that crosses at least
///    pacing::kBarcodeTransitions stripes): a hard waybill held still keeps its deep passes, or
///  - the scene changed since the last deep pass (changedCells reaches pacing::kChangedCells):
///    a parcel arriving, a hand, a label slowly turned into view, or
///  - the scene is unchanged and without anything barcode-like, but its rest is over: the rests
///    grow 125, 250, 500 ms, 1, 2, 4, 8 s, then one deep pass every 10 s; a change or anything
///    barcode-like resets them at once, so the next unchanged frame after that gets one too.
/// A deep pass on a frame unchanged since a deep pass that found nothing cannot find anything
/// new, so the rests may grow long: the change is measured against the last deep pass's frame,
/// not the previous frame, so a slow change adds up until it counts and earns one.
///
/// The quick look. A frame that earns the deep work gets it too (it is the cascade's first
/// pass); any other frame earns it when the scene changed since the last quick look (against
/// that look's frame), when the last look or deep pass read or saw something barcode-like, or
/// when its own rest is over: 100, 200, 400 ms, then two a second. A parcel put on the bench
/// changes the scene, so its frames get the quick look every one as before; only a scene the
/// quick look has already seen empty waits, and never longer than half a second.
///
/// Measured on the generated 1080p30 H.264 benches (grain, light drifting by 6 %): between
/// frames up to several seconds apart no 30 px cell (the mean of all its pixels) moved by more
/// than 1.7 grey levels once the overall brightness was taken out; the sampled copy averages a
/// ninth of them, which at most triples the grain's part of that. 6 levels leave a wide margin for
/// noise, while a parcel or a hand moves dozens of cells by tens of levels; three cells (about 90 x
/// 30 px) are less than any waybill at a readable size, and more than one odd cell of a compression
/// glitch. The finders' candidates on that bench cross 0 to 6 stripes (edges of the tape, of
/// boxes); candidates on waybills cross 9 to 26. At 1080p one deep pass costs about 0.64
/// CPU-seconds, the scene copy 0.5 ms (pacer_bench; 2.3 ms when it reads every pixel) and the
/// change measure 3 us: with a deep pass every 10 s (0.06 core) and two quick looks a second, the
/// engine's share of an empty bench is small beside the capture's decoding and conversion.
///
/// Not thread-safe: it lives in the cascade on the engine thread.
class DeepPassPacer {
  public:
    /// Whether the frame whose scene copy is scene, seen at now, gets the deep work.
    bool earnsDeepPass(const cv::Mat& scene, Ticks now) const;
    /// Whether a frame that does not get the deep work gets the quick look.
    bool earnsQuickLook(const cv::Mat& scene, Ticks now) const;
    /// The deep work ran on that frame (after its quick look); barcodeLike says whether it
    /// read or saw something barcode-like.
    void deepPassRan(cv::Mat scene, Ticks now, bool barcodeLike);
    /// The quick look ran on that frame alone and read nothing.
    void quickLookRan(cv::Mat scene, Ticks now);
    /// The quick look read the frame: the next frame gets the quick look, and a deep pass if
    /// it cannot read it.
    void readQuickly();
    /// A new scan: the next frame gets a deep pass.
    void reset();

    /// The rest the next unchanged frame must wait for, counted from the last deep pass.
    Ticks rest() const { return rest_; }
    /// The rest of the quick look, counted from the last quick look.
    Ticks quickRest() const { return quickRest_; }

  private:
    static bool changed(const cv::Mat& reference, const cv::Mat& scene);

    cv::Mat reference_;  // the scene copy of the last deep pass
    Ticks lastDeepPass_ = 0;
    Ticks rest_ = 0;
    cv::Mat quickReference_;  // the scene copy of the last quick look
    Ticks lastQuickLook_ = 0;
    Ticks quickRest_ = 0;
    bool barcodeLike_ = false;
};

}  // namespace lumenfold

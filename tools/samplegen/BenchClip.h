#pragma once

#include <array>
#include <span>
#include <string_view>

// The bundled bench clip: what it shows and when, and the evidence a replay of it must give.
// The generator draws from this table and the end-to-end tests check against it, so the two
// cannot drift apart.
namespace lumenfold::samplegen {

inline constexpr int kClipWidth = 1280;
inline constexpr int kClipHeight = 720;
inline constexpr int kClipFps = 15;
inline constexpr double kClipSeconds = 27.0;
inline constexpr int kClipFrames = static_cast<int>(kClipSeconds * kClipFps);

/// Settings the clip is made for (written by the generator beside the clip): a short maximum
/// length, so that the first recording has ended before the third showing of parcel A, and the
/// default duplicate interval.
inline constexpr int kMaxRecordingSeconds = 6;
inline constexpr int kDuplicateScanSeconds = 3;

/// One parcel on the bench: its waybill number (what the engine must report), what its symbol
/// encodes, whether the symbol is the JD waybill QR code, and when it is in view (seconds; it
/// slides in during the first half second and out during the last).
struct Showing {
    std::string_view number;
    std::string_view encoded;
    bool qr;
    double enter;
    double leave;
    /// A waybill whose symbol is covered in the middle (tape over it): barcode-like, never
    /// readable. Such a parcel lies still, as one left on the bench does.
    bool unreadable = false;
};

inline constexpr std::string_view kParcelA = "SF1408271593620";
inline constexpr std::string_view kParcelB = "YT7310582946157";
inline constexpr std::string_view kParcelC = "JD0078213465190";

/// A three times: a gap of 1.5 s (under the duplicate interval: no new file), then 3.5 s
/// (over it, and the first recording has ended: a new file); then B; then C with only the
/// JD QR code. Gaps without any waybill in between and at both ends.
inline constexpr std::array<Showing, 5> kShowings{{
    {kParcelA, kParcelA, false, 1.5, 5.0},
    {kParcelA, kParcelA, false, 6.5, 8.5},
    {kParcelA, kParcelA, false, 12.0, 14.0},
    {kParcelB, kParcelB, false, 15.0, 18.0},
    {kParcelC, "JD0078213465190-1-1-", true, 19.5, 22.5},
}};

/// Expected evidence: a read (and a video) for the showings marked here, in order; the second
/// showing of A is a repeat within the duplicate interval and gives nothing.
inline constexpr std::array<bool, 5> kShowingGivesEvidence{true, false, true, true, true};

/// Videos per parcel: A 2, B 1, C 1.
inline constexpr int kExpectedVideos = 4;

/// A clip as the generator draws it: its showings in order, its length and the settings it is
/// made for; the picture is drawn at kClipWidth x kClipHeight and stored at its own size and
/// rate (MJPEG like a camera's, or H.264 like a recorded file).
struct ClipSpec {
    std::span<const Showing> showings;
    double seconds;
    int maxRecordingSeconds;
    int duplicateScanSeconds;
    int width = kClipWidth;
    int height = kClipHeight;
    int fps = kClipFps;
    bool h264 = false;
    /// The bench light's slow drift: brightness swings by this share over
    /// kLightDriftSeconds (0: steady light).
    double lightDrift = 0.0;
};

inline constexpr double kLightDriftSeconds = 40.0;

inline constexpr ClipSpec kBenchClip{kShowings, kClipSeconds, kMaxRecordingSeconds,
                                     kDuplicateScanSeconds};

inline constexpr std::string_view kParcelD = "ZT6402917358264";

/// Parcels swapped at once, the way a busy bench goes: each of A, B and C stays in view longer
/// than the recording limit (so every recording ends at its limit with its parcel still in
/// view, and the next parcel arrives into a window opened by a re-read), and D only two
/// seconds, less than the photo delay. Every parcel must get exactly one video (one photo in
/// photo mode), and each photo must show its own label.
inline constexpr std::array<Showing, 4> kBackToBackShowings{{
    {kParcelA, kParcelA, false, 0.5, 8.5},
    {kParcelB, kParcelB, false, 8.5, 16.5},
    {kParcelD, kParcelD, false, 16.5, 18.5},
    {kParcelC, "JD0078213465190-1-1-", true, 18.5, 26.5},
}};
inline constexpr ClipSpec kBackToBackClip{kBackToBackShowings, 27.5, 5, kDuplicateScanSeconds};

/// For measuring the recorder at a camera's size and rate: 1080p30 H.264, two parcels swapped at
/// once, each in view longer than its 60 s video.
inline constexpr std::array<Showing, 2> kLongShowings{{
    {kParcelA, kParcelA, false, 0.5, 66.0},
    {kParcelB, kParcelB, false, 66.0, 131.5},
}};
inline constexpr ClipSpec kLongClip{kLongShowings, 132.0, 60, kDuplicateScanSeconds,
                                    1920,          1080,  30, true};

/// For measuring what a quiet bench costs: a minute of 1080p30 H.264 with sensor grain and a
/// slowly drifting light, and nothing to read.
inline constexpr ClipSpec kEmptyBenchClip{{}, 60.0, 60,  kDuplicateScanSeconds, 1920, 1080,
                                          30, true, 0.06};

/// The same minute with a parcel whose waybill cannot be read lying still in view.
inline constexpr std::array<Showing, 1> kUnreadableShowings{{
    {kParcelB, kParcelB, false, 0.0, 61.0, true},
}};
inline constexpr ClipSpec kUnreadableClip{
    kUnreadableShowings, 60.0, 60, kDuplicateScanSeconds, 1920, 1080, 30, true, 0.06};

}  // namespace lumenfold::samplegen

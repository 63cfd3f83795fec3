#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/Status.h"
#include "base/Ticks.h"

// The encoder and muxer under the MP4 writer: one H.264 stream from NV12 frames, optionally one
// AAC stream from microphone PCM, in an MP4 file that survives a killed process up to its last
// fragment; and the copy that turns such a file into a regular MP4 with its index in front.
// platform/linux implements both with FFmpeg; tests replace them.
namespace lumenfold {

/// The H.264 stream of a recording: progressive, square pixels.
struct VideoStreamFormat {
    std::uint32_t width = 0;      ///< even, at least 2
    std::uint32_t height = 0;     ///< even, at least 2
    std::uint32_t frameRate = 0;  ///< whole frames per second
    std::uint32_t bitRate = 0;    ///< average bits per second
};

/// The AAC stream: mono, 48 kHz, 12,000 bytes per second, fed with signed 16-bit samples.
inline constexpr std::uint32_t kAudioSampleRate = 48'000;
inline constexpr std::uint32_t kAudioBitRate = 96'000;

/// A sink refused a sample because its file writes lag too far behind the encoder (the disk
/// is too slow); what was handed over before still reaches the file, and the sink can still
/// be finished. HRESULT_FROM_WIN32(ERROR_DISK_OPERATION_FAILED).
inline constexpr StatusCode kStatusWriteQueueFull = static_cast<StatusCode>(0x80070467u);

/// File-level metadata.
struct Mp4Tags {
    std::string title;                                   ///< the tracking number
    std::chrono::system_clock::time_point creationTime;  ///< when the recording started
};

/// One MP4 file being written, in the order create, add streams, beginWriting, write...,
/// finish. Every call returns a status; the first failure ends the file, except
/// kStatusWriteQueueFull, after which finish still completes the file with what it holds.
/// A sink may write the file on a thread of its own, so a failure of the disk can surface at
/// a later call than the one whose samples failed. Destroying a sink that was not finished
/// closes the file as it is (what was written before stays readable).
class Mp4Sink {
  public:
    virtual ~Mp4Sink() = default;

    /// Creates (or truncates) the file at path. The new name reaches the disk with the header.
    virtual StatusCode create(const std::filesystem::path& path, const Mp4Tags& tags) = 0;

    /// Adds the H.264 stream and starts its encoder.
    virtual StatusCode addVideoStream(const VideoStreamFormat& format) = 0;

    /// Adds the AAC stream and starts its encoder.
    virtual StatusCode addAudioStream() = 0;

    /// Writes the file header; samples may follow.
    virtual StatusCode beginWriting() = 0;

    /// Where the caller may build the next picture (packed NV12 of the video format's size):
    /// writeVideo given this buffer takes it over without a copy. Null when the sink has none
    /// to give, and the caller uses a buffer of its own. Valid until the next writeVideo.
    virtual std::uint8_t* pictureBuffer() { return nullptr; }

    /// Encodes one packed NV12 frame of the video format's size. time (from 0, strictly rising)
    /// and duration in 100 ns ticks.
    virtual StatusCode writeVideo(const std::uint8_t* nv12, Ticks time, Ticks duration) = 0;

    /// Encodes mono 48 kHz samples that start at time (100 ns ticks from the first video frame).
    virtual StatusCode writeAudio(std::span<const std::int16_t> samples, Ticks time,
                                  Ticks duration) = 0;

    /// Waits until everything encoded so far has been handed to the file (a fragment still
    /// being gathered stays in memory); the first failure of the file, if any.
    virtual StatusCode waitForWrites() = 0;

    /// Drains the encoders, completes the file and closes it.
    virtual StatusCode finish() = 0;
};

/// Makes sinks and copies finished files into their final form.
class Mp4Backend {
  public:
    virtual ~Mp4Backend() = default;

    /// A fresh sink for one recording.
    virtual std::unique_ptr<Mp4Sink> createSink() = 0;

    /// Copies the streams of a finished sink's file, without re-encoding, into a new regular
    /// MP4 at `to` (which must not exist) with the index in front and the given tags. A file
    /// left at `to` after a failure is the caller's to remove.
    virtual StatusCode copyToFastStart(const std::filesystem::path& from,
                                       const std::filesystem::path& to, const Mp4Tags& tags) = 0;
};

}  // namespace lumenfold

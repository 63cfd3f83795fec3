#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "evidence/LocalTime.h"
#include "record/AudioCaptureDevice.h"
#include "record/FrameToNv12.h"
#include "record/MicrophoneCapture.h"
#include "record/Mp4Sink.h"
#include "record/RecordingWriter.h"

namespace lumenfold {

/// Burns the watermark into a packed NV12 frame (stride = width) with the tracking number, in
/// red or white. May throw; the recorder turns that into its own text.
using FrameOverlay =
    std::function<void(std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
                       const std::string& trackingNumber, bool red)>;

/// Makes the default audio input of one recording.
using AudioDeviceFactory = std::function<std::unique_ptr<AudioCaptureDevice>()>;

/// What an Mp4Writer is built from.
struct Mp4WriterEnvironment {
    std::shared_ptr<Mp4Backend> backend;      ///< encoder, muxer and final copy
    AudioDeviceFactory makeMicrophone;        ///< empty: recordings with sound fail to open
    FrameOverlay overlay;                     ///< the watermark; empty: watermarked frames fail
    TickClock clock = nowTicks;               ///< the recording clock (nowTicks units)
    WallClock wallClock = systemWallClock();  ///< file names and the creation time
};

/// One evidence video: turns camera frames into NV12 encoder input (size, maps, label zoom,
/// mirror, flip, watermark, pacing, sample times), writes them with optional microphone sound
/// into a temporary file in tmp/ that survives a killed process up to its last fragment, and
/// finalises it into a regular MP4 at its place in the videos tree, never replacing a finished
/// file. Used by one thread at a time: the recorder thread up to endCapture, then the finisher.
class Mp4Writer final : public RecordingWriter {
  public:
    explicit Mp4Writer(Mp4WriterEnvironment environment);
    ~Mp4Writer() override;
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    bool open(const RecordingRequest& request, std::string& error) override;
    bool writeFrame(const FramePtr& frame, std::string& error) override;
    bool hasMicrophone() const override { return microphone_ != nullptr; }
    StatusCode pumpAudio() override;
    void endCapture() override;
    FinaliseResult finalise(const RecordingRequest& actual) override;
    void setTrackingNumber(const std::string& trackingNumber) override;
    std::uint64_t framesWritten() const override { return framesWritten_; }
    Ticks startTicks() const override { return startTicks_; }
    Ticks deadlineTicks() const override { return deadlineTicks_; }

    /// The temporary file once open got that far, else empty.
    const std::filesystem::path& temporaryPath() const { return temporaryPath_; }

    /// Encoded frame size, zero before open.
    OutputSize outputSize() const { return output_; }

    /// Waits until every frame and sound written so far has been handed to the file (see
    /// Mp4Sink::waitForWrites); kStatusOk before open.
    StatusCode waitForWrites();

  private:
    FinaliseResult moveIntoPlace(const RecordingRequest& actual, std::string warning);

    Mp4WriterEnvironment environment_;
    std::unique_ptr<Mp4Sink> sink_;
    std::unique_ptr<MicrophoneCapture> microphone_;
    std::filesystem::path temporaryPath_;
    Mp4Tags tags_;
    std::uint32_t frameWidth_ = 0;
    std::uint32_t frameHeight_ = 0;
    OutputSize output_;
    std::uint32_t frameRate_ = 0;
    Ticks frameDuration_ = 0;
    Ticks firstFrameTicks_ = 0;  ///< arrival of the first written frame: time zero of the file
    Ticks nextDueTicks_ = 0;     ///< pacing: when the next frame is due (after the first frame)
    Ticks lastSampleTime_ = -1;  ///< sample time of the last written frame
    std::uint64_t framesWritten_ = 0;
    Ticks startTicks_ = 0;
    Ticks deadlineTicks_ = 0;
    std::string trackingNumber_;
    bool watermarkOn_ = false;
    bool watermarkRed_ = false;
    IndexMaps maps_;
    IndexMaps zoomMaps_;   ///< empty when zoom is off
    Ticks zoomTicks_ = 0;  ///< zoom duration; 0 when zoom is off
    std::vector<std::uint8_t> nv12_;
    std::string audioWarning_;  ///< the audio tail's failure, given with finalise
};

}  // namespace lumenfold

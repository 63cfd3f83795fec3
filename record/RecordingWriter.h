#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/DecodedFrame.h"
#include "base/Status.h"
#include "base/Ticks.h"
#include "record/RecordingRequest.h"

namespace lumenfold {

/// Outcome of finalising one evidence video.
struct FinaliseResult {
    bool ok = false;        ///< the video was finished and moved into the evidence tree
    std::string savedPath;  ///< final path when ok, else empty
    std::string text;       ///< a warning when ok (usually empty), the error text when not
};

/// One open evidence video as the recorder drives it: open, write frames, pump audio, end the
/// capture, finalise, destroy. The recorder thread makes every call up to endCapture; the
/// writer then moves to the finisher thread, which finalises and destroys it while the
/// recorder thread goes on with the next recording. The MP4 writer implements it; controller
/// tests use a fake.
class RecordingWriter {
  public:
    virtual ~RecordingWriter() = default;

    /// Opens the temporary file for the request. False with the user-facing error text on
    /// failure; the half-opened writer is then destroyed by the caller.
    virtual bool open(const RecordingRequest& request, std::string& error) = 0;

    /// Renames the open recording: later frames carry this number in their watermark. Used
    /// when the number changed while the file was being opened (the final name comes from
    /// the request given to finalise).
    virtual void setTrackingNumber(const std::string& trackingNumber) = 0;

    /// Writes (or skips, by pacing or time) one camera frame. False with the error text when a
    /// frame could not be prepared or written. May throw when the watermark cannot be drawn.
    virtual bool writeFrame(const FramePtr& frame, std::string& error) = 0;

    /// Whether a microphone is attached (audio is pumped between frames).
    virtual bool hasMicrophone() const = 0;

    /// Moves captured microphone audio into the file (non-final: up to the deadline); a
    /// failure code when the microphone stopped delivering or failed.
    virtual StatusCode pumpAudio() = 0;

    /// Ends the recording's input now: takes the microphone's last sound (up to now or the
    /// deadline) and releases the device, so that the next recording can open it. Called once,
    /// on the recorder thread, before the writer is finalised; a failure becomes the warning of
    /// finalise. A writer without input of its own needs nothing here.
    virtual void endCapture() {}

    /// Finishes the file and moves it to its place under the actual request's data directory
    /// and tracking number. Called once per opened writer, also when nothing was written; ends
    /// the capture first when endCapture was not called.
    virtual FinaliseResult finalise(const RecordingRequest& actual) = 0;

    /// Frames encoded so far.
    virtual std::uint64_t framesWritten() const = 0;

    /// The request's start and deadline ticks once open, 0 before.
    virtual Ticks startTicks() const = 0;
    virtual Ticks deadlineTicks() const = 0;
};

/// Makes a fresh, unopened writer for each recording.
using RecordingWriterFactory = std::function<std::unique_ptr<RecordingWriter>()>;

}  // namespace lumenfold

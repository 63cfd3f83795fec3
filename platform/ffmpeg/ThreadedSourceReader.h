#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "capture/MediaServices.h"
#include "platform/ffmpeg/RequestSlot.h"

namespace lumenfold {

/// What the Linux camera readers (the V4L2 device and the file camera) share: the session's
/// one outstanding request, a named thread of the reader's own that serves it, the start on
/// the first readSample, and the two ways a stream ends for the callback.
///
/// Threads: readSample, flush and setTypeBeforeStart run on the session's threads, serve()
/// and every callback on the reader's thread. The start lock guards whatever a subclass sets
/// up before streaming (its current type, its buffers); once the thread runs, that is only
/// read, by the thread.
class ThreadedSourceReader : public SourceReader {
  public:
    /// Stops the thread as a safety net; a subclass stops it first (stopThread).
    ~ThreadedSourceReader() override;

    ThreadedSourceReader(const ThreadedSourceReader&) = delete;
    ThreadedSourceReader& operator=(const ThreadedSourceReader&) = delete;

    /// The first call starts streaming (a current type is needed) and the thread; every call
    /// then marks one request outstanding. A reader that failed or ended answers with that.
    StatusCode readSample() final;

    /// Drops the outstanding request; a sample in hand waits for the next one.
    void flush() final { slot_.flush(); }

  protected:
    /// threadName: at most 15 characters (the kernel's limit).
    ThreadedSourceReader(std::shared_ptr<SourceReaderCallback> callback, const char* threadName);

    /// Whether the reader has a callback; one without can only be asked for its types.
    bool hasCallback() const { return callback_ != nullptr; }

    /// Stops the thread and waits for it. A subclass's destructor calls this first, while
    /// everything the thread uses still exists.
    void stopThread();

    /// Runs configure (which sets the current type) under the start lock: refused with EBUSY
    /// under `step` once streaming has started. A success lets readSample start.
    MediaStatus setTypeBeforeStart(const char* step, const std::function<MediaStatus()>& configure);

    /// Serves the outstanding request, on the reader's thread: delivers a sample, or finds
    /// none yet (true: asked again while the request stands), or ends the stream with
    /// failWith or endOfStream (false: the thread ends).
    virtual bool serve() = 0;

    /// Prepares streaming on the first readSample's thread, under the start lock, before the
    /// reader's thread starts; a failure is readSample's answer and nothing starts.
    virtual StatusCode startStreaming() { return kStatusOk; }

    /// Wakes serve() out of a wait of its own when the reader stops.
    virtual void wakeForStop() {}

    /// Hands one sample to the callback if the request still stands (false: it was flushed
    /// meanwhile, or the reader stops).
    bool deliver(const SampleView& sample);

    /// Ends with a failing status: the callback gets it, and so does every later readSample.
    void failWith(StatusCode status);

    /// Ends the stream: the callback gets the end-of-stream flag, every later readSample
    /// kStatusEndOfStream.
    void endOfStream();

    /// Signalled when the reader stops, for waits of serve() that are not on the request.
    std::stop_token stopToken() const { return slot_.stopToken(); }

  private:
    void run();

    std::shared_ptr<SourceReaderCallback> callback_;
    const char* threadName_;

    std::mutex startMutex_;
    bool hasCurrent_ = false;  // guarded by startMutex_
    bool started_ = false;     // guarded by startMutex_

    RequestSlot slot_;
    std::atomic<StatusCode> failed_{kStatusOk};
    std::thread thread_;
};

}  // namespace lumenfold

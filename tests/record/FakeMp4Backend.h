/*
 * Stands in for the MP4 writer's media layer. A test keeps a shared FakeMedia, sets the results it
 * wants in it and hands it to the backend, which passes it on to each sink it creates. Sinks and
 * backend log their calls and arguments there, so the test can still inspect them after the sinks
 * are gone. Small placeholder files are really written, which lets code that renames, copies or
 * deletes them run against the file system.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/Mp4Sink.h"

// An Mp4Backend that writes plain files and records what the writer asked of it; each step
// can be made to fail.
namespace lumenfold::test {

struct VideoWrite {
    Ticks time = 0;
    Ticks duration = 0;
    std::vector<std::uint8_t> nv12;  ///< the frame as handed over
};

struct AudioWrite {
    std::vector<std::int16_t> samples;
    Ticks time = 0;
    Ticks duration = 0;
};

/// Shared by the backend and its sinks: results to return and what happened.
struct FakeMedia {
    StatusCode createResult = kStatusOk;
    StatusCode videoStreamResult = kStatusOk;
    StatusCode audioStreamResult = kStatusOk;
    StatusCode beginResult = kStatusOk;
    StatusCode writeVideoResult = kStatusOk;
    StatusCode writeAudioResult = kStatusOk;
    StatusCode finishResult = kStatusOk;
    StatusCode copyResult = kStatusOk;
    std::size_t finishedFileBytes = 5000;  ///< size of the file a successful finish leaves
    /// Runs after a successful copy, with the copy's path (to stage races).
    std::function<void(const std::filesystem::path&)> afterCopy;

    // Steps in call order, from creation to release, including the backend's copy. Sample writes
    // are not logged here; they go to video and audio.
    std::vector<std::string> calls;
    VideoStreamFormat videoFormat;
    Mp4Tags createTags;
    Mp4Tags copyTags;
    std::vector<VideoWrite> video;
    std::vector<AudioWrite> audio;
    // Raised by the sink's constructor and lowered by its destructor, so 0 means each created sink
    // has been released.
    int sinksAlive = 0;
};

class FakeSink final : public Mp4Sink {
  public:
    explicit FakeSink(std::shared_ptr<FakeMedia> media) : media_(std::move(media)) {
        ++media_->sinksAlive;
    }
    ~FakeSink() override {
        // Logging the release lets a test check that the sink was let go before a later step such
        // as the copy.
        media_->calls.push_back("release");
        --media_->sinksAlive;
    }

    StatusCode create(const std::filesystem::path& path, const Mp4Tags& tags) override {
        media_->calls.push_back("create");
        // The call and its tags are recorded even when the step is set to fail; only the file is
        // then not created.
        media_->createTags = tags;
        path_ = path;
        if (isFailure(media_->createResult)) {
            return media_->createResult;
        }
        std::ofstream(path, std::ios::binary) << "header";
        return kStatusOk;
    }
    StatusCode addVideoStream(const VideoStreamFormat& format) override {
        media_->calls.push_back("video");
        media_->videoFormat = format;
        return media_->videoStreamResult;
    }
    StatusCode addAudioStream() override {
        media_->calls.push_back("audio");
        return media_->audioStreamResult;
    }
    StatusCode beginWriting() override {
        media_->calls.push_back("begin");
        return media_->beginResult;
    }
    // A video stream must have been added first, because the frame's length comes from the stored
    // format. A write set to fail leaves no entry in video.
    StatusCode writeVideo(const std::uint8_t* nv12, Ticks time, Ticks duration) override {
        if (isFailure(media_->writeVideoResult)) {
            return media_->writeVideoResult;
        }
        // NV12 has one luma byte per pixel and half as many chroma bytes: a 4 x 2 frame takes 4 *
        // 2 * 3 / 2 = 12 bytes.
        const std::size_t bytes =
            std::size_t{media_->videoFormat.width} * media_->videoFormat.height * 3 / 2;
        media_->video.push_back({time, duration, std::vector<std::uint8_t>(nv12, nv12 + bytes)});
        return kStatusOk;
    }
    StatusCode writeAudio(std::span<const std::int16_t> samples, Ticks time,
                          Ticks duration) override {
        if (isFailure(media_->writeAudioResult)) {
            return media_->writeAudioResult;
        }
        // The span does not own its samples, so they are copied for inspection after the call.
        media_->audio.push_back({{samples.begin(), samples.end()}, time, duration});
        return kStatusOk;
    }
    // Writes complete before they return, so there is nothing to wait for.
    StatusCode waitForWrites() override { return kStatusOk; }
    StatusCode finish() override {
        media_->calls.push_back("finish");
        if (isFailure(media_->finishResult)) {
            return media_->finishResult;
        }
        // Opening the file truncates it, so the filler replaces "header". A failed finish returns
        // earlier and leaves the file as create wrote it.
        std::ofstream(path_, std::ios::binary) << std::string(media_->finishedFileBytes, 'v');
        return kStatusOk;
    }

  private:
    std::shared_ptr<FakeMedia> media_;
    std::filesystem::path path_;
};

class FakeMp4Backend final : public Mp4Backend {
  public:
    explicit FakeMp4Backend(std::shared_ptr<FakeMedia> media) : media_(std::move(media)) {}

    std::unique_ptr<Mp4Sink> createSink() override { return std::make_unique<FakeSink>(media_); }

    StatusCode copyToFastStart(const std::filesystem::path& from, const std::filesystem::path& to,
                               const Mp4Tags& tags) override {
        media_->calls.push_back("copy");
        media_->copyTags = tags;
        // Checked before copyResult, so an existing target gives EEXIST and keeps its content even
        // when the copy is set to fail.
        if (std::filesystem::exists(to)) {
            return statusFromErrno(EEXIST);
        }
        if (isFailure(media_->copyResult)) {
            std::ofstream(to, std::ios::binary) << "partial";  // as a full disk leaves it
            return media_->copyResult;
        }
        std::filesystem::copy_file(from, to);
        // Runs before success is reported, so a test can change the files between the copy and the
        // caller's next step.
        if (media_->afterCopy) {
            media_->afterCopy(to);
        }
        return kStatusOk;
    }

  private:
    std::shared_ptr<FakeMedia> media_;
};

}  // namespace lumenfold::test

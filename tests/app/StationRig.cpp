/*
 * Replaces the hardware around the recording station: a thread plays the camera by delivering
 * drawn pictures, and a writer leaves a short text file where a video would go. rigServices joins
 * both to the product's scanners, the JPEG decoders and the PNG encoder, so a tracking number
 * given to show() has to be read from the picture. Frames pass from show() through a mutex-guarded
 * pointer to run(), which hands them to the scripted directory. The camera must outlive the
 * services built on it.
 */
#include "tests/app/StationRig.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <utility>

#include <cerrno>

#include "app/ProductScanner.h"
#include "base/Status.h"
#include "capture/VideoMode.h"
#include "evidence/StoreLayout.h"
#include "platform/linux/LibpngEncoder.h"
#include "platform/linux/TurboJpegDecoder.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold::app::rig {

namespace {

using namespace std::chrono_literals;

// Draws the symbol in the middle of a light grey canvas, or leaves the canvas blank for an empty
// number. Each grey value is then spread over four bytes: a background pixel of 225 becomes 225,
// 225, 225, 255.
std::vector<std::uint8_t> rgb32Sample(const std::string& trackingNumber) {
    cv::Mat grey = fixtures::blankCanvas(
        cv::Size(static_cast<int>(kRigWidth), static_cast<int>(kRigHeight)), 225);
    if (!trackingNumber.empty()) {
        const cv::Mat symbol =
            fixtures::renderSymbol(fixtures::Symbology::Code128, trackingNumber, {3, 140, 10});
        fixtures::placeSymbol(grey, symbol, cv::Point2f(kRigWidth / 2.0F, kRigHeight / 2.0F));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(kRigWidth) * kRigHeight * 4);
    for (int y = 0; y < grey.rows; ++y) {
        const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x) {
            bytes.insert(bytes.end(), {row[x], row[x], row[x], 255});
        }
    }
    return bytes;
}

// Counts frames instead of encoding them. Start, deadline and count belong to one writer, while
// the log is shared with the test and is touched only under its mutex.
class FakeWriter final : public RecordingWriter {
  public:
    explicit FakeWriter(std::shared_ptr<WriterLog> log) : log_(std::move(log)) {}

    bool open(const RecordingRequest& request, std::string& /*error*/) override {
        start_ = request.startTicks;
        deadline_ = request.deadlineTicks;
        std::lock_guard lock(log_->mutex);
        log_->opened.push_back(request.trackingNumber);
        return true;
    }
    void setTrackingNumber(const std::string& /*trackingNumber*/) override {}
    bool writeFrame(const FramePtr& /*frame*/, std::string& /*error*/) override {
        ++frames_;
        return true;
    }
    bool hasMicrophone() const override { return false; }
    StatusCode pumpAudio() override { return kStatusOk; }
    FinaliseResult finalise(const RecordingRequest& actual) override {
        // The path comes from the request given at the end, not the one given to open(), so the
        // final tracking number decides where the file goes. An empty path is reported as a
        // failure and not logged.
        const std::filesystem::path path =
            finalVideoPath(actual.dataDirectory, actual.trackingNumber);
        if (path.empty()) {
            return {false, {}, "no place for the video"};
        }
        // The temporary stream closes at the end of this statement, so the file is written out
        // before its path appears in the log.
        std::ofstream(path) << "fake video of " << frames_ << " frames\n";
        std::lock_guard lock(log_->mutex);
        log_->saved.push_back(path);
        return {true, path.string(), {}};
    }
    std::uint64_t framesWritten() const override { return frames_; }
    Ticks startTicks() const override { return start_; }
    Ticks deadlineTicks() const override { return deadline_; }

  private:
    std::shared_ptr<WriterLog> log_;
    std::uint64_t frames_ = 0;
    Ticks start_ = 0;
    Ticks deadline_ = 0;
};

// The bench camera's directory, lent to a window that may go first.
class BorrowedDirectory final : public CameraDirectory {
  public:
    explicit BorrowedDirectory(CameraDirectory& directory) : directory_(directory) {}
    MediaStatus listDevices(std::vector<DeviceEntry>& devices) override {
        return directory_.listDevices(devices);
    }
    MediaStatus openSource(const std::string& symbolicLink,
                           std::unique_ptr<MediaSource>& source) override {
        return directory_.openSource(symbolicLink, source);
    }

  private:
    // Not owned: destroying this wrapper along with the services leaves the bench camera's
    // directory intact for the next run.
    CameraDirectory& directory_;
};

}  // namespace

BenchCamera::BenchCamera(bool connected)
    : directory_(std::make_unique<lumenfold::test::ScriptedCameraDirectory>()) {
    if (connected) {
        directory_->devices.push_back(
            {"Bench camera",
             "usb-bench-camera",
             {lumenfold::test::videoType(kSubtypeRgb32, kRigWidth, kRigHeight, 20)}});
    }
    // A blank picture must be in place before the thread starts, because run() dereferences the
    // sample without a null check.
    show({});
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

BenchCamera::~BenchCamera() {
    thread_.request_stop();
    // Joined here in the body, so the thread has ended before any member it uses is destroyed.
    thread_.join();
}

void BenchCamera::show(const std::string& trackingNumber) {
    // Drawn before the lock is taken, so the camera thread is not held up. A new buffer replaces
    // the old one, and a delivery under way keeps its own.
    auto sample = std::make_shared<const std::vector<std::uint8_t>>(rgb32Sample(trackingNumber));
    std::lock_guard lock(mutex_);
    sample_ = std::move(sample);
}

void BenchCamera::unplug() {
    unplugged_ = true;
}

void BenchCamera::run(std::stop_token stop) {
    std::uint64_t timestamp = 0;
    while (!stop.stop_requested()) {
        // Checked once a round, so a delivery already begun finishes first; after that there are
        // only ENODEV failures.
        if (unplugged_) {
            directory_->deliverFailure(statusFromErrno(ENODEV), 20ms);
            continue;
        }
        std::shared_ptr<const std::vector<std::uint8_t>> sample;
        {
            // Only the pointer is copied under the lock, so show() need not wait for a delivery.
            std::lock_guard lock(mutex_);
            sample = sample_;
        }
        // About 20 frames a second; without an open camera deliver waits for a request.
        timestamp += 500'000;
        // The timestamp also advances in rounds that deliver nothing: after two such rounds the
        // third carries 1,500,000. It can leave gaps but does not run backwards.
        if (directory_->deliver(*sample, timestamp, 20ms)) {
            std::this_thread::sleep_for(50ms);
        }
    }
}

RecordingWriterFactory fakeWriters(std::shared_ptr<WriterLog> log) {
    // Each call makes a new writer, and all of them report to the same log.
    return [log] { return std::make_unique<FakeWriter>(log); };
}

AppServices rigServices(BenchCamera& camera, std::shared_ptr<WriterLog> log,
                        const ShiftedClock& clock) {
    AppServices services;
    services.cameras = std::make_unique<BorrowedDirectory>(camera.directory());
    // A plain pointer to the wrapper owned one line above. It stays valid when the services are
    // moved, since the wrapper itself stays where it is on the heap.
    services.station.cameras = services.cameras.get();
    services.station.jpegDecoders = turboJpegDecoderFactory();
    services.station.scanners = productScanners();
    services.station.writers = fakeWriters(std::move(log));
    services.station.pngEncoders = [] { return makeLibpngEncoder(); };
    services.station.clock = [clock] { return clock.now(); };
    return services;
}

std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // A missing folder counts as holding no files, so callers may ask before anything was
    // recorded.
    if (!std::filesystem::exists(folder, error)) {
        return files;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace lumenfold::app::rig

#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ProductServices.h"
#include "base/Ticks.h"
#include "record/RecordingWriter.h"
#include "tests/capture/ScriptedCameraDirectory.h"

namespace lumenfold::app::rig {

/// Frame size of the scripted camera.
inline constexpr std::uint32_t kRigWidth = 960;
inline constexpr std::uint32_t kRigHeight = 540;

/// A bench camera that shows a rendered waybill (Code 128 of the number, large and upright)
/// as RGB32 samples, from a thread of its own that plays the platform's reader thread.
/// The number can change while it runs, and the camera can be unplugged.
class BenchCamera {
  public:
    /// connected: the directory lists one camera; else none.
    explicit BenchCamera(bool connected = true);
    ~BenchCamera();

    /// The waybill in view from the next sample on; empty: an empty bench.
    void show(const std::string& trackingNumber);
    /// The next request fails as a camera pulled out of its socket (ENODEV), and so does
    /// every later one.
    void unplug();

    /// Must outlive every window that uses it.
    lumenfold::test::ScriptedCameraDirectory& directory() { return *directory_; }

  private:
    void run(std::stop_token stop);

    std::unique_ptr<lumenfold::test::ScriptedCameraDirectory> directory_;
    std::mutex mutex_;
    std::shared_ptr<const std::vector<std::uint8_t>> sample_;
    std::atomic<bool> unplugged_{false};
    std::jthread thread_;
};

/// What the fake writer did, shared with the test.
struct WriterLog {
    std::mutex mutex;
    std::vector<std::string> opened;  ///< tracking numbers in order of opening
    std::vector<std::filesystem::path> saved;
};

/// Evidence videos as small files: open makes nothing, finalise writes a file with the
/// number of frames under videos/DATE/NUMBER/ as the MP4 writer would.
RecordingWriterFactory fakeWriters(std::shared_ptr<WriterLog> log);

/// A clock that runs with the monotonic clock plus an offset the test moves forward.
struct ShiftedClock {
    std::shared_ptr<std::atomic<Ticks>> offset = std::make_shared<std::atomic<Ticks>>(0);
    Ticks now() const { return nowTicks() + offset->load(); }
    void advanceMilliseconds(std::int64_t ms) { offset->fetch_add(millisecondsToTicks(ms)); }
};

/// Services of the whole path: the bench camera (lent), the real TurboJPEG decoder, scan cascade
/// and libpng encoder, the fake writer, the shifted clock.
AppServices rigServices(BenchCamera& camera, std::shared_ptr<WriterLog> log,
                        const ShiftedClock& clock);

/// Regular files below folder, sorted.
std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& folder);

}  // namespace lumenfold::app::rig

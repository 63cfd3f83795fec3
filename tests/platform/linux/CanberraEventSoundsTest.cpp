#include "platform/linux/CanberraEventSounds.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempDirectory.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;

// The bytes ALSA's file plugin wrote once the sound has ended (the file stops growing), or
// what it holds after ten seconds.
std::string writtenSound(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::uintmax_t last = 0;
    int stableRounds = 0;
    while (std::chrono::steady_clock::now() < deadline && stableRounds < 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        stableRounds = !error && size > 0 && size == last ? stableRounds + 1 : 0;
        last = error ? 0 : size;
    }
    return fs::exists(file) ? test::readFile(file) : std::string();
}

// libcanberra with the freedesktop sound theme, on ALSA: the build machines have no sound
// card, so the default PCM is the file plugin over the null device, which keeps what was
// played. ALSA reads its configuration once per process (this test's own executable).
TEST(CanberraEventSounds, ScanAndErrorSoundsPlayAndDiffer) {
    test::TempDirectory temp;
    const fs::path played = temp.path() / "played.raw";
    test::writeFile(temp.path() / "asound.conf",
                    "</usr/share/alsa/alsa.conf>\npcm.!default { type file slave.pcm \"null\" "
                    "file \"" +
                        played.string() + "\" format \"raw\" }\n");
    ::setenv("ALSA_CONFIG_PATH", (temp.path() / "asound.conf").c_str(), 1);
    ::setenv("CANBERRA_DRIVER", "alsa", 1);

    const auto sounds = makeCanberraEventSounds();
    ASSERT_EQ(sounds->play(EventSound::Scan), kStatusOk);
    const std::string scan = writtenSound(played);
    fs::remove(played);
    ASSERT_EQ(sounds->play(EventSound::Error), kStatusOk);
    const std::string error = writtenSound(played);

    EXPECT_GT(scan.size(), 4000u);
    EXPECT_GT(error.size(), 4000u);
    EXPECT_NE(scan, error) << "a packer must hear which one it was";
    EXPECT_NE(scan.find_first_not_of('\0'), std::string::npos) << "silence";
}

}  // namespace
}  // namespace lumenfold

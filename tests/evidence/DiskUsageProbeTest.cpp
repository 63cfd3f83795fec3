#include "evidence/DiskUsage.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

// A measurement that waits until the test lets it finish.
class GatedMeasure {
  public:
    std::optional<int> operator()(const std::string& directory) {
        std::unique_lock lock(mutex_);
        seen_.push_back(directory);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        return directory.empty() ? std::nullopt : std::optional<int>(42);
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return seen_.size() >= count; });
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::string> seen_;
};

std::optional<int> stepUntilShown(DiskUsageProbe& probe, const std::string& directory,
                                  std::optional<std::optional<int>>& shown) {
    while (!probe.idle()) {
        std::this_thread::yield();
    }
    shown = probe.step(directory);
    return shown.value_or(std::nullopt);
}

TEST(DiskUsageProbeTest, OneProbeAtATimeAndTheFiveSecondRule) {
    GatedMeasure gate;
    std::int64_t now = 100;
    DiskUsageProbe probe([&](const std::string& d) { return gate(d); }, [&] { return now; });

    // The first step starts a probe and has nothing to show yet.
    EXPECT_FALSE(probe.step("/data").has_value());
    gate.waitForCalls(1);
    EXPECT_FALSE(probe.idle());
    // While it runs, steps do nothing, even for a new text.
    EXPECT_FALSE(probe.step("/other").has_value());
    EXPECT_EQ(gate.seen().size(), 1u);

    gate.open();
    std::optional<std::optional<int>> shown;
    // The finished probe is shown; the same text within 5 s starts none.
    EXPECT_EQ(stepUntilShown(probe, "/data", shown), 42);
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(probe.idle());
    now += 4999;
    EXPECT_FALSE(probe.step("/data").has_value());
    EXPECT_EQ(gate.seen().size(), 1u);
    // At 5 s it probes again.
    now += 1;
    EXPECT_FALSE(probe.step("/data").has_value());
    gate.waitForCalls(2);
    EXPECT_EQ(stepUntilShown(probe, "/data", shown), 42);

    // A changed text is probed at the next step; an empty one shows "--".
    EXPECT_FALSE(probe.step("").has_value());
    gate.waitForCalls(3);
    EXPECT_EQ(stepUntilShown(probe, "", shown), std::nullopt);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(gate.seen(), (std::vector<std::string>{"/data", "/data", ""}));
}

TEST(DiskUsageProbeTest, DestructionJoinsARunningProbe) {
    GatedMeasure gate;
    {
        DiskUsageProbe probe([&](const std::string& d) { return gate(d); }, [] { return 0; });
        probe.step("/data");
        gate.waitForCalls(1);
        gate.open();
    }
    EXPECT_EQ(gate.seen().size(), 1u);
}

}  // namespace
}  // namespace lumenfold

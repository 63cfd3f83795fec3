/*
 * Measures the idle time of a private X server that gets no input. The server object starts Xvfb
 * and waits for its socket, the query is then made from its display name and asked twice with a
 * pause between. The server is declared before the query and so outlives it.
 */
#include "platform/linux/X11SessionIdle.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace lumenfold {
namespace {

// An X server of its own (Xvfb, which has the screen-saver extension), stopped at the end.
class OwnXServer {
  public:
    explicit OwnXServer(int number) : name_(":" + std::to_string(number)) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        std::string program = "Xvfb";
        std::string noListen = "-nolisten";
        std::string tcp = "tcp";
        char* argv[] = {program.data(), name_.data(), noListen.data(), tcp.data(), nullptr};
        // The child's pid is kept for the destructor. On failure it is set back to 0, which marks
        // that there is nothing to stop.
        if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv, environ) != 0) {
            pid_ = 0;
            return;
        }
        // Waits until the socket appears, at most 200 times 50 ms, about 10 s. Running out of time
        // isn't reported here; the test notices it when no query can be made.
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~OwnXServer() {
        // Passing pid 0 to kill would signal the test's own process group. Waiting for the child
        // afterwards reaps it, so no zombie stays behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    pid_t pid_ = 0;
};

TEST(X11SessionIdle, TheServersIdleTimeGrowsWithoutInput) {
    // Display numbers run from 90 to 149; process 1234 gets 90 + 34, display :124.
    const OwnXServer server(90 + static_cast<int>(::getpid() % 60));
    ASSERT_TRUE(server.started()) << "Xvfb comes with the build environment";
    const SessionIdleQuery idle = makeX11SessionIdle(server.name());
    ASSERT_TRUE(idle) << "no connection to " << server.name();
    const std::optional<std::int64_t> first = idle();
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(*first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::optional<std::int64_t> later = idle();
    ASSERT_TRUE(later.has_value());
    // Nobody touches this server: its idle time only grows (the clock is the server's own).
    EXPECT_GE(*later, *first + 200);
}

TEST(X11SessionIdle, NoServerNoQuery) {
    EXPECT_FALSE(makeX11SessionIdle(":59999"));
}

}  // namespace
}  // namespace lumenfold

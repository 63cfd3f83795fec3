#include "app/SignalRelay.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <utility>

#include <QSocketNotifier>

namespace lumenfold::app {
namespace {

constexpr std::array<int, 3> kRelayedSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end for the handler; -1 while no relay is active.
std::atomic<int> writeEnd{-1};
int readEnd = -1;
std::array<struct sigaction, kRelayedSignals.size()> previousActions{};

void relaySignal(int signal) {
    const int savedErrno = errno;  // the interrupted code may be looking at errno
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a signal that has not been read: nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

SignalRelay::SignalRelay(std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
    if (writeEnd.load() >= 0) {
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    for (std::size_t i = 0; i < kRelayedSignals.size(); ++i) {
        struct sigaction action{};
        action.sa_handler = relaySignal;
        sigemptyset(&action.sa_mask);
        // System calls the signal interrupts go on; the event loop hears of it through the pipe.
        action.sa_flags = SA_RESTART;
        ::sigaction(kRelayedSignals[i], &action, &previousActions[i]);
    }
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalRelay::drain);
    active_ = true;
}

SignalRelay::~SignalRelay() {
    if (!active_) {
        return;
    }
    for (std::size_t i = 0; i < kRelayedSignals.size(); ++i) {
        ::sigaction(kRelayedSignals[i], &previousActions[i], nullptr);
    }
    delete notifier_;
    ::close(writeEnd.exchange(-1));
    ::close(std::exchange(readEnd, -1));
}

void SignalRelay::drain() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(readEnd, &byte, 1);
        if (got == 1) {
            if (onSignal_) {
                onSignal_(byte);
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return;  // empty (EAGAIN)
    }
}

}  // namespace lumenfold::app

/*
 * Asks the X server how long the session has been without input. makeX11SessionIdle opens a
 * connection, checks for the screen saver extension and returns a closure over both the connection
 * and the reply record; a failed step gives an empty query instead.
 */
#include "platform/linux/X11SessionIdle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>

namespace lumenfold {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// One connection and one info record, reused by every query (the window polls often).
struct X11Idle {
    std::unique_ptr<Display, DisplayCloser> display;
    XScreenSaverInfo* info = nullptr;

    ~X11Idle() {
        if (info != nullptr) {
            XFree(info);
        }
    }
};

}  // namespace

SessionIdleQuery makeX11SessionIdle(const std::string& displayName) {
    auto idle = std::make_shared<X11Idle>();
    idle->display.reset(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()));
    if (!idle->display) {
        return {};
    }
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(idle->display.get(), &eventBase, &errorBase)) {
        return {};
    }
    idle->info = XScreenSaverAllocInfo();
    if (idle->info == nullptr) {
        return {};
    }
    // Copies of the query share one connection and one record through the shared_ptr, so they must
    // not run at the same time.
    return [idle]() -> std::optional<std::int64_t> {
        Display* display = idle->display.get();
        if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), idle->info)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(idle->info->idle);
    };
}

}  // namespace lumenfold

#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>

#include "base/Ticks.h"
#include "front/AppServices.h"
#include "platform/linux/X11SessionIdle.h"

class QDBusPendingCallWatcher;
class QTimer;

namespace lumenfold::app {

/// The session's idle time under Wayland: the compositor's idle monitor over D-Bus (GNOME's
/// org.gnome.Mutter.IdleMonitor, else org.freedesktop.ScreenSaver.GetSessionIdleTime as KDE
/// offers it), asked without waiting every kRefreshMilliseconds; between answers the last one
/// counts on with the clock. Nothing before the first answer or once neither service answers.
/// UI thread only.
class DbusSessionIdle : public QObject {
    Q_OBJECT

  public:
    static constexpr int kRefreshMilliseconds = 2000;

    explicit DbusSessionIdle(std::function<Ticks()> clock = nowTicks, QObject* parent = nullptr);

    std::optional<std::int64_t> idleMilliseconds() const;

  private:
    void ask();
    void answered(QDBusPendingCallWatcher* call);

    std::function<Ticks()> clock_;
    QTimer* timer_ = nullptr;
    int service_ = 0;  // index of the service asked; past the last: none answers
    bool waiting_ = false;
    std::optional<std::int64_t> lastIdle_;
    Ticks lastAnswerTicks_ = 0;
};

/// The product's session idle time: the compositor's over D-Bus in a Wayland session (the
/// asking object is made with parent as its owner), the X server's on X11; null when neither
/// can be asked (no X screen-saver extension, another window system).
SessionIdleQuery productSessionIdle(QObject* parent);

/// What the idle close counts (front/AppServices.h).
using front::combinedIdleMilliseconds;

}  // namespace lumenfold::app

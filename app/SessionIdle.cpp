/*
 * Finds out how long the session has gone without input. productSessionIdle picks the source once:
 * D-Bus under Wayland, the X server on the xcb platform, otherwise an empty query. In
 * DbusSessionIdle a timer drives ask(), which sends one asynchronous call; answered() stores the
 * value and the time it came, and idleMilliseconds() counts on from those two. A failed answer
 * moves on to the next service in the table, and there is no way back.
 */
#include "app/SessionIdle.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QTimer>

namespace lumenfold::app {

namespace {

// The four names that address one D-Bus method. The table's order is the order of preference.
struct IdleService {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
};

// GetIdletime answers a uint64, GetSessionIdleTime a uint32, both in milliseconds.
constexpr std::array<IdleService, 2> kIdleServices = {{
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
     "org.gnome.Mutter.IdleMonitor", "GetIdletime"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
     "GetSessionIdleTime"},
}};

}  // namespace

DbusSessionIdle::DbusSessionIdle(std::function<Ticks()> clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), timer_(new QTimer(this)) {
    timer_->setInterval(kRefreshMilliseconds);
    connect(timer_, &QTimer::timeout, this, &DbusSessionIdle::ask);
    timer_->start();
    // Asks right away instead of leaving the first question to the timer, 2000 ms later.
    ask();
}

std::optional<std::int64_t> DbusSessionIdle::idleMilliseconds() const {
    if (!lastIdle_) {
        return std::nullopt;
    }
    // An answer of 5000 ms that came 1500 ms ago gives 6500; max() keeps a clock that steps back
    // from lowering the answer.
    return *lastIdle_ + std::max<std::int64_t>(0, ticksToMilliseconds(clock_() - lastAnswerTicks_));
}

void DbusSessionIdle::ask() {
    // At most one call is under way, so a slow service does not pile up questions. Once both
    // services have failed, service_ is 2 and later timer ticks do nothing.
    if (waiting_ || service_ >= static_cast<int>(kIdleServices.size())) {
        return;
    }
    const IdleService& s = kIdleServices[static_cast<std::size_t>(service_)];
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1StringView(s.service), QLatin1StringView(s.path),
                                       QLatin1StringView(s.interface), QLatin1StringView(s.method));
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    waiting_ = true;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DbusSessionIdle::answered);
}

void DbusSessionIdle::answered(QDBusPendingCallWatcher* call) {
    // Deleted later because the watcher is still emitting the signal that led here.
    call->deleteLater();
    // Cleared before the failure branch, whose ask() would otherwise return without asking the
    // next service.
    waiting_ = false;
    const QDBusMessage reply = call->reply();
    const QList<QVariant> values = reply.arguments();
    bool ok = reply.type() == QDBusMessage::ReplyMessage && values.size() == 1;
    qulonglong idle = 0;
    if (ok) {
        // Converts a uint32 as well as a uint64 answer, and sets ok to false for a value that is
        // no number.
        idle = values.front().toULongLong(&ok);
    }
    if (!ok) {
        // This service is not there (or answers nonsense): the next one, at once.
        lastIdle_.reset();
        ++service_;
        ask();
        return;
    }
    lastIdle_ = static_cast<std::int64_t>(idle);
    lastAnswerTicks_ = clock_();
}

SessionIdleQuery productSessionIdle(QObject* parent) {
    // Under Wayland an X connection (XWayland, a window started with the xcb platform) would
    // see only the input of X clients: the compositor is asked instead.
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland") ||
                         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (wayland) {
        // The parent owns this object and the returned query only borrows it, so the query must
        // not be called after the parent is gone.
        auto* dbus = new DbusSessionIdle(nowTicks, parent);
        return [dbus] { return dbus->idleMilliseconds(); };
    }
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        return makeX11SessionIdle();
    }
    return {};
}

}  // namespace lumenfold::app

#pragma once

#include <cstdint>
#include <functional>

#include <QObject>

#include "base/Ticks.h"

namespace lumenfold::ui {

/// Remembers when the user last pressed a key, moved or clicked the mouse, turned the wheel or
/// touched the screen anywhere in the application: the idle time of the camera's idle close.
/// Install it on the application object, after the scan-gun filter (filters installed later
/// see events first), so that scan-gun keystrokes count as input too. UI thread only.
class InputActivity : public QObject {
    Q_OBJECT

  public:
    using Clock = std::function<Ticks()>;

    /// The clock is read at every input event; now counts as the last input.
    explicit InputActivity(Clock clock, QObject* parent = nullptr);

    /// Milliseconds since the last input (0 when the clock went backwards).
    std::int64_t idleMilliseconds() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Clock clock_;
    Ticks lastInput_;
};

}  // namespace lumenfold::ui

#pragma once

#include <functional>

#include <QObject>

namespace lumenfold::ui {

/// "空格键结束录像": while the setting is on, Space in the main window ends the running
/// recording and never reaches the focused control (a focused button would otherwise be
/// pressed). Space goes its normal way in a text field, while a scan-gun line is being typed,
/// with a modifier held, and in modal windows. Install it on the application object after the
/// scan-gun filter (so that it sees a key first). UI thread only.
class SpaceKeyStop : public QObject {
    Q_OBJECT

  public:
    /// Asked at every Space: is "空格键结束录像" on?
    using Enabled = std::function<bool()>;
    /// Asked at every Space: does the scan-gun filter hold part of a line?
    using LineTyping = std::function<bool()>;
    /// Ends the running recording (nothing when none runs).
    using EndRecording = std::function<void()>;

    SpaceKeyStop(Enabled enabled, LineTyping lineTyping, EndRecording endRecording,
                 QObject* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Enabled enabled_;
    LineTyping lineTyping_;
    EndRecording endRecording_;
};

}  // namespace lumenfold::ui

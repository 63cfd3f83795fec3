#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include <QEvent>

#include "evidence/EvidenceSearch.h"

namespace lumenfold::ui {

/// A finished search on its way from the search thread to the query window. The event owns
/// the result: a discarded event destroys it with itself.
class QueryResultEvent : public QEvent {
  public:
    /// The event type, registered with Qt once.
    static QEvent::Type eventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    explicit QueryResultEvent(std::unique_ptr<EvidenceQueryResult> result) : QEvent(eventType()) {
        const std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }

    /// Hands the result over; the event is empty afterwards.
    std::unique_ptr<EvidenceQueryResult> takeResult() {
        const std::lock_guard lock(mutex_);
        return std::move(result_);
    }

  private:
    // Made on the search thread, taken on the window's. Qt's event queue orders the two through
    // a lock ThreadSanitizer cannot see; this one states the hand-over where it can.
    std::mutex mutex_;
    std::unique_ptr<EvidenceQueryResult> result_;
};

}  // namespace lumenfold::ui

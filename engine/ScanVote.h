#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/Ticks.h"

namespace lumenfold {

/// What one ScanVote call did.
struct VoteOutcome {
    std::string text;      ///< the vote's current text after the call
    bool opened = false;   ///< this call opened a window
    bool changed = false;  ///< this call moved current to another text
    bool closed = false;   ///< this call closed the window
};

/// A 1.5 s window in which confirmed camera reads vote for the current tracking number, so
/// that a stray read of a neighbouring label cannot replace the number being packed.
/// Belongs to the UI thread.
class ScanVote {
  public:
    static constexpr Ticks kWindowTicks = millisecondsToTicks(1500);

    /// Counts a non-empty text; opens a window when none is open.
    VoteOutcome cast(const std::string& text, Ticks now);
    /// Closes an expired window, first letting a clear majority take over.
    VoteOutcome closeIfExpired(Ticks now);
    /// Forgets the window, the current text and every vote.
    void reset();

    bool isOpen() const { return open_; }
    const std::string& current() const { return current_; }

  private:
    // The entry with the most votes when no other entry ties with it.
    const std::pair<std::string, std::int32_t>* uniqueBest() const;
    std::int32_t votesFor(const std::string& text) const;
    VoteOutcome outcome() const;

    bool open_ = false;
    Ticks windowStart_ = 0;
    std::string current_;
    std::vector<std::pair<std::string, std::int32_t>> votes_;  // in order of first appearance
};

}  // namespace lumenfold

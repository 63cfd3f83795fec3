/*
 * Tallies reads per text inside one time window and moves the current text only when another one
 * leads alone with at least two votes. The read that opens a window becomes current at once, and
 * later reads add to the tally until the time is up. Both the counting call and the expiry call
 * can move the current text; closing keeps it until the next opening read replaces it.
 */
#include "engine/ScanVote.h"

namespace lumenfold {

const std::pair<std::string, std::int32_t>* ScanVote::uniqueBest() const {
    const std::pair<std::string, std::int32_t>* best = nullptr;
    bool tie = false;
    for (const auto& entry : votes_) {
        if (best == nullptr || entry.second > best->second) {
            best = &entry;
            tie = false;
        } else if (entry.second == best->second) {
            tie = true;
        }
    }
    // Counts 1, 1, 2 raise the tie and then clear it, so the third entry wins; 2, 2 yields null.
    return tie ? nullptr : best;
}

std::int32_t ScanVote::votesFor(const std::string& text) const {
    for (const auto& entry : votes_) {
        if (entry.first == text) {
            return entry.second;
        }
    }
    return 0;
}

VoteOutcome ScanVote::outcome() const {
    return VoteOutcome{current_, false, false, false};
}

VoteOutcome ScanVote::cast(const std::string& text, Ticks now) {
    if (!open_) {
        open_ = true;
        windowStart_ = now;
        current_ = text;
        votes_.assign(1, {text, 1});
        VoteOutcome result = outcome();
        result.opened = true;
        return result;
    }
    // A read arriving this late only closes the window: its text is neither counted nor used to
    // open another.
    if (now - windowStart_ >= kWindowTicks) {
        return closeIfExpired(now);
    }
    bool counted = false;
    for (auto& entry : votes_) {
        if (entry.first == text) {
            ++entry.second;
            counted = true;
            break;
        }
    }
    if (!counted) {
        votes_.emplace_back(text, 1);
    }
    VoteOutcome result = outcome();
    const auto* best = uniqueBest();
    if (best != nullptr && best->first != current_ && best->second > 1 &&
        votesFor(current_) < best->second) {
        current_ = best->first;
        result.text = current_;
        result.changed = true;
    }
    return result;
}

VoteOutcome ScanVote::closeIfExpired(Ticks now) {
    if (!open_ || now - windowStart_ < kWindowTicks) {
        return outcome();
    }
    VoteOutcome result;
    const auto* best = uniqueBest();
    if (best != nullptr && best->first != current_ && best->second >= 2 &&
        best->second > votesFor(current_)) {
        current_ = best->first;
        result.changed = true;
    }
    open_ = false;
    result.closed = true;
    result.text = current_;
    return result;
}

void ScanVote::reset() {
    open_ = false;
    windowStart_ = 0;
    current_.clear();
    votes_.clear();
}

}  // namespace lumenfold

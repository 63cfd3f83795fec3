#include "engine/ScanHandoff.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ScanVote.h"

namespace lumenfold {
namespace {

constexpr Ticks ms(std::int64_t v) {
    return millisecondsToTicks(v);
}

TEST(ScanVote, WindowRules) {
    struct Step {
        const char* text;  // nullptr: closeIfExpired
        std::int64_t atMs;
        std::string current;
        bool opened, changed, closed;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"A then B: B needs more than one vote",
         {{"A", 0, "A", true, false, false}, {"B", 200, "A", false, false, false}}},
        {"A, B, B: B takes over",
         {{"A", 0, "A", true, false, false},
          {"B", 200, "A", false, false, false},
          {"B", 400, "B", false, true, false}}},
        {"A, A, B, B: a tie changes nothing",
         {{"A", 0, "A", true, false, false},
          {"A", 100, "A", false, false, false},
          {"B", 200, "A", false, false, false},
          {"B", 300, "A", false, false, false}}},
        {"expiry closes the window, read not counted",
         {{"A", 0, "A", true, false, false},
          {"B", 1500, "A", false, false, true},
          {nullptr, 1600, "A", false, false, false}}},
        {"closeIfExpired before expiry does nothing",
         {{"A", 0, "A", true, false, false}, {nullptr, 1499, "A", false, false, false}}},
        {"majority at expiry takes over",
         {{"A", 0, "A", true, false, false},
          {"A", 100, "A", false, false, false},
          {"B", 200, "A", false, false, false},
          {"B", 300, "A", false, false, false},
          {"B", 400, "B", false, true, false},
          {nullptr, 1500, "B", false, false, true}}},
    };
    for (const Case& c : cases) {
        ScanVote vote;
        int index = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(index++));
            const VoteOutcome o =
                s.text ? vote.cast(s.text, ms(s.atMs)) : vote.closeIfExpired(ms(s.atMs));
            EXPECT_EQ(o.text, s.current);
            EXPECT_EQ(o.opened, s.opened);
            EXPECT_EQ(o.changed, s.changed);
            EXPECT_EQ(o.closed, s.closed);
        }
    }
}

// Drives the hand-off like the poll tick does: one scanned frame per call, its time the frame's.
class HandoffDriver {
  public:
    explicit HandoffDriver(std::int32_t duplicateSeconds) : handoff(duplicateSeconds) {}

    // A confirmed read (or, with an empty text, a scanned frame without one).
    HandoffOutcome read(const std::string& text, std::int64_t atMs, bool busy = false,
                        bool actionRunning = false) {
        return scanned(text, !text.empty(), atMs, busy, actionRunning);
    }
    HandoffOutcome scanned(const std::string& text, bool confirmed, std::int64_t atMs,
                           bool busy = false, bool actionRunning = false) {
        auto frame = std::make_shared<DecodedFrame>();
        frame->sequence = ++sequence;
        frame->arrivalTicks = ms(atMs);
        ScanSnapshot s;
        s.frameSequence = frame->sequence;
        s.frame = frame;
        s.text = text;
        s.confirmed = confirmed;
        return handoff.onCameraPoll(s, {ms(atMs), true, busy, actionRunning});
    }
    // Frames without a read every 100 ms over the interval (the parcel is away).
    void away(std::int64_t fromMs, std::int64_t toMs) {
        for (std::int64_t t = fromMs; t < toMs; t += 100) {
            read("", t);
        }
    }
    HandoffOutcome gun(const std::string& text, std::int64_t atMs, bool busy = false) {
        return handoff.onScanGunNumber(text, {ms(atMs), true, busy, false});
    }

    ScanHandoff handoff;
    std::uint64_t sequence = 0;
};

using Action = HandoffOutcome::Action;

// How a number that becomes current reaches the recorder: the vote renames only the action
// that the window's own opening read started, while that action still runs; every other new
// number, opened or voted in, gets an action of its own.
TEST(ScanHandoff, NewNumberByOpenedOrChangedAgainstTheRecorder) {
    enum class Recorder { Idle, Busy, StartWindow, LimitReached };
    struct Case {
        const char* name;
        bool viaVote;  // B wins a window instead of opening its own
        Recorder recorder;
        Action action;
        bool renamed;
    };
    const Case cases[] = {
        {"opened, recorder idle", false, Recorder::Idle, Action::NewNumber, false},
        {"opened, recorder busy with A", false, Recorder::Busy, Action::NewNumber, false},
        {"opened, limit reached", false, Recorder::LimitReached, Action::NewNumber, false},
        {"changed, recorder idle", true, Recorder::Idle, Action::NewNumber, false},
        {"changed, recorder busy with A", true, Recorder::Busy, Action::NewNumber, false},
        {"changed, in A's start window", true, Recorder::StartWindow, Action::None, true},
        {"changed, limit reached", true, Recorder::LimitReached, Action::NewNumber, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffDriver d(3);
        // A's read starts its recording and opens the window of that start.
        ASSERT_EQ(d.read("A", 0).action, Action::NewNumber);
        // Whether A's recording still runs when B comes, and whether B comes in the start
        // window (the correction case) or in one opened later by a re-read of A.
        const bool running = c.recorder == Recorder::Busy || c.recorder == Recorder::StartWindow;
        const bool busy = running;
        std::int64_t t = 300;
        if (c.recorder != Recorder::StartWindow) {
            d.away(1600, 2000);  // A's start window closes
            ASSERT_EQ(d.read("A", 2000, busy, running).action, Action::None);  // re-read: a window
            t = 2300;
        }
        HandoffOutcome outcome;
        if (c.viaVote) {
            EXPECT_EQ(d.read("B", t, busy, running).action, Action::None);  // one vote: A stays
            EXPECT_EQ(d.handoff.currentTrackingNumber(), "A");
            outcome = d.read("B", t + 300, busy, running);
        } else {
            d.away(t, t + 1600);  // the window closes before B shows
            outcome = d.read("B", t + 1600, busy, running);
        }
        EXPECT_EQ(outcome.action, c.action);
        EXPECT_EQ(outcome.renamedTo.has_value(), c.renamed);
        if (outcome.renamedTo) {
            EXPECT_EQ(*outcome.renamedTo, "B");
        }
        EXPECT_EQ(d.handoff.currentTrackingNumber(), "B");
    }
}

// A change voted into a window opened by a re-read belongs to no action: a later change in the
// same window is again a new parcel, never a rename of the one just started.
TEST(ScanHandoff, AChangeInAReReadWindowIsNeverCorrectedAway) {
    HandoffDriver d(3);
    d.read("A", 0);
    d.away(1600, 2000);
    d.read("A", 2000, true, true);
    d.read("B", 2100, true, true);
    ASSERT_EQ(d.read("B", 2200, true, true).action, Action::NewNumber);
    d.read("A", 2300, true, true);
    const HandoffOutcome back = d.read("A", 2400, true, true);  // A 3 votes, B 2
    EXPECT_EQ(back.action, Action::NewNumber);
    EXPECT_FALSE(back.renamedTo);
}

// With a slow engine each window holds one read: a different number always opens its own.
TEST(ScanHandoff, OneReadPerWindowGivesEveryParcelItsAction) {
    HandoffDriver d(3);
    std::vector<std::string> actions;
    const char* parcels[] = {"A", "B", "C"};
    std::int64_t t = 0;
    for (const char* parcel : parcels) {
        for (int i = 0; i < 5; ++i, t += 1600) {
            if (d.read(parcel, t, true, true).action != Action::None) {
                actions.emplace_back(parcel);
            }
        }
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(ScanHandoff, CameraReads) {
    {
        SCOPED_TRACE("A then B within the window");
        HandoffDriver d(3);
        EXPECT_EQ(d.read("A", 0).action, Action::NewNumber);
        const auto o = d.read("B", 300);
        EXPECT_EQ(o.action, Action::None);
        EXPECT_FALSE(o.renamedTo);
        EXPECT_EQ(d.handoff.currentTrackingNumber(), "A");
    }
    {
        SCOPED_TRACE("A held in view for ten seconds");
        HandoffDriver d(3);
        int actions = 0;
        for (std::int64_t t = 0; t <= 10'000; t += 100) {
            actions += d.read("A", t).action != Action::None;
        }
        EXPECT_EQ(actions, 1);
    }
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "A away 4 s, recorder busy" : "A away 4 s, recorder idle");
        HandoffDriver d(3);
        EXPECT_EQ(d.read("A", 0).action, Action::NewNumber);
        d.read("A", 300);
        d.away(400, 4300);
        EXPECT_EQ(d.read("A", 4300, busy).action, busy ? Action::None : Action::Repeat);
    }
    {
        // An engine that scans one frame a second: the empty frame stands for the time until
        // the next one, in which A came back.
        SCOPED_TRACE("A away 3.5 s, seen by a slow engine");
        HandoffDriver d(3);
        d.read("A", 0);
        d.read("", 500);
        EXPECT_EQ(d.read("A", 4000).action, Action::Repeat);
    }
    {
        SCOPED_TRACE("A away only 2 s");
        HandoffDriver d(3);
        d.read("A", 0);
        d.away(100, 2000);
        EXPECT_EQ(d.read("A", 2000).action, Action::None);
    }
    {
        // The camera closed (or nothing was scanned) while A stayed where it was: time without
        // scanned frames is not time out of view.
        SCOPED_TRACE("A unseen 10 s without a scanned frame");
        HandoffDriver d(3);
        d.read("A", 0);
        d.read("A", 300);
        d.handoff.resumeScan();
        EXPECT_EQ(d.read("A", 10'300).action, Action::None);
        EXPECT_EQ(d.handoff.currentTrackingNumber(), "A");
    }
    {
        // A weak read of A during its absence shows A: the absence starts again after it.
        SCOPED_TRACE("A glimpsed halfway through its absence");
        HandoffDriver d(3);
        d.read("A", 0);
        d.away(100, 2000);
        d.scanned("A", false, 2000);
        d.away(2100, 3500);
        EXPECT_EQ(d.read("A", 3500).action, Action::None);
    }
    {
        // Its first frame back is a weak read that the next one confirms: the absence counts.
        SCOPED_TRACE("A back after 4 s, read weak then confirmed");
        HandoffDriver d(3);
        d.read("A", 0);
        d.away(100, 4100);
        EXPECT_EQ(d.scanned("A", false, 4100).action, Action::None);
        EXPECT_EQ(d.read("A", 4200).action, Action::Repeat);
    }
    {
        SCOPED_TRACE("the same snapshot twice is handled once");
        HandoffDriver d(3);
        ScanSnapshot s;
        s.frameSequence = 7;
        s.text = "A";
        s.confirmed = true;
        EXPECT_EQ(d.handoff.onCameraPoll(s, {0, true, false, false}).action, Action::NewNumber);
        EXPECT_EQ(d.handoff.onCameraPoll(s, {ms(5000), true, false, false}).action, Action::None);
    }
    {
        SCOPED_TRACE("unconfirmed reads and missing preview");
        HandoffDriver d(3);
        ScanSnapshot s;
        s.frameSequence = 1;
        s.text = "A";
        s.confirmed = false;
        EXPECT_EQ(d.handoff.onCameraPoll(s, {0, true, false, false}).action, Action::None);
        s.frameSequence = 2;
        s.confirmed = true;
        const auto o = d.handoff.onCameraPoll(s, {0, false, false, false});
        EXPECT_EQ(o.action, Action::None);
        EXPECT_EQ(d.handoff.currentTrackingNumber(), "A");
    }
}

TEST(ScanHandoff, ScanGunNumbers) {
    HandoffDriver d(3);
    EXPECT_EQ(d.gun("SF100", 0).action, Action::NewNumber);
    EXPECT_EQ(d.gun("SF100", 1000).action, Action::None);  // within the duplicate interval
    const auto again = d.gun("SF100", 3000, /*busy=*/true);
    EXPECT_EQ(again.action, Action::None);  // accepted, recording still running
    EXPECT_TRUE(again.repaint);
    EXPECT_EQ(d.gun("SF100", 6000).action, Action::Repeat);
    EXPECT_EQ(d.gun("YT200", 6100, true).action, Action::NewNumber);
    EXPECT_EQ(d.handoff.currentTrackingNumber(), "YT200");
    EXPECT_EQ(d.handoff.onScanGunNumber("ZT300", {ms(7000), false, false, false}).action,
              Action::None);
}

}  // namespace
}  // namespace lumenfold

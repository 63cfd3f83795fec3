#include "engine/ScanHandoff.h"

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

// Drives the hand-off like the poll tick does: one confirmed snapshot per call.
class HandoffDriver {
  public:
    explicit HandoffDriver(std::int32_t duplicateSeconds) : handoff(duplicateSeconds) {}

    HandoffOutcome read(const std::string& text, std::int64_t atMs, bool busy = false) {
        ScanSnapshot s;
        s.frameSequence = ++sequence;
        s.text = text;
        s.confirmed = !text.empty();
        return handoff.onCameraPoll(s, {ms(atMs), true, busy});
    }
    HandoffOutcome gun(const std::string& text, std::int64_t atMs, bool busy = false) {
        return handoff.onScanGunNumber(text, {ms(atMs), true, busy});
    }

    ScanHandoff handoff;
    std::uint64_t sequence = 0;
};

using Action = HandoffOutcome::Action;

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
        SCOPED_TRACE("A, B, B: the recording takes B");
        HandoffDriver d(3);
        d.read("A", 0);
        d.read("B", 300);
        const auto o = d.read("B", 600);
        EXPECT_EQ(o.action, Action::None);
        ASSERT_TRUE(o.renamedTo);
        EXPECT_EQ(*o.renamedTo, "B");
        EXPECT_EQ(d.handoff.currentTrackingNumber(), "B");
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
        EXPECT_EQ(d.read("A", 4300, busy).action, busy ? Action::None : Action::Repeat);
    }
    {
        SCOPED_TRACE("A away only 2 s");
        HandoffDriver d(3);
        d.read("A", 0);
        EXPECT_EQ(d.read("A", 2000).action, Action::None);
    }
    {
        SCOPED_TRACE("the same snapshot twice is handled once");
        HandoffDriver d(3);
        ScanSnapshot s;
        s.frameSequence = 7;
        s.text = "A";
        s.confirmed = true;
        EXPECT_EQ(d.handoff.onCameraPoll(s, {0, true, false}).action, Action::NewNumber);
        EXPECT_EQ(d.handoff.onCameraPoll(s, {ms(5000), true, false}).action, Action::None);
    }
    {
        SCOPED_TRACE("unconfirmed reads and missing preview");
        HandoffDriver d(3);
        ScanSnapshot s;
        s.frameSequence = 1;
        s.text = "A";
        s.confirmed = false;
        EXPECT_EQ(d.handoff.onCameraPoll(s, {0, true, false}).action, Action::None);
        s.frameSequence = 2;
        s.confirmed = true;
        const auto o = d.handoff.onCameraPoll(s, {0, false, false});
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
    EXPECT_EQ(d.handoff.onScanGunNumber("ZT300", {ms(7000), false, false}).action, Action::None);
}

}  // namespace
}  // namespace lumenfold

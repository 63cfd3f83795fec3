/*
 * Exercises the record of one possible barcode and the functions computed from it: the axis angle,
 * the rectangle in frame coordinates, the numbered box list and the priority. The priority is a
 * product of factors, so its absolute value is checked once on a base candidate. The later
 * priority tests change a fresh copy of that base and compare ratios, in which the untouched
 * factors cancel. A changed constant in one factor therefore shows up in the cases that vary it,
 * besides the absolute check.
 */
#include "locate/BarcodeCandidate.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

BarcodeCandidate withBox(cv::Point2f centre, cv::Size2f size, float angle, double scale = 1.0) {
    BarcodeCandidate c;
    c.box = cv::RotatedRect(centre, size, angle);
    c.scale = scale;
    return c;
}

// The selection tests build candidates from these defaults and set only some fields, so a changed
// default shifts their priorities too. Scale 1 matters most: frameRect divides by it, and 1 leaves
// the box where it is.
TEST(BarcodeCandidate, FreshRecordDefaults) {
    const BarcodeCandidate c;
    EXPECT_EQ(c.source, CandidateSource::Morph);
    EXPECT_EQ(c.scale, 1.0);
    EXPECT_EQ(c.strength, 0.0);
    EXPECT_EQ(c.transitions, 0);
    EXPECT_EQ(c.borderTouches, 0);
    EXPECT_EQ(c.sharpness, 0.0);
    EXPECT_EQ(c.contrast, 0.0);
    EXPECT_EQ(c.box.size.area(), 0.0f);
    for (const cv::Point2f& p : c.perspectiveQuad) {
        EXPECT_EQ(p, cv::Point2f(0, 0));
    }
    EXPECT_FALSE(c.hasPerspective);
    EXPECT_FALSE(c.fromRotatedCopy);
}

// The range is (-90, 90]. A box taller than wide first gains 90 degrees, then the angle is folded
// by multiples of 180: 10 x 40 at 45 becomes 135, then -45. The 40 x 40 case shows that a square
// is not turned, since -90 + 90 would give 0 instead of 90.
TEST(NormalizedAxisAngle, FoldsIntoHalfOpenRange) {
    struct Case {
        float width, height, angle;
        double expected;
    };
    const Case cases[] = {
        {40, 10, 0, 0},     {10, 40, 0, 90},    // tall boxes turn a quarter
        {40, 10, -90, 90},  {40, 40, -90, 90},  // -90 folds to +90
        {40, 10, 90, 90},   {40, 10, 45, 45},   {10, 40, 45, -45},
        {40, 10, -91, 89},  {40, 10, 180, 0},   {40, 10, 270, 90},
        {10, 40, -180, 90}, {40, 10, -450, 90}, {40, 10, 100.5f, -79.5},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(normalizedAxisAngle(withBox({0, 0}, {c.width, c.height}, c.angle)),
                         c.expected)
            << c.width << "x" << c.height << " at " << c.angle;
    }
}

TEST(FrameRect, BoundingRectangleDividedByScale) {
    struct Case {
        BarcodeCandidate candidate;
        cv::Rect expected;
    };
    // Box 5 x 3 at (10.5, 20.25): corners 8..13 by 18.75..21.75, so OpenCV's bounding
    // rectangle is x 8, y 18, width 13 - 8 + 1 = 6, height 22 - 18 + 1 = 5.
    const Case cases[] = {
        {withBox({10.5f, 20.25f}, {5, 3}, 0), {8, 18, 6, 5}},
        {withBox({10.5f, 20.25f}, {5, 3}, 0, 0.5), {16, 36, 12, 10}},
        {withBox({10.5f, 20.25f}, {5, 3}, 0, 0.75), {11, 24, 8, 7}},  // 10.67, 6.67 round up
        {withBox({10.5f, 20.25f}, {5, 3}, 0, 3.0), {3, 6, 2, 2}},     // 2.67, 1.67 up; 6.0
        {withBox({10.5f, 20.25f}, {5, 3}, 0, 1.6), {5, 11, 4, 3}},    // 5, 11.25, 3.75, 3.125
        // 45 degrees: half extent (20 + 5) cos 45 = 17.68 either way of 50.
        {withBox({50, 50}, {40, 10}, 45), {32, 32, 37, 37}},
    };
    // The bounding rectangle is taken first and divided afterwards, each of its four numbers
    // rounded to nearest by itself. At scale 0.75, x 8 becomes 10.67 and then 11, while height 5
    // becomes 6.67 and then 7. Dividing the box before bounding it would give other numbers.
    for (const Case& c : cases) {
        EXPECT_EQ(frameRect(c.candidate), c.expected) << "scale " << c.candidate.scale;
    }
}

// Positions count from 1 in list order. The first box is at scale 0.5, so its expected numbers are
// the doubled ones, which shows that the list carries frame coordinates and not those of the
// searched image.
TEST(CandidateBoxes, PositionsFromOneAndFrameRects) {
    EXPECT_TRUE(candidateBoxes({}).empty());
    const std::vector<BarcodeCandidate> list = {withBox({10.5f, 20.25f}, {5, 3}, 0, 0.5),
                                                withBox({50, 50}, {40, 10}, 45)};
    const std::vector<CandidateBox> expected = {{1, 16, 36, 12, 10}, {2, 32, 32, 37, 37}};
    EXPECT_EQ(candidateBoxes(list), expected);
}

// All factors in their middle range: 220 x 40 box, 33 transitions.
BarcodeCandidate baseCandidate() {
    // Several tests rely on these values. 33 transitions over the long side of 220 give a density
    // of 0.15, inside the flat part of that factor. Anisotropy 4 has the root 2, past the cap of
    // 1.85, and is high enough to keep the weak-stripe penalty out even when edgeConsistency is
    // set to 0.
    BarcodeCandidate c = withBox({300, 200}, {220, 40}, 0);
    c.transitions = 33;
    c.edgeConsistency = 0.45;
    c.bandCorrelation = 1.0;
    c.edgeContinuity = 1.0;
    c.anisotropy = 4.0;
    c.quietRatio = 2.0;
    return c;
}

TEST(CandidatePriority, BaseValue) {
    // count 34^1.12, density 1, ramp 1, consistency 1.45, bands 1.34, continuity 1.44,
    // sharpness 0.72, contrast 0.82, size 1, shape clamp(5.5 / 2.2) = 1.25, border 1, tag 1,
    // no weak-stripe penalty, anisotropy clamp(2) = 1.85, quiet zone 2.
    const double expected =
        std::pow(34.0, 1.12) * 1.45 * 1.34 * 1.44 * 0.72 * 0.82 * 1.25 * 1.85 * 2.0;
    EXPECT_NEAR(candidatePriority(baseCandidate()), expected, expected * 1e-12);
}

TEST(CandidatePriority, EachFactorScalesByItsOwnAmount) {
    struct Case {
        const char* name;
        std::function<void(BarcodeCandidate&)> change;
        double factor;  // expected priority relative to the base candidate
    };
    // Pairs of cases fix both the slope and the ends of a factor. Sharpness enters through log1p,
    // so expm1(5.5) reaches the top value 1.40 and expm1(2.75) lands halfway between 0.72 and
    // 1.40, at 1.06. Contrast 55 and 200 give the same 1.20, so the cap is reached by 55. A 220 x
    // 20 box has the ratio 11, beyond 8, and is scaled by 8 / 11; 220 x 200 has 1.1 / 2.2 = 0.5,
    // which is raised to 0.65.
    const Case cases[] = {
        {"strength ignored", [](auto& c) { c.strength = 1e6; }, 1.0},
        {"tag A", [](auto& c) { c.source = CandidateSource::LooseTurned; }, 1.18},
        {"tag X", [](auto& c) { c.source = CandidateSource::Loose; }, 1.18},
        {"tag W with clear stripes", [](auto& c) { c.source = CandidateSource::Window; }, 1.7},
        {"tag C", [](auto& c) { c.source = CandidateSource::Oriented; }, 1.0},
        {"tag R", [](auto& c) { c.source = CandidateSource::MorphTurned; }, 1.0},
        {"two border touches", [](auto& c) { c.borderTouches = 2; }, 1.0 / 1.36},
        {"negative border touches", [](auto& c) { c.borderTouches = -3; }, 1.0},
        {"sharp", [](auto& c) { c.sharpness = std::expm1(5.5); }, 1.40 / 0.72},
        {"half sharp", [](auto& c) { c.sharpness = std::expm1(2.75); }, 1.06 / 0.72},
        {"negative sharpness", [](auto& c) { c.sharpness = -50; }, 1.0},
        {"contrast 55", [](auto& c) { c.contrast = 55; }, 1.20 / 0.82},
        {"contrast 200", [](auto& c) { c.contrast = 200; }, 1.20 / 0.82},
        {"twice as large", [](auto& c) { c.box.size = {440, 80}; }, 1.22},
        {"tall box same as wide", [](auto& c) { c.box.size = {40, 220}; }, 1.0},
        {"slender: 220 x 20", [](auto& c) { c.box.size = {220, 20}; }, (8.0 / 11.0) / 1.25},
        {"stubby: 220 x 200", [](auto& c) { c.box.size = {220, 200}; }, 0.65 / 1.25},
        {"quiet zone low", [](auto& c) { c.quietRatio = 0.1; }, 0.68 / 2.0},
        {"quiet zone high", [](auto& c) { c.quietRatio = 9.0; }, 2.1 / 2.0},
        {"anisotropy 1.44", [](auto& c) { c.anisotropy = 1.44; }, 1.2 / 1.85},
        {"edge consistency 0", [](auto& c) { c.edgeConsistency = 0; }, 0.5 / 1.45},
        {"band correlation -1", [](auto& c) { c.bandCorrelation = -1; }, 0.62 / 1.34},
        {"band correlation 0.45", [](auto& c) { c.bandCorrelation = 0.45; }, 0.98 / 1.34},
        {"edge continuity 0.5", [](auto& c) { c.edgeContinuity = 0.5; }, 1.08 / 1.44},
    };
    const double base = candidatePriority(baseCandidate());
    for (const Case& c : cases) {
        BarcodeCandidate changed = baseCandidate();
        c.change(changed);
        EXPECT_NEAR(candidatePriority(changed) / base, c.factor, 1e-9) << c.name;
    }
}

TEST(CandidatePriority, TransitionFactors) {
    // Count, density and ramp together, for a 220-pixel box; the base has 34^1.12 * 1 * 1.
    struct Case {
        int transitions;
        double factor;
    };
    // Density is transitions per pixel of the long side, with factor 1 from 0.025 to 0.28. Three
    // transitions give 3 / 220 = 0.0136, so the factor is 0.0136 / 0.025 = 0.545; 70 give 0.318
    // and 0.28 / 0.318 = 0.88. The floors are 0.35 below the range and 0.45 above it. The last
    // number is the ramp, between 0.18 and 1.35.
    const Case cases[] = {
        {-4, std::pow(1.0, 1.12) * 0.35 * 0.18},  // negative counts as 0
        {0, std::pow(1.0, 1.12) * 0.35 * 0.18},
        {3, std::pow(4.0, 1.12) * (3 / 220.0 / 0.025) * 0.18},
        {10, std::pow(11.0, 1.12) * 1.0 * 0.18},
        {61, std::pow(62.0, 1.12) * 1.0 * 1.35},  // 61 / 220 = 0.277: still dense enough
        {70, std::pow(71.0, 1.12) * (0.28 / (70 / 220.0)) * 1.35},
        {500, std::pow(501.0, 1.12) * 0.45 * 1.35},
    };
    // Only the count factor has to be divided out, because the density and ramp factors of the
    // base are both 1.
    const double base = candidatePriority(baseCandidate()) / std::pow(34.0, 1.12);
    for (const Case& c : cases) {
        BarcodeCandidate changed = baseCandidate();
        changed.transitions = c.transitions;
        // The tolerance grows with the factor, which runs from 0.063 for no transitions to more
        // than 600 for 500.
        EXPECT_NEAR(candidatePriority(changed) / base, c.factor, 1e-9 * c.factor) << c.transitions;
    }
}

TEST(CandidatePriority, WeakStripesArePenalised) {
    struct Case {
        CandidateSource source;
        double anisotropy;
        double edgeConsistency;  // at least 0.45: the consistency factor stays at its top
        double factor;           // tag and weak-stripe factors together
    };
    // A candidate is weak only when both anisotropy and edge consistency are low; 1.3 and 0.65
    // already count as enough. Window has a second rule at low anisotropy: below 0.6 its bonus of
    // 1.7 turns into 0.65. At exactly 0.6 it therefore has the bonus and the penalty together, 1.7
    // * 0.35.
    const Case cases[] = {
        {CandidateSource::Morph, 1.2, 0.64, 0.35},  // weak: both below the limits
        {CandidateSource::Morph, 1.2, 0.65, 1.0},   // consistent edges lift the penalty
        {CandidateSource::Morph, 1.3, 0.5, 1.0},    // so does anisotropy
        {CandidateSource::Window, 1.2, 0.59, 0.65 * 0.35},
        {CandidateSource::Window, 1.2, 0.6, 1.7 * 0.35},  // W's own limit is 0.6
        {CandidateSource::Window, 1.2, 0.65, 1.7},
        {CandidateSource::Loose, 1.2, 0.5, 1.18 * 0.35},
    };
    const double base = candidatePriority(baseCandidate());
    for (const Case& c : cases) {
        BarcodeCandidate changed = baseCandidate();
        changed.source = c.source;
        changed.anisotropy = c.anisotropy;
        changed.edgeConsistency = c.edgeConsistency;
        // The anisotropy factor drops from 1.85 to the square root.
        const double expected = c.factor * std::sqrt(c.anisotropy) / 1.85;
        EXPECT_NEAR(candidatePriority(changed) / base, expected, 1e-9)
            << static_cast<char>(c.source) << " " << c.anisotropy << " " << c.edgeConsistency;
    }
}

}  // namespace
}  // namespace lumenfold

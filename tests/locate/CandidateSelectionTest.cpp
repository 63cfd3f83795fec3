/*
 * Tests how a raw candidate list becomes the short, ordered list that is kept. Refinement measures
 * sharpness and contrast on the reference image and raises strength, then overlapping boxes are
 * dropped by priority, and at most twelve candidates are picked in a fixed sequence of passes. The
 * picking tests use a uniform grey reference: it measures as zero sharpness and contrast, so
 * priorities stay as arranged and strength can carry an id. The steps that are callable alone,
 * suppression and sorting, are tested separately, as is the score of current candidates against
 * past ones.
 */
#include "locate/CandidateSelection.h"

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace lumenfold {
namespace {

// A candidate whose frameRect (scale 1) is exactly rect.
BarcodeCandidate rectCandidate(const cv::Rect& rect) {
    // frameRect adds 1 to the distance between the box's edges, so the box is made one pixel
    // smaller each way. For x 100 and width 100, w is 99 and the centre 149.5; the edges fall on
    // 100 and 199, which gives back width 100.
    BarcodeCandidate c;
    const float w = static_cast<float>(rect.width - 1);
    const float h = static_cast<float>(rect.height - 1);
    c.box = cv::RotatedRect(
        {static_cast<float>(rect.x) + w / 2, static_cast<float>(rect.y) + h / 2}, {w, h}, 0);
    return c;
}

// The orientation passes sort candidates into these three groups by their normalized axis angle.
enum class Axis { Horizontal, Vertical, Diagonal };

// A 60 x 16 candidate at centre; strength serves as its name (a uniform reference leaves it).
BarcodeCandidate named(int id, cv::Point2f centre, CandidateSource source, int transitions,
                       Axis axis = Axis::Horizontal) {
    // Vertical is made by swapping the sides at angle 0, not by turning the box, so it depends on
    // the quarter turn that tall boxes get. Anisotropy and edge consistency lie above the
    // weak-stripe limits, which leaves transitions and source to drive the priority.
    BarcodeCandidate c;
    c.box = axis == Axis::Vertical
                ? cv::RotatedRect(centre, {16, 60}, 0)
                : cv::RotatedRect(centre, {60, 16}, axis == Axis::Diagonal ? 45 : 0);
    c.source = source;
    c.transitions = transitions;
    c.anisotropy = 3.0;
    c.edgeConsistency = 0.8;
    c.quietRatio = 1.5;
    c.strength = id;
    return c;
}

// Raises borderTouches until priorities fall strictly along the list.
void makeDescending(std::vector<BarcodeCandidate>& list) {
    // Each candidate is compared with a predecessor that is already settled, so one sweep is
    // enough. Only borderTouches changes, because transitions and source decide which passes a
    // candidate may enter. Ties are separated as well, so the outcome does not hang on how the
    // sort treats equals.
    for (std::size_t i = 1; i < list.size(); ++i) {
        while (candidatePriority(list[i]) >= candidatePriority(list[i - 1])) {
            ++list[i].borderTouches;
        }
    }
}

std::vector<int> names(const std::vector<BarcodeCandidate>& list) {
    std::vector<int> ids;
    for (const BarcodeCandidate& c : list) {
        ids.push_back(static_cast<int>(c.strength));
    }
    return ids;
}

// The list is taken by value, so the caller's own list keeps its order and can be edited and
// selected again.
std::vector<int> select(const cv::Mat& reference, std::vector<BarcodeCandidate> list) {
    refineAndSelectCandidates(reference, list);
    return names(list);
}

TEST(RefineAndSelect, MeasuresSharpnessAndContrastOnTheReference) {
    // Left half 0, right half 200: the Laplacian is +200 and -200 on the two middle columns.
    cv::Mat reference(10, 20, CV_8UC1, cv::Scalar(0));
    reference.colRange(10, 20).setTo(200);
    BarcodeCandidate c = rectCandidate({0, 0, 20, 10});
    c.strength = 2.0;
    std::vector<BarcodeCandidate> list{c};
    refineAndSelectCandidates(reference, list);
    ASSERT_EQ(list.size(), 1u);
    // The two columns of 10 pixels hold +200 and -200, so their mean is 0 and the variance is 20 *
    // 40000 / 200 = 4000. Contrast is the standard deviation of the grey values: half 0 and half
    // 200 lie 100 from the mean.
    EXPECT_DOUBLE_EQ(list[0].sharpness, 4000.0);  // 20 of 200 pixels at 200^2
    EXPECT_DOUBLE_EQ(list[0].contrast, 100.0);
    // Strength is multiplied by this gain, in which contrast 100 contributes 0.15. Sharpness and
    // contrast are overwritten on a second call, but strength compounds, so calling again on the
    // same list is not neutral for it.
    const double gain = 1.0 + 0.03 * std::log1p(4000.0) + 0.15;
    EXPECT_DOUBLE_EQ(list[0].strength, 2.0 * gain);

    // Selected again together with new finds: measured again, multiplied again.
    refineAndSelectCandidates(reference, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_DOUBLE_EQ(list[0].sharpness, 4000.0);
    EXPECT_DOUBLE_EQ(list[0].strength, 2.0 * gain * gain);
}

TEST(RefineAndSelect, CandidatesWithoutAnEightByEightClipKeepTheirValues) {
    cv::Mat reference(100, 100, CV_8UC1);
    cv::randu(reference, 0, 256);
    struct Case {
        const char* name;
        cv::Rect rect;
        bool measured;
    };
    // The part of the rectangle inside the 100 x 100 image must reach 8 pixels both ways. From x
    // 93 only columns 93 to 99 are inside, which is seven; from y -22 with height 30, rows 0 to 7
    // are inside, which is eight.
    const Case cases[] = {
        {"wholly outside", {150, 20, 30, 30}, false},
        {"seven columns inside", {93, 20, 30, 30}, false},
        {"seven rows inside", {20, -23, 30, 30}, false},
        {"eight by eight inside", {92, -22, 30, 30}, true},
    };
    for (const Case& c : cases) {
        BarcodeCandidate candidate = rectCandidate(c.rect);
        candidate.sharpness = 5.0;
        candidate.contrast = 6.0;
        candidate.strength = 7.0;
        std::vector<BarcodeCandidate> list{candidate};
        refineAndSelectCandidates(reference, list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].sharpness != 5.0, c.measured) << c.name;
        EXPECT_EQ(list[0].contrast != 6.0, c.measured) << c.name;
        EXPECT_EQ(list[0].strength != 7.0, c.measured) << c.name;
    }
}

// A crop wider than 700 columns is shrunk to 700 before measuring. At 1400 each output pixel
// averages one black and one white column, so the stripes vanish and both measures are exactly 0.
TEST(RefineAndSelect, WideCropsAreMeasuredAt700Columns) {
    // Alternate black and white columns: sharp at full width, a flat grey once halved.
    const auto measure = [](int width) {
        cv::Mat reference(20, width, CV_8UC1, cv::Scalar(0));
        for (int x = 1; x < width; x += 2) {
            reference.col(x).setTo(255);
        }
        std::vector<BarcodeCandidate> list{rectCandidate({0, 0, width, 20})};
        refineAndSelectCandidates(reference, list);
        return list.at(0);
    };
    EXPECT_GT(measure(700).sharpness, 1e5);
    EXPECT_GT(measure(700).contrast, 100.0);
    EXPECT_EQ(measure(1400).sharpness, 0.0);
    EXPECT_EQ(measure(1400).contrast, 0.0);
}

TEST(RefineAndSelect, AppendsExtra) {
    const cv::Mat reference(600, 900, CV_8UC1, cv::Scalar(128));
    std::vector<BarcodeCandidate> list;
    refineAndSelectCandidates(reference, list);
    EXPECT_TRUE(list.empty());

    // The three boxes lie 300 pixels apart, so suppression removes none, and their falling
    // transition counts fix the order of the result.
    list = {named(1, {100, 100}, CandidateSource::Morph, 20)};
    refineAndSelectCandidates(reference, list,
                              {named(2, {400, 100}, CandidateSource::Morph, 15),
                               named(3, {700, 100}, CandidateSource::Morph, 12)});
    EXPECT_EQ(names(list), (std::vector<int>{1, 2, 3}));
}

TEST(RefineAndSelect, SuppressesOverlapsOfHalfTheSmallerBox) {
    const cv::Mat reference(100, 400, CV_8UC1, cv::Scalar(128));
    struct Case {
        int shift;  // of the weaker 100 x 40 box against the stronger one
        bool kept;
    };
    // With equal boxes of 100 x 40, a shift of 50 leaves 50 shared columns, a share of 0.5, and
    // the weaker box goes. A shift of 51 leaves 0.49 and both stay, so the limit itself already
    // suppresses.
    const Case cases[] = {{0, false}, {50, false}, {51, true}, {-51, true}, {150, true}};
    for (const Case& c : cases) {
        BarcodeCandidate strong = rectCandidate({100, 30, 100, 40});
        strong.transitions = 30;
        strong.strength = 1;
        BarcodeCandidate weak = rectCandidate({100 + c.shift, 30, 100, 40});
        weak.transitions = 20;
        weak.strength = 2;
        // The weaker one comes first: suppression follows priority, not list order.
        const std::vector<int> expected = c.kept ? std::vector<int>{1, 2} : std::vector<int>{1};
        EXPECT_EQ(select(reference, {weak, strong}), expected) << "shift " << c.shift;
    }
}

TEST(RefineAndSelect, OnlyTheBest64SurviveSuppression) {
    const cv::Mat reference(1000, 1000, CV_8UC1, cv::Scalar(128));
    std::vector<BarcodeCandidate> list;
    // The grid step of 100 exceeds the 60 x 16 boxes, so no two overlap and only the limit of 64
    // can remove a candidate before picking.
    for (int i = 0; i < 70; ++i) {
        list.push_back(
            named(i, {50.0f + 100 * (i % 10), 30.0f + 100 * (i / 10)}, CandidateSource::Morph, 11));
    }
    // Lowest priority of all, yet first in line for the first pass when it survives.
    list.back().source = CandidateSource::Loose;
    list.back().transitions = 14;
    list.back().borderTouches = 1000;
    ASSERT_LT(candidatePriority(list.back()), candidatePriority(list.front()));

    // With 70 candidates the last one ranks 70th and is cut before the passes run. If the passes
    // saw the whole list, its source and 14 transitions would put it first.
    const std::vector<int> all = select(reference, list);
    EXPECT_EQ(all.size(), kMaxSelectedCandidates);
    EXPECT_EQ(std::count(all.begin(), all.end(), 69), 0);

    list.erase(list.begin() + 58, list.begin() + 64);  // 64 left: the X survives
    const std::vector<int> fewer = select(reference, list);
    EXPECT_EQ(fewer.size(), kMaxSelectedCandidates);
    EXPECT_EQ(fewer.front(), 69);
}

TEST(RefineAndSelect, PicksInPassOrderUpToTwelve) {
    const cv::Mat reference(1200, 1800, CV_8UC1, cv::Scalar(128));
    // Cell 0 is [0, 600) x [0, 600); a grid of places inside it.
    const auto inCell0 = [](int i) {
        return cv::Point2f(60.0f + 100 * static_cast<float>(i % 5), 60.0f + 100 * (i / 5));
    };
    // Trace: 2 and 4 fill the first pass, so 5 has to wait despite its 30 transitions. 0 is first
    // of all; 3, 5 and 6 fill the next pass, leaving 7 out although it has 10. Then come 8 as
    // horizontal, 1 as vertical and 7 as diagonal. Cells 0, 1 and 2 give 14, 9 and 11, which makes
    // twelve. 10 ranks above 11 but lies in cell 4, which is never reached.
    std::vector<BarcodeCandidate> list = {
        named(0, inCell0(0), CandidateSource::Morph, 20),
        named(1, inCell0(1), CandidateSource::Morph, 8, Axis::Vertical),
        named(2, inCell0(2), CandidateSource::Loose, 14),
        named(3, inCell0(3), CandidateSource::Morph, 11),
        named(4, inCell0(4), CandidateSource::LooseTurned, 12, Axis::Diagonal),
        named(5, inCell0(5), CandidateSource::Window, 30),
        named(6, inCell0(6), CandidateSource::Morph, 10, Axis::Vertical),
        named(7, inCell0(7), CandidateSource::Morph, 10, Axis::Diagonal),
        named(8, inCell0(8), CandidateSource::Morph, 5),
        named(9, {900, 100}, CandidateSource::Morph, 5, Axis::Diagonal),  // cell 1
        named(10, {900, 900}, CandidateSource::Morph, 5),                 // cell 4
        named(11, {1500, 100}, CandidateSource::Morph, 5),                // cell 2
        named(12, {1500, 900}, CandidateSource::Morph, 5),                // cell 5
        named(13, {100, 900}, CandidateSource::Morph, 5),                 // cell 3
        named(14, inCell0(9), CandidateSource::Morph, 5),
        named(15, inCell0(10), CandidateSource::Morph, 5),
    };
    makeDescending(list);
    // Two A/W/X with 12+ transitions; the first of all; three more with 10+; the first
    // horizontal, vertical and diagonal left; then cells 0, 1, 2 until twelve are taken.
    EXPECT_EQ(select(reference, list), (std::vector<int>{2, 4, 0, 3, 5, 6, 8, 1, 7, 14, 9, 11}));
}

// The grid has three columns and two rows whatever the image size, here cells of 300 x 300.
// Candidate 3 shows that the centre is divided by the scale first: taken as (100, 200) it would
// claim cell 0 ahead of 4, but at (200, 400) it belongs to cell 3. Candidate 8 shares cell 0 with
// three others and comes last, in the final fill by priority.
TEST(RefineAndSelect, CellsOfTheReferenceImage) {
    const cv::Mat reference(600, 900, CV_8UC1, cv::Scalar(128));
    BarcodeCandidate scaled =
        named(3, {100, 200}, CandidateSource::Morph, 5);  // (200, 400) in the reference
    scaled.scale = 0.5;
    scaled.box.size = {30, 8};
    std::vector<BarcodeCandidate> list = {
        named(0, {50, 50}, CandidateSource::Morph, 5),
        named(1, {150, 50}, CandidateSource::Morph, 5),
        named(2, {800, 500}, CandidateSource::Morph, 5),
        scaled,
        named(4, {250, 250}, CandidateSource::Morph, 5),
        named(5, {300, 50}, CandidateSource::Morph, 5),    // on the first column boundary: column 1
        named(6, {1000, 150}, CandidateSource::Morph, 5),  // right of the image: column 2
        named(7, {450, 350}, CandidateSource::Morph, 5),
        named(8, {50, 150}, CandidateSource::Morph, 5),
    };
    makeDescending(list);
    // First of all, first horizontal, then cells 0..5, then the rest.
    EXPECT_EQ(select(reference, list), (std::vector<int>{0, 1, 4, 5, 6, 3, 7, 2, 8}));
}

// If the second pass moved on to the next free candidate, 1 would be taken before 2, since it
// ranks higher. The expected order, with horizontal 2 ahead of vertical 1, tells the two
// behaviours apart.
TEST(RefineAndSelect, FirstOfAllIsNotReplacedWhenAlreadyTaken) {
    const cv::Mat reference(600, 900, CV_8UC1, cv::Scalar(128));
    std::vector<BarcodeCandidate> list = {
        named(0, {100, 100}, CandidateSource::Loose, 14),
        named(1, {300, 100}, CandidateSource::Morph, 5, Axis::Vertical),
        named(2, {500, 100}, CandidateSource::Morph, 5),
    };
    makeDescending(list);
    // The X is taken by the first pass, so the second takes nothing; then horizontal, vertical.
    EXPECT_EQ(select(reference, list), (std::vector<int>{0, 2, 1}));
}

// The function walks the list as given, without sorting, so callers must order it first. At 0.55,
// box 40 falls to box 0, and 55 then survives although it covers 85 percent of 40, because a
// dropped box suppresses nothing. At 0.6 the overlap of exactly 0.6 still drops 40, and the limit
// of 3 ends the list at 200.
TEST(SuppressOverlaps, KeepsListOrderThresholdAndLimit) {
    std::vector<BarcodeCandidate> list;
    for (const int x : {0, 40, 55, 200, 400, 600}) {
        list.push_back(rectCandidate({x, 0, 100, 20}));
        list.back().strength = x;
    }
    // 40 overlaps 0 by 0.6; 55 overlaps 0 by 0.45 and 40 by 0.85; only kept ones count.
    std::vector<BarcodeCandidate> loose = list;
    suppressOverlaps(loose, 0.45, 10);
    EXPECT_EQ(names(loose), (std::vector<int>{0, 200, 400, 600}));
    std::vector<BarcodeCandidate> strict = list;
    suppressOverlaps(strict, 0.55, 10);
    EXPECT_EQ(names(strict), (std::vector<int>{0, 55, 200, 400, 600}));
    suppressOverlaps(list, 0.6, 3);
    EXPECT_EQ(names(list), (std::vector<int>{0, 55, 200}));
}

// All three share one centre and all three remain, so sorting by itself removes no overlaps.
TEST(SortByPriority, HighestFirst) {
    std::vector<BarcodeCandidate> list = {named(0, {0, 0}, CandidateSource::Morph, 5),
                                          named(1, {0, 0}, CandidateSource::Morph, 30),
                                          named(2, {0, 0}, CandidateSource::Morph, 12)};
    sortByPriority(list);
    EXPECT_EQ(names(list), (std::vector<int>{1, 2, 0}));
}

TEST(HistoryScore, BestMatchingPastCandidate) {
    const auto valued = [](const cv::Rect& rect, double sharpness, double contrast,
                           double strength) {
        BarcodeCandidate c = rectCandidate(rect);
        c.sharpness = sharpness;
        c.contrast = contrast;
        c.strength = strength;
        return c;
    };
    // Repeats the expected formula, applied to the measures of the past candidate. The current
    // ones only provide boxes for matching, which is why they are built without measures.
    const auto value = [](double sharpness, double contrast, double strength) {
        return 2.0 * std::log1p(sharpness) + 0.1 * contrast + 0.3 * std::log1p(strength);
    };
    const cv::Rect square(100, 100, 100, 100);
    struct Case {
        const char* name;
        std::vector<BarcodeCandidate> current;
        std::vector<BarcodeCandidate> past;
        double expected;
    };
    // Either of two overlap tests is enough for a match. Shifted by 69, the squares share 3100 of
    // a union of 16900, or 0.183; by 70 they share 3000 of 17000, or 0.176, and no longer match.
    // The 20 x 20 box inside 400 x 400 has a tiny union share but lies wholly inside, so it
    // matches by its share of the smaller box. From x 191, 9 of its 20 columns are shared, 0.45;
    // from 192 only 8, 0.40. Without a match the score is -1, and several matches give the highest
    // value, not a sum.
    const Case cases[] = {
        {"nothing", {}, {}, -1.0},
        {"no past", {rectCandidate(square)}, {}, -1.0},
        {"apart", {rectCandidate(square)}, {valued({300, 100, 100, 100}, 9, 9, 9)}, -1.0},
        {"union share 0.183",
         {rectCandidate(square)},
         {valued({169, 100, 100, 100}, 20, 30, 40)},
         value(20, 30, 40)},
        {"union share 0.176",
         {rectCandidate(square)},
         {valued({170, 100, 100, 100}, 20, 30, 40)},
         -1.0},
        {"inside a large box",
         {rectCandidate({0, 0, 400, 400})},
         {valued({150, 150, 20, 20}, 1, 2, 3)},
         value(1, 2, 3)},
        {"0.45 of the smaller",
         {rectCandidate(square)},
         {valued({191, 150, 20, 20}, 1, 2, 3)},
         value(1, 2, 3)},
        {"0.40 of the smaller",
         {rectCandidate(square)},
         {valued({192, 150, 20, 20}, 1, 2, 3)},
         -1.0},
        {"negative sharpness and strength count as 0",
         {rectCandidate(square)},
         {valued(square, -5, 10, -5)},
         1.0},
        {"best of the matching, the better unmatched ignored",
         {rectCandidate(square), rectCandidate({500, 500, 50, 50})},
         {valued(square, 10, 0, 0), valued({500, 500, 50, 50}, 100, 0, 0),
          valued({800, 800, 50, 50}, 1e6, 0, 0)},
         value(100, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(historyScore(c.current, c.past), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace lumenfold

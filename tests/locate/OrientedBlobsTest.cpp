/*
 * Tests the search for barcodes by local gradient direction, from hand-drawn grids of cells up to
 * whole full-HD frames. On the tested path an image is reduced, averaged gradient products are
 * sampled into an OrientationGrid, appendRegionBlobs turns connected cells into boxes, and
 * acceptOrientedBlobs keeps the boxes whose stripes measure like a barcode. Blobs are in the
 * pixels of the image given to the finder, whereas candidates are in reduced pixels and carry
 * their scale. recipeBlobs recomputes the cells with plain OpenCV filters but calls
 * appendRegionBlobs itself, so the region rules are pinned separately by the hand-drawn grids.
 */
#include "locate/OrientedBlobs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "locate/StripeMeasures.h"
#include "scan/ImagePrep.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::blankCanvas;
using fixtures::Placement;
using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;

constexpr const char* kNumber = "SF1234567890123";

// A full-HD bench: noisy grey, one waybill barcode turned by angleDegrees.
struct Bench {
    cv::Mat grey;
    Placement placement;
};

// The fixed seed gives the same noise on every call and every run, so limits checked against this
// bench do not fluctuate.
cv::Mat noisyBench() {
    cv::Mat grey(1080, 1920, CV_8UC1);
    cv::RNG rng(20240618);
    rng.fill(grey, cv::RNG::NORMAL, 170, 10);
    return grey;
}

Bench benchWithCode(double angleDegrees, cv::Point2f centre = {900.0f, 520.0f}) {
    Bench bench{noisyBench(), {}};
    bench.placement = placeSymbol(
        bench.grey, renderSymbol(Symbology::Code128, kNumber, {3, 90, 10}), centre, angleDegrees);
    return bench;
}

// Difference of two line directions in degrees, folded into [0, 90].
double lineAngleDifference(double a, double b) {
    // Lines have no sense of direction, so 179 and 1 differ by 2 degrees: 178 is folded to 180 -
    // 178. Likewise -30 and 150 are the same line and give 0.
    const double d = std::fmod(std::abs(a - b), 180.0);
    return std::min(d, 180.0 - d);
}

bool insideOutline(const Placement& placement, cv::Point2f point) {
    const std::vector<cv::Point2f> outline(placement.corners.begin(), placement.corners.end());
    // Without distance measurement the result is +1 inside, 0 on the edge and -1 outside, so a
    // point on the outline counts as inside.
    return cv::pointPolygonTest(outline, point, false) >= 0.0;
}

TEST(OrientedBlobs, FindsTurnedCodesInAFullFrame) {
    for (const double angle : {0.0, 30.0, 45.0, 90.0, 135.0}) {
        SCOPED_TRACE("turned by " + std::to_string(angle));
        const Bench bench = benchWithCode(angle);
        // The image is shrunk before the search, so the finder has nothing left to reduce and its
        // blobs are already in work pixels. acceptOrientedBlobs needs exactly that, because it
        // measures the stripes on the same work image. The scale, 0.75 here, serves to convert
        // back to the frame.
        const cv::Mat work = shrinkToWidth(bench.grey, kOrientedWorkWidth);
        const double scale = static_cast<double>(work.cols) / bench.grey.cols;
        const std::vector<BarcodeCandidate> accepted =
            acceptOrientedBlobs(work, findOrientedBlobs(work, kOrientedWorkWidth), scale);
        ASSERT_FALSE(accepted.empty());
        const BarcodeCandidate& best = accepted.front();
        const cv::Point2f centre(static_cast<float>(best.box.center.x / scale),
                                 static_cast<float>(best.box.center.y / scale));
        EXPECT_TRUE(insideOutline(bench.placement, centre))
            << "centre " << centre.x << ", " << centre.y;
        // The long side runs along the code (across the bars); the code is turned
        // counter-clockwise on screen, which is -angle in image coordinates.
        EXPECT_LE(lineAngleDifference(normalizedAxisAngle(best), -angle), 3.0)
            << "axis " << normalizedAxisAngle(best);
        EXPECT_EQ(best.source, CandidateSource::Oriented);
        EXPECT_DOUBLE_EQ(best.scale, 0.75);
        // Oriented candidates carry no strength. Code that ranks candidates from several finders
        // cannot rely on this field for them.
        EXPECT_EQ(best.strength, 0.0);
        EXPECT_GT(best.transitions, 13);
    }
}

TEST(OrientedBlobs, BlobsMeasureTheCodeInInputCoordinates) {
    // On the full frame, reduced inside the finder: the blob covers the bars in frame pixels.
    const Bench bench = benchWithCode(30.0);
    const std::vector<OrientedBlob> blobs = findOrientedBlobs(bench.grey, kOrientedWorkWidth);
    ASSERT_FALSE(blobs.empty());
    const OrientedBlob& best = blobs.front();
    EXPECT_TRUE(insideOutline(bench.placement, best.box.center));
    // Width across the bars, height along them. Both cover the bars (quiet zones excluded)
    // and exceed them by at most the spread of the larger window (25 x 25, reaching up to
    // 12 * sqrt 2 reduced pixels beyond the bars on a turned code) plus the blob's own
    // margins (4 + 12.5 across, 4 + 4 along), in full-frame pixels.
    const double barsLength = bench.placement.box.size.width - 2 * 30.0;
    // This comes to about 33.9 reduced pixels for both ends together. The width may therefore
    // exceed the bars by (33.9 + 16.5) / 0.75, about 67 frame pixels, and the height by (33.9 + 8)
    // / 0.75, about 56.
    const double spread = 2.0 * 12.0 * std::sqrt(2.0);
    EXPECT_GE(best.box.size.width, barsLength);
    EXPECT_LE(best.box.size.width, barsLength + (spread + 16.5) / 0.75);
    EXPECT_GE(best.box.size.height, 90.0);
    EXPECT_LE(best.box.size.height, 90.0 + (spread + 8.0) / 0.75);
    EXPECT_NEAR(lineAngleDifference(best.box.angle, -30.0), 0.0, 3.0);
    EXPECT_GE(best.coherence, 0.65);
    EXPECT_LE(best.coherence, 1.0);
}

TEST(OrientedBlobs, NothingWithoutAUsableImageOrStripes) {
    const cv::Mat striped = benchWithCode(0.0).grey;
    // The same striped picture gives blobs at the normal width. The empty results for its colour,
    // narrow and flat variants below are therefore due to the input limits and not to missing
    // stripes.
    ASSERT_FALSE(findOrientedBlobs(striped, kOrientedWorkWidth).empty());
    cv::Mat colour;
    cv::cvtColor(striped, colour, cv::COLOR_GRAY2BGR);
    cv::Mat noise(1080, 1920, CV_8UC1);
    cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 256);
    struct Case {
        const char* name;
        cv::Mat image;
        int maxWidth;
    };
    // The 1920 x 180 strip is reduced by 1920 / 64 = 30 and ends up 6 rows high: its width meets
    // the minimum but its height does not. Uniform grey has no gradients at all, while strong
    // noise has plenty but without a common direction.
    const Case cases[] = {
        {"empty image", cv::Mat(), kOrientedWorkWidth},
        {"colour image", colour, kOrientedWorkWidth},
        {"maximum width below 64", striped, 63},
        {"reduced to 64 x 6", striped(cv::Rect(0, 480, 1920, 180)), 64},
        {"uniform grey", blankCanvas({1920, 1080}, 128), kOrientedWorkWidth},
        {"noise only", noise, kOrientedWorkWidth},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(findOrientedBlobs(c.image, c.maxWidth).empty()) << c.name;
    }
}

// Vertical black and white bars 4 pixels wide filling a rectangle of an otherwise white image.
cv::Mat stripedField(cv::Size image, cv::Rect field) {
    cv::Mat grey = blankCanvas(image);
    // One period is 8 pixels, 4 black and 4 white, so a field whose width is a multiple of 8 ends
    // with a white gap.
    for (int x = field.x; x < field.x + field.width; x += 8) {
        cv::rectangle(grey, cv::Rect(x, field.y, 4, field.height), cv::Scalar(0), cv::FILLED);
    }
    return grey;
}

TEST(OrientedBlobs, FieldsOverEighteenPercentOfTheImageAreDropped) {
    // The limit is 0.18 * 307200 = 55296 pixels. The small field has 19200 and passes; the large
    // one has 64000 and does not, but on 1000 x 700 the limit rises to 126000 and the same field
    // fits.
    const cv::Size image(640, 480);
    // 240 x 80 covers about 6 % of the image (9 % with the smoothing margin): one blob.
    const cv::Rect small(200, 200, 240, 80);
    const std::vector<OrientedBlob> found = findOrientedBlobs(stripedField(image, small), 640);
    ASSERT_FALSE(found.empty());
    EXPECT_NEAR(found.front().box.center.x, 320.0, 4.0);
    EXPECT_NEAR(found.front().box.center.y, 240.0, 4.0);
    // The bars plus at most the larger window's spread (24) and the margins 4 + 12.5.
    EXPECT_GE(found.front().box.size.width, 240.0f);
    // An upright field spreads by 12 pixels at either end without the diagonal factor, so the
    // allowance is 24 + 16.5 = 40.5.
    EXPECT_LE(found.front().box.size.width, 240.0f + 40.5f);

    // 400 x 160 covers 21 %: perfectly striped, still no blob anywhere near its size...
    const cv::Rect large(120, 160, 400, 160);
    // Blobs may still be reported here, for instance for a part of the field. They only have to
    // stay under the area limit and well short of the field's 400 pixels.
    for (const OrientedBlob& blob : findOrientedBlobs(stripedField(image, large), 640)) {
        EXPECT_LT(static_cast<double>(blob.box.size.width) * blob.box.size.height,
                  0.18 * image.area());
        EXPECT_LT(blob.box.size.width, 200.0f);
    }
    // ...while on a larger image the same field is found.
    const std::vector<OrientedBlob> onLarger =
        findOrientedBlobs(stripedField({1000, 700}, large), 1000);
    ASSERT_FALSE(onLarger.empty());
    EXPECT_GE(onLarger.front().box.size.width, 400.0f);
    EXPECT_LE(onLarger.front().box.size.width, 400.0f + 40.5f);
}

// The finder as written down step by step with whole OpenCV images: the oracle for the
// single-pass tensor sums.
std::vector<OrientedBlob> recipeBlobs(const cv::Mat& grey, int maxWidth) {
    // Capped at 1, so a smaller image is never enlarged. A blob is later divided by this factor to
    // get back to input pixels.
    const double p = std::min(static_cast<double>(maxWidth) / grey.cols, 1.0);
    const cv::Size size(std::max(1, static_cast<int>(std::rint(grey.cols * p))),
                        std::max(1, static_cast<int>(std::rint(grey.rows * p))));
    cv::Mat reduced;
    cv::resize(grey, reduced, size, 0, 0, cv::INTER_AREA);
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(reduced, gx, CV_32F, 1, 0, 3, 1.0, 0.0);
    cv::Sobel(reduced, gy, CV_32F, 0, 1, 3, 1.0, 0.0);
    // The products of the gradients are averaged, not the gradients themselves. The two edges of a
    // bar have opposite signs and would cancel out, whereas their squares and products add up.
    const cv::Mat jxx = gx.mul(gx);
    const cv::Mat jyy = gy.mul(gy);
    const cv::Mat jxy = gx.mul(gy);
    std::vector<OrientedBlob> blobs;
    // Both window sizes append to the same list, so one code can appear twice, once for each
    // window. The order of the windows decides between blobs of equal weight in the stable sort.
    for (const int window : {13, 25}) {
        cv::Mat sxx;
        cv::Mat syy;
        cv::Mat sxy;
        cv::boxFilter(jxx, sxx, -1, cv::Size(window, window));
        cv::boxFilter(jyy, syy, -1, cv::Size(window, window));
        cv::boxFilter(jxy, sxy, -1, cv::Size(window, window));
        OrientationGrid grid;
        // One cell stands for 4 x 4 pixels and is sampled at offset 2 in both directions. The
        // integer division drops an incomplete last cell: 203 columns give 50 cells, the last one
        // sampled at column 198, so the reads below stay inside the image.
        grid.columns = size.width / 4;
        grid.rows = size.height / 4;
        grid.cells.resize(static_cast<std::size_t>(grid.columns * grid.rows));
        for (int r = 0; r < grid.rows; ++r) {
            for (int c = 0; c < grid.columns; ++c) {
                const double a = sxx.at<float>(4 * r + 2, 4 * c + 2);
                const double b = syy.at<float>(4 * r + 2, 4 * c + 2);
                // d and e are proportional to the cosine and sine of twice the gradient angle.
                // Doubling makes opposite gradients, such as the two edges of one bar, point the
                // same way.
                const double d = a - b;
                const double e = 2.0 * static_cast<double>(sxy.at<float>(4 * r + 2, 4 * c + 2));
                const double mag = std::hypot(d, e);
                // The result is 1 when all gradients in the window lie on one line and 0 when no
                // direction prevails. With a = 900, b = 100 and sxy = 0 it is 800 / 1000 = 0.8,
                // above the 0.65 needed. The floor of 1 prevents a division by zero on flat areas.
                const double coherence = mag / std::max(a + b, 1.0);
                // Cells failing either limit keep their default values and stay unusable. The
                // energy limit matters because a faint gradient can be perfectly coherent by
                // accident.
                if (coherence >= 0.65 && a + b >= 250.0) {
                    grid.at(c, r) = {static_cast<float>(d / std::max(mag, 1.0)),
                                     static_cast<float>(e / std::max(mag, 1.0)),
                                     static_cast<float>(coherence), 0};
                }
            }
        }
        appendRegionBlobs(grid, window, p, size, blobs);
    }
    // The weight is area times coherence, so a large field comes before a small one of similar
    // clarity. The sort has to come before the cut to 64, otherwise the cut would depend on the
    // order in which regions were found.
    std::stable_sort(blobs.begin(), blobs.end(), [](const OrientedBlob& a, const OrientedBlob& b) {
        const auto weight = [](const OrientedBlob& blob) {
            return static_cast<double>(blob.box.size.width) * blob.box.size.height * blob.coherence;
        };
        return weight(a) > weight(b);
    });
    if (blobs.size() > 64) {
        blobs.resize(64);
    }
    return blobs;
}

TEST(OrientedBlobs, TensorSumsEqualTheFilteredImages) {
    struct Case {
        const char* name;
        cv::Mat grey;
        int maxWidth;
    };
    Bench several = benchWithCode(135.0, {1500.0f, 300.0f});
    placeSymbol(several.grey, renderSymbol(Symbology::Code128, "YT9876543210", {2, 60, 10}),
                {400.0f, 800.0f}, 12.0);
    placeSymbol(several.grey, renderSymbol(Symbology::Code39, "JD0123456789", {2, 50, 10}),
                {1000.0f, 900.0f}, 80.0);
    // Codes cut by the image border exercise the reflected borders of every filter.
    cv::Mat edges = blankCanvas({203, 157}, 200);
    placeSymbol(edges, renderSymbol(Symbology::Code128, "LF20240618", {2, 40, 4}), {30.0f, 20.0f},
                20.0);
    placeSymbol(edges, renderSymbol(Symbology::ITF, "1234567890", {2, 40, 4}), {170.0f, 140.0f},
                -70.0);
    // The cases cover reductions of 0.75 and 1/3 and two images kept at their own size. The small
    // one is 203 x 157, so neither side is a multiple of the 4-pixel cells.
    const Case cases[] = {
        {"full frame reduced to 1440", several.grey, 1440},
        {"work image at its own width", shrinkToWidth(several.grey, 1440), 1440},
        {"codes at the borders", edges, 1440},
        {"full frame reduced to 640", several.grey, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OrientedBlob> expected = recipeBlobs(c.grey, c.maxWidth);
        ASSERT_FALSE(expected.empty()) << "nothing to compare";
        const std::vector<OrientedBlob> actual = findOrientedBlobs(c.grey, c.maxWidth);
        ASSERT_EQ(actual.size(), expected.size());
        // Blobs are compared by position in the list, so the finder must also sort like the recipe
        // and treat ties alike.
        for (std::size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE("blob " + std::to_string(i));
            EXPECT_FLOAT_EQ(actual[i].box.center.x, expected[i].box.center.x);
            EXPECT_FLOAT_EQ(actual[i].box.center.y, expected[i].box.center.y);
            EXPECT_FLOAT_EQ(actual[i].box.size.width, expected[i].box.size.width);
            EXPECT_FLOAT_EQ(actual[i].box.size.height, expected[i].box.size.height);
            EXPECT_FLOAT_EQ(actual[i].box.angle, expected[i].box.angle);
            EXPECT_DOUBLE_EQ(actual[i].coherence, expected[i].coherence);
        }
    }
}

// Cells drawn as text: '#' a usable cell with gradient along x, 'o' one turned by 15
// degrees, 'x' one turned by 25 degrees, '.' an unusable cell.
OrientationGrid gridOf(const std::vector<std::string>& rows) {
    // Each row must be as long as the first, which sets the number of columns; a shorter one would
    // be read past its end.
    OrientationGrid grid;
    grid.rows = static_cast<int>(rows.size());
    grid.columns = static_cast<int>(rows.front().size());
    grid.cells.resize(static_cast<std::size_t>(grid.rows * grid.columns));
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            const char mark = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            const double turn = mark == 'o' ? 15.0 : (mark == 'x' ? 25.0 : 0.0);
            if (mark != '.') {
                // Cells store the doubled angle, as the finder does: 15 degrees becomes (cos 30,
                // sin 30), about (0.87, 0.5). A gradient and its opposite thus give the same cell.
                const double twice = 2.0 * turn * CV_PI / 180.0;
                grid.at(c, r) = {static_cast<float>(std::cos(twice)),
                                 static_cast<float>(std::sin(twice)), 0.9f, 0};
            }
        }
    }
    return grid;
}

TEST(OrientedBlobs, RegionRules) {
    struct Case {
        const char* name;
        std::vector<std::string> cells;
        cv::Size reduced;
        bool kept;
    };
    const cv::Size roomy(1000, 1000);
    // Cells are 4 pixels wide, and cases that straddle a limit come in pairs. 9 x 2 cells reach
    // the 18 cells needed but measure only 36 pixels, so length alone decides; the parts beside
    // the gap have 10 and 12 cells and fail on the count. The elongation cases are 192 / 8 = 24
    // and 196 / 8 = 24.5 at the upper end, 44 / 24 and 40 / 24 at the lower. The zigzag uses 20 of
    // 60 cells.
    const Case cases[] = {
        {"18 cells", {"###########", "#######...."}, roomy, true},
        {"17 cells", {"###########", "######....."}, roomy, false},
        {"18 cells, one 15 degrees off the seed", {"###########", "######o...."}, roomy, true},
        {"the cell 25 degrees off does not join", {"###########", "######x...."}, roomy, false},
        {"a gap splits the region", {"#####.######", "#####.######"}, roomy, false},
        {"length 40 is enough", {"##########", "##########"}, roomy, true},
        {"length 36 is too short", {"#########", "#########"}, roomy, false},
        {"one row is too thin", {"##############################"}, roomy, false},
        {"elongation 24 is kept", {std::string(48, '#'), std::string(48, '#')}, roomy, true},
        {"elongation 24.5 is dropped", {std::string(49, '#'), std::string(49, '#')}, roomy, false},
        {"elongation 1.83 is kept",
         {"###########", "###########", "###########", "###########", "###########", "###########"},
         roomy,
         true},
        {"elongation 1.67 is dropped",
         {"##########", "##########", "##########", "##########", "##########", "##########"},
         roomy,
         false},
        // A zigzag three rows tall fills a third of its box.
        {"fill below 0.35",
         {"#...#...#...#...#...", ".#.#.#.#.#.#.#.#.#.#", "..#...#...#...#...#."},
         roomy,
         false},
        // 20 x 4 cells make 80 x 16 = 1280 pixels: 0.18 of 7200 is 1296, of 7000 1260.
        {"area within 18 %",
         {std::string(20, '#'), std::string(20, '#'), std::string(20, '#'), std::string(20, '#')},
         {100, 72},
         true},
        {"area over 18 %",
         {std::string(20, '#'), std::string(20, '#'), std::string(20, '#'), std::string(20, '#')},
         {100, 70},
         false},
    };
    for (const Case& c : cases) {
        // The grid is built anew for each case because appendRegionBlobs marks the cells it has
        // visited, and a used grid would yield no further regions.
        OrientationGrid grid = gridOf(c.cells);
        std::vector<OrientedBlob> blobs;
        appendRegionBlobs(grid, 13, 1.0, c.reduced, blobs);
        EXPECT_EQ(blobs.size(), c.kept ? 1u : 0u) << c.name;
    }
}

TEST(OrientedBlobs, RegionBecomesABoxInInputPixels) {
    // 11 + 7 cells, gradient along x, sampled at half the input size with window 25.
    OrientationGrid grid = gridOf({"###########", "#######...."});
    std::vector<OrientedBlob> blobs;
    appendRegionBlobs(grid, 25, 0.5, {1000, 1000}, blobs);
    ASSERT_EQ(blobs.size(), 1u);
    const OrientedBlob& blob = blobs.front();
    // Cell centres span x 2..42 and y 2..6: length 44, height 8, centre (22, 4), all halved.
    EXPECT_FLOAT_EQ(blob.box.center.x, 44.0f);
    EXPECT_FLOAT_EQ(blob.box.center.y, 8.0f);
    // The box gets half a window more across the bars, 25 / 2 = 12.5, and one cell more along
    // them. Both are added in reduced pixels and then divided by 0.5, which gives 113 x 24.
    EXPECT_FLOAT_EQ(blob.box.size.width, (44.0f + 12.5f) / 0.5f);
    EXPECT_FLOAT_EQ(blob.box.size.height, (8.0f + 4.0f) / 0.5f);
    EXPECT_FLOAT_EQ(blob.box.angle, 0.0f);
    EXPECT_NEAR(blob.coherence, 0.9, 1e-6);
    // The mark is set on usable cells and left alone on the others. It keeps a cell from being
    // counted in two regions.
    for (const OrientationCell& cell : grid.cells) {
        EXPECT_EQ(cell.visited, cell.coherence > 0.0f ? 1 : 0);
    }

    // The same cells with their gradients along y: the box turns by 90 degrees.
    OrientationGrid turned;
    turned.columns = 2;
    turned.rows = 11;
    turned.cells.resize(22);
    for (int r = 0; r < 11; ++r) {
        for (int c = 0; c < 2; ++c) {
            if (c == 0 || r < 7) {
                // (-1, 0) is the cosine and sine of 180 degrees, twice the 90 degrees of a
                // gradient along y. The condition above fills one column of 11 cells and one of 7,
                // the same 18 cells as before turned on their side.
                turned.at(c, r) = {-1.0f, 0.0f, 0.9f, 0};
            }
        }
    }
    blobs.clear();
    appendRegionBlobs(turned, 13, 1.0, {1000, 1000}, blobs);
    ASSERT_EQ(blobs.size(), 1u);
    // An axis at 90 degrees is the same line as one at -90, so the sign is ignored.
    EXPECT_NEAR(std::abs(blobs.front().box.angle), 90.0f, 1e-4);
    // Width still means the direction across the bars, now vertical on the image: 44 plus half of
    // window 13. The height is 8 + 4 = 12, and with a scale of 1 nothing is divided.
    EXPECT_NEAR(blobs.front().box.size.width, 44.0f + 6.5f, 1e-3);
    EXPECT_NEAR(blobs.front().box.size.height, 12.0f, 1e-3);
    EXPECT_NEAR(blobs.front().box.center.x, 4.0f, 1e-3);
    EXPECT_NEAR(blobs.front().box.center.y, 22.0f, 1e-3);
}

TEST(OrientedBlobs, AcceptanceKeepsBarcodeLikeStripesOnly) {
    const Bench bench = benchWithCode(0.0);
    const cv::Mat work = shrinkToWidth(bench.grey, kOrientedWorkWidth);
    // The code's bars in work pixels, a box on plain bench, and a single dark edge.
    const cv::RotatedRect bars({900.0f * 0.75f, 520.0f * 0.75f},
                               {(bench.placement.box.size.width - 60.0f) * 0.75f, 60.0f}, 0.0f);
    const cv::RotatedRect plain({300.0f, 600.0f}, {300.0f, 60.0f}, 0.0f);
    // The dark area goes on a copy. It starts at x = 1100, in the middle of the edge box, so that
    // box holds one strong brightness step and no repeated bars.
    cv::Mat edged = work.clone();
    edged(cv::Rect(1100, 0, 340, edged.rows)).setTo(20);
    const cv::RotatedRect edge({1100.0f, 700.0f}, {300.0f, 60.0f}, 0.0f);

    // The edge has the highest coherence of the three and must still be refused: a clear direction
    // alone does not make a barcode. What decides is the stripe measurement on the image.
    const std::vector<OrientedBlob> blobs{{bars, 0.9}, {plain, 0.8}, {edge, 0.95}};
    std::vector<BarcodeCandidate> accepted = acceptOrientedBlobs(edged, blobs, 0.75);
    ASSERT_EQ(accepted.size(), 1u);
    const BarcodeCandidate& c = accepted.front();
    // Measuring the same box on the same image gives the expected values. They are compared
    // exactly, since acceptance should pass the figures on unchanged.
    const StripeMeasures m = measureStripes(edged, bars);
    EXPECT_EQ(c.box.center, bars.center);
    EXPECT_EQ(c.box.size, bars.size);
    EXPECT_EQ(c.source, CandidateSource::Oriented);
    EXPECT_EQ(c.scale, 0.75);
    EXPECT_EQ(c.strength, 0.0) << "the measure's score is not kept";
    EXPECT_EQ(c.transitions, m.transitions);
    EXPECT_EQ(c.anisotropy, m.anisotropy);
    EXPECT_EQ(c.quietRatio, m.quietRatio);
    EXPECT_EQ(c.edgeConsistency, m.edgeConsistency);
    EXPECT_EQ(c.bandCorrelation, m.bandCorrelation);
    EXPECT_EQ(c.edgeContinuity, m.edgeContinuity);
    // Sharpness is still unset at this stage. The test of the full localisation below expects it
    // to be positive after selection.
    EXPECT_EQ(c.sharpness, 0.0);
}

TEST(OrientedBlobs, LocatesEveryCodeOfAFrame) {
    Bench bench = benchWithCode(30.0, {500.0f, 300.0f});
    const Placement first = bench.placement;
    const Placement second =
        placeSymbol(bench.grey, renderSymbol(Symbology::Code128, "YT9876543210", {3, 80, 10}),
                    {1400.0f, 750.0f}, 100.0);
    const std::vector<BarcodeCandidate> candidates = locateOrientedCandidates(bench.grey);
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_LE(candidates.size(), 12u);
    // Candidates may outnumber the codes, as the two windows can each report one, so it is enough
    // that some candidate's centre falls on each placed symbol.
    for (const Placement* placement : {&first, &second}) {
        const bool found =
            std::any_of(candidates.begin(), candidates.end(), [&](const BarcodeCandidate& c) {
                // Candidate boxes are in reduced pixels while the placement is in frame pixels,
                // hence the division by the scale.
                const cv::Point2f centre(static_cast<float>(c.box.center.x / c.scale),
                                         static_cast<float>(c.box.center.y / c.scale));
                return insideOutline(*placement, centre);
            });
        EXPECT_TRUE(found);
    }
    for (const BarcodeCandidate& c : candidates) {
        EXPECT_EQ(c.source, CandidateSource::Oriented);
        EXPECT_GT(c.sharpness, 0.0) << "selection measured it against the frame";
    }
    EXPECT_TRUE(locateOrientedCandidates(noisyBench()).empty());
}

TEST(OrientedBlobs, FineLocalizationFindsBarsOfAboutOnePixelPerModule) {
    // A Code 128 drawn at ten pixels per module and shrunk to 1.1: on the 1440 copy its bars
    // fall below one pixel per module and blur into grey; at full size they are stripes.
    const cv::Mat art = renderSymbol(Symbology::Code128, kNumber, {10, 400, 10});
    cv::Mat symbol;
    // Area averaging turns 10 pixels per module into 1.1 with soft grey edges, much as a distant
    // code looks to a camera. On a copy reduced by 0.75 a module would be only 0.825 pixels wide.
    cv::resize(art, symbol, cv::Size(), 0.11, 0.11, cv::INTER_AREA);
    for (const double angle : {20.0, 50.0}) {
        SCOPED_TRACE("turned by " + std::to_string(angle));
        Bench bench{noisyBench(), {}};
        bench.placement = placeSymbol(bench.grey, symbol, {900.0f, 520.0f}, angle);
        const std::vector<BarcodeCandidate> fine = locateFineOrientedCandidates(bench.grey);
        const bool found = std::any_of(fine.begin(), fine.end(), [&](const BarcodeCandidate& c) {
            return insideOutline(bench.placement,
                                 cv::Point2f(static_cast<float>(c.box.center.x / c.scale),
                                             static_cast<float>(c.box.center.y / c.scale)));
        });
        EXPECT_TRUE(found);
        for (const BarcodeCandidate& c : fine) {
            // A scale of 1 shows that the search ran on the full-size image, so box coordinates
            // are frame coordinates already.
            EXPECT_DOUBLE_EQ(c.scale, 1.0);
        }
    }
    // Working at full size averages away less noise than a reduced copy does, so the plain bench
    // is checked for this path as well.
    EXPECT_TRUE(locateFineOrientedCandidates(noisyBench()).empty());
}

}  // namespace
}  // namespace lumenfold

/*
 * Turns a tracking number and the local time into a small coverage mask and mixes it into the
 * top-right corner of NV12 frames. Text is drawn only when the text or the frame size differs from
 * what the mask records; otherwise a frame goes straight to blending. Both drawWatermark overloads
 * take that path: check the frame, build the text, render if stale, blend. One works on a mask and
 * rasterizer supplied by the caller, the other on a thread-local pair that needs no lock.
 */
#include "record/Watermark.h"

#include <algorithm>
#include <chrono>
#include <format>
#include <memory>
#include <new>
#include <stdexcept>

namespace lumenfold {
namespace {

constexpr std::uint32_t kMinFrameWidth = 160;
constexpr std::uint32_t kMinFrameHeight = 80;
constexpr int kMinStartPixels = 12;  // the first font tried is never smaller
constexpr int kSmallestPixels = 6;   // below this the text is cut instead
// Must stay even, because chroma row (y0 + 2 * ci) / 2 has to pair with luma rows y0 + 2 * ci and
// the one after. The 16 taken off the frame size in renderWatermarkMask is twice this value and
// has to change with it.
constexpr int kMargin = 8;           // from the top and right edges of the frame
constexpr int kTextOffset = 2;       // the text cell's corner inside the mask
constexpr int kHaloLuma = 16;        // black in limited range

// Empty coverage means nothing has been rendered yet. Colour is not compared, since the mask holds
// coverage only and blendWatermark picks the colour.
bool maskHolds(const WatermarkMask& mask, const std::string& text, std::uint32_t width,
               std::uint32_t height) {
    return !mask.coverage.empty() && mask.frameWidth == width && mask.frameHeight == height &&
           mask.text == text;
}

// 3/4 of the largest coverage in each cell's 3x3 neighbourhood inside the mask.
std::vector<std::uint8_t> haloOf(const std::vector<std::uint8_t>& coverage, int width, int height) {
    // The 3x3 maximum is taken along the rows first, then down the columns of that result. The
    // separate buffer keeps neighbours unmodified; done in place, one bright cell would spread
    // along the whole row.
    std::vector<std::uint8_t> across(coverage.size());
    for (int i = 0; i < height; ++i) {
        const std::uint8_t* row = coverage.data() + static_cast<std::size_t>(i) * width;
        std::uint8_t* out = across.data() + static_cast<std::size_t>(i) * width;
        for (int j = 0; j < width; ++j) {
            std::uint8_t m = row[j];
            if (j > 0) {
                m = std::max(m, row[j - 1]);
            }
            if (j + 1 < width) {
                m = std::max(m, row[j + 1]);
            }
            out[j] = m;
        }
    }
    std::vector<std::uint8_t> halo(coverage.size());
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            const auto at = [&](int r) { return across[static_cast<std::size_t>(r) * width + j]; };
            std::uint8_t m = at(i);
            if (i > 0) {
                m = std::max(m, at(i - 1));
            }
            if (i + 1 < height) {
                m = std::max(m, at(i + 1));
            }
            // Solid text gives 3 * 255 / 4 = 191. The product is computed as int, so it does not
            // overflow a byte; a maximum of 1 rounds down to 0.
            halo[static_cast<std::size_t>(i) * width + j] = static_cast<std::uint8_t>(3 * m / 4);
        }
    }
    return halo;
}

// Sum of the 2x2 block's coverage inside the mask, over 4, per chroma sample.
std::vector<std::uint8_t> chromaOf(const std::vector<std::uint8_t>& coverage, int width,
                                   int height) {
    // Rounded up so that an odd last column or row still gets a sample: 301 columns give 151.
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    std::vector<std::uint8_t> chroma(static_cast<std::size_t>(cw) * ch);
    for (int ci = 0; ci < ch; ++ci) {
        for (int cj = 0; cj < cw; ++cj) {
            unsigned sum = 0;
            for (int di = 0; di < 2; ++di) {
                for (int dj = 0; dj < 2; ++dj) {
                    const int i = 2 * ci + di;
                    const int j = 2 * cj + dj;
                    if (i < height && j < width) {
                        sum += coverage[static_cast<std::size_t>(i) * width + j];
                    }
                }
            }
            // Cells outside the mask add nothing but the divisor stays 4, so a solid pair in an
            // odd last column gives 510 / 4 = 127, about half strength for a half-covered block.
            chroma[static_cast<std::size_t>(ci) * cw + cj] = static_cast<std::uint8_t>(sum / 4);
        }
    }
    return chroma;
}

std::string textNow(std::string_view trackingNumber, std::chrono::system_clock::time_point now) {
    return watermarkText(trackingNumber, toLocalTime(now));
}

// The recorder thread's cache: one mask and the rasterizer that draws it, for the life of
// the thread.
struct ThreadWatermark {
    WatermarkMask mask;
    std::unique_ptr<TextRasterizer> rasterizer;
};

}  // namespace

std::string watermarkText(std::string_view trackingNumber, const LocalTime& time) {
    return std::format("{} | {:04}-{:02}-{:02} {:02}:{:02}:{:02}", trackingNumber, time.year,
                       time.month, time.day, time.hour, time.minute, time.second);
}

bool wantsWatermark(std::uint32_t width, std::uint32_t height, std::string_view trackingNumber) {
    return width >= kMinFrameWidth && height >= kMinFrameHeight && !trackingNumber.empty();
}

bool renderWatermarkMask(WatermarkMask& mask, const std::string& text, std::uint32_t width,
                         std::uint32_t height, TextRasterizer& rasterizer) {
    if (maskHolds(mask, text, width, height)) {
        return false;
    }
    // Signed 64-bit, so that the subtractions below go negative for a tiny frame instead of
    // wrapping around.
    const std::int64_t frameWidth = width;
    const std::int64_t frameHeight = height;
    // A 720-row frame starts at 24 pixels; an 80-row frame would get 2 and is raised to 12. The
    // upper cap is applied before narrowing to int.
    int pixels = std::max<int>(kMinStartPixels,
                               static_cast<int>(std::min<std::int64_t>(frameHeight / 30, 1 << 16)));
    TextExtent extent = rasterizer.measure(text, pixels);
    // Shrink until the line fits beside the margins, but not below the smallest size.
    while (extent.width > frameWidth - 24 && pixels > kSmallestPixels) {
        --pixels;
        extent = rasterizer.measure(text, pixels);
    }
    const auto maskWidth = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{extent.width} + 2 * kTextOffset, frameWidth - 16));
    const auto maskHeight = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{extent.height} + 2 * kTextOffset, frameHeight - 16));
    if (maskWidth < 1 || maskHeight < 1) {
        throw std::runtime_error("watermark bitmap failed");
    }

    // Built aside and moved in at the end, so that an exception on the way leaves the caller's
    // mask as it was, its text still matching its coverage.
    WatermarkMask rendered;
    try {
        rendered.coverage.assign(static_cast<std::size_t>(maskWidth) * maskHeight, 0);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("watermark bitmap failed");
    }
    rasterizer.draw(text, pixels, kTextOffset, kTextOffset, rendered.coverage.data(), maskWidth,
                    maskHeight);
    rendered.text = text;
    rendered.frameWidth = width;
    rendered.frameHeight = height;
    rendered.maskWidth = maskWidth;
    rendered.maskHeight = maskHeight;
    rendered.halo = haloOf(rendered.coverage, maskWidth, maskHeight);
    rendered.chroma = chromaOf(rendered.coverage, maskWidth, maskHeight);
    mask = std::move(rendered);
    return true;
}

void blendWatermark(std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
                    const WatermarkMask& mask, bool red) {
    // A mask made for another frame size would not fit where it is placed.
    if (nv12 == nullptr || mask.coverage.empty() || mask.frameWidth != width ||
        mask.frameHeight != height) {
        return;
    }
    const WatermarkColour colour = red ? kWatermarkRed : kWatermarkWhite;
    const int maskWidth = mask.maskWidth;
    const int maskHeight = mask.maskHeight;
    // Even, so that column x0 + j of an even j is a U byte.
    const std::size_t x0 =
        (static_cast<std::size_t>(width) - maskWidth - kMargin) & ~std::size_t{1};
    // The caps in renderWatermarkMask keep x0 at 8 or more and leave 8 rows free below the mask.
    // For a 1280-pixel frame and a 301-pixel mask, 971 is rounded down to 970.
    const std::size_t y0 = kMargin;

    for (int i = 0; i < maskHeight; ++i) {
        std::uint8_t* luma = nv12 + (y0 + i) * width + x0;
        const std::uint8_t* a = mask.coverage.data() + static_cast<std::size_t>(i) * maskWidth;
        const std::uint8_t* s = mask.halo.data() + static_cast<std::size_t>(i) * maskWidth;
        for (int j = 0; j < maskWidth; ++j) {
            // Both must be tested: a coverage of 1 can have a halo of 0.
            if ((a[j] | s[j]) == 0) {
                continue;  // both formulas give the pixel back unchanged
            }
            const unsigned y = luma[j];
            // The halo goes on before the text, so full coverage still ends at exactly colour.y.
            // Beside solid text, s = 191 takes a luma of 235 down to 71. Adding 127 rounds to
            // nearest.
            const unsigned darkened = (s[j] * kHaloLuma + (255u - s[j]) * y + 127u) / 255u;
            luma[j] = static_cast<std::uint8_t>(
                ((255u - a[j]) * darkened + a[j] * colour.y + 127u) / 255u);
        }
    }

    std::uint8_t* uvPlane = nv12 + static_cast<std::size_t>(width) * height;
    const int chromaWidth = (maskWidth + 1) / 2;
    const int chromaHeight = (maskHeight + 1) / 2;
    for (int ci = 0; ci < chromaHeight; ++ci) {
        // With y0 = 8, ci = 3 lands on chroma row 7, shared by luma rows 14 and 15. A UV row is
        // also width bytes long, so x0 serves both planes.
        std::uint8_t* uv = uvPlane + ((y0 + 2 * ci) / 2) * width + x0;
        const std::uint8_t* e = mask.chroma.data() + static_cast<std::size_t>(ci) * chromaWidth;
        for (int cj = 0; cj < chromaWidth; ++cj) {
            const unsigned weight = e[cj];
            if (weight == 0) {
                continue;
            }
            std::uint8_t& u = uv[2 * cj];
            std::uint8_t& v = uv[2 * cj + 1];
            // Only text coverage shifts the chroma; the halo darkens luma and leaves the tint
            // alone.
            u = static_cast<std::uint8_t>(((255u - weight) * u + weight * colour.u + 127u) / 255u);
            v = static_cast<std::uint8_t>(((255u - weight) * v + weight * colour.v + 127u) / 255u);
        }
    }
}

void drawWatermark(std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
                   const std::string& trackingNumber, bool red, WatermarkMask& mask,
                   TextRasterizer& rasterizer, const WallClock& clock) {
    if (nv12 == nullptr || !wantsWatermark(width, height, trackingNumber)) {
        return;
    }
    // The time of encoding, not of capture: the text changes once a second.
    renderWatermarkMask(mask, textNow(trackingNumber, clock()), width, height, rasterizer);
    blendWatermark(nv12, width, height, mask, red);
}

void drawWatermark(std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
                   const std::string& trackingNumber, bool red,
                   const TextRasterizerFactory& makeRasterizer) {
    if (nv12 == nullptr || !wantsWatermark(width, height, trackingNumber)) {
        return;
    }
    // The mask is tied to text and frame size, not to a recording, so whatever this thread draws
    // next can reuse or replace it.
    thread_local ThreadWatermark cache;
    const std::string text = textNow(trackingNumber, std::chrono::system_clock::now());
    // Checked here as well as in renderWatermarkMask, so that no rasterizer is made while the mask
    // still fits.
    if (!maskHolds(cache.mask, text, width, height)) {
        if (!cache.rasterizer) {
            try {
                if (makeRasterizer) {
                    cache.rasterizer = makeRasterizer();
                }
            } catch (const std::runtime_error&) {
                // A runtime_error from the factory keeps its own text; anything else is replaced
                // by the general one.
                throw;
            } catch (...) {
                throw std::runtime_error("watermark DC failed");
            }
            // Reached for an empty factory as well as for one that returned null. The cache stays
            // without a rasterizer, so the next call that needs one tries again.
            if (!cache.rasterizer) {
                throw std::runtime_error("watermark DC failed");
            }
        }
        renderWatermarkMask(cache.mask, text, width, height, *cache.rasterizer);
    }
    blendWatermark(nv12, width, height, cache.mask, red);
}

std::function<void(std::uint8_t*, std::uint32_t, std::uint32_t, const std::string&, bool)>
makeWatermarkOverlay(TextRasterizerFactory makeRasterizer) {
    // The closure owns the factory, but the cache belongs to the thread: overlays called on one
    // thread share the rasterizer made by whichever rendered first.
    return [makeRasterizer = std::move(makeRasterizer)](
               std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
               const std::string& trackingNumber, bool red) {
        drawWatermark(nv12, width, height, trackingNumber, red, makeRasterizer);
    };
}

}  // namespace lumenfold

#include "record/FrameToNv12.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumenfold {
namespace {

constexpr double kMaxOutputWidth = 1920.0;
constexpr double kMaxOutputHeight = 1080.0;

std::uint32_t evenSide(double scale, std::uint32_t side) {
    const auto scaled = static_cast<std::uint32_t>(scale * static_cast<double>(side));
    return std::max<std::uint32_t>(2, scaled & ~1u);
}

// map[i] = min(size * i / outputs + offset, offset + size - 1), in 64 bits so large frames
// cannot overflow.
std::vector<std::uint32_t> spreadMap(std::uint32_t offset, std::uint32_t size,
                                     std::uint32_t outputs) {
    std::vector<std::uint32_t> map(outputs);
    for (std::uint32_t i = 0; i < outputs; ++i) {
        const std::uint64_t source = std::uint64_t{size} * i / outputs + offset;
        map[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(source, offset + size - 1));
    }
    return map;
}

inline std::uint8_t lumaOf(const std::uint8_t* p) {
    const int b = p[0];
    const int g = p[1];
    const int r = p[2];
    return static_cast<std::uint8_t>(std::min(255, ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16));
}

inline std::uint8_t clampByte(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Whether the output columns read consecutive source columns: a camera picture at the output
// size, neither scaled nor mirrored across (the usual case), converted a run at a time.
bool consecutiveColumns(const std::vector<std::uint32_t>& columns) {
    for (std::size_t k = 1; k < columns.size(); ++k) {
        if (columns[k] != columns[k - 1] + 1) {
            return false;
        }
    }
    return !columns.empty();
}

#if defined(__SSE2__)

// Blue, green and red of 8 BGRA pixels, each widened to 16 bits.
struct Channels {
    __m128i blue, green, red;
};

inline Channels channelsOf(const std::uint8_t* pixels) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
    const __m128i byte = _mm_set1_epi32(0xFF);
    const auto channel = [&](int shift) {
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, shift), byte),
                               _mm_and_si128(_mm_srli_epi32(high, shift), byte));
    };
    return {channel(0), channel(8), channel(16)};
}

// Y of 8 pixels as bytes in the low half. The sum stays below 65,536, so 16-bit lanes and a
// logical shift give the integer formula exactly.
inline __m128i lumaOf(const Channels& c) {
    __m128i sum = _mm_mullo_epi16(c.red, _mm_set1_epi16(66));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(c.green, _mm_set1_epi16(129)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(c.blue, _mm_set1_epi16(25)));
    sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
    const __m128i y = _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
    return _mm_packus_epi16(y, y);
}

// Truncated means of the 2 x 2 blocks of one channel in two rows of 8 pixels: 4 values in the
// low four 16-bit lanes.
inline __m128i blockMeans(__m128i top, __m128i bottom) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i sums = _mm_add_epi32(_mm_madd_epi16(top, ones), _mm_madd_epi16(bottom, ones));
    const __m128i means = _mm_srli_epi32(sums, 2);
    return _mm_packs_epi32(means, means);
}

// a * x + b * y + c * z + 128, >> 8 (arithmetic), + 128, in 16-bit lanes: every partial sum
// stays within +-28,688.
inline __m128i chromaOf(__m128i x, __m128i y, __m128i z, std::int16_t a, std::int16_t b,
                        std::int16_t c) {
    __m128i sum = _mm_mullo_epi16(x, _mm_set1_epi16(a));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(y, _mm_set1_epi16(b)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(z, _mm_set1_epi16(c)));
    sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
    return _mm_add_epi16(_mm_srai_epi16(sum, 8), _mm_set1_epi16(128));
}

// Converts the leading multiple of 8 pixels of two rows of consecutive source pixels with the
// same formulas as the scalar loop; returns how many output columns it did.
std::size_t convertRowPairRun(const std::uint8_t* top, const std::uint8_t* bottom,
                              std::size_t width, std::uint8_t* yTop, std::uint8_t* yBottom,
                              std::uint8_t* uv) {
    std::size_t k = 0;
    for (; k + 8 <= width; k += 8) {
        const Channels upper = channelsOf(top + k * 4);
        const Channels lower = channelsOf(bottom + k * 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(yTop + k), lumaOf(upper));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(yBottom + k), lumaOf(lower));
        const __m128i blue = blockMeans(upper.blue, lower.blue);
        const __m128i green = blockMeans(upper.green, lower.green);
        const __m128i red = blockMeans(upper.red, lower.red);
        const __m128i u = chromaOf(blue, green, red, 112, -74, -38);
        const __m128i v = chromaOf(red, green, blue, 112, -94, -18);
        const __m128i pairs = _mm_unpacklo_epi16(u, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(uv + k), _mm_packus_epi16(pairs, pairs));
    }
    return k;
}

#else

std::size_t convertRowPairRun(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*,
                              std::uint8_t*, std::uint8_t*) {
    return 0;  // the scalar loop does all
}

#endif

}  // namespace

OutputSize recordingOutputSize(std::uint32_t frameWidth, std::uint32_t frameHeight) {
    const double scale =
        std::min({1.0, kMaxOutputWidth / frameWidth, kMaxOutputHeight / frameHeight});
    return {evenSide(scale, frameWidth), evenSide(scale, frameHeight)};
}

std::uint32_t recordingBitRate(OutputSize size) {
    return std::uint64_t{size.width} * size.height < 1'500'000 ? 4'000'000 : 8'000'000;
}

IndexMaps scaleMaps(std::uint32_t frameWidth, std::uint32_t frameHeight, OutputSize output) {
    return {spreadMap(0, frameWidth, output.width), spreadMap(0, frameHeight, output.height)};
}

std::optional<IndexMaps> zoomMaps(std::uint32_t frameWidth, std::uint32_t frameHeight,
                                  OutputSize output, const RecordingOptions& options) {
    // A region with a negative corner would pass the right/bottom test and then index before
    // the picture, so it is refused as well.
    if (!options.zoomOn || options.zoomMilliseconds == 0 || options.zoomX < 0 ||
        options.zoomY < 0 || options.zoomWidth <= 0 || options.zoomHeight <= 0) {
        return std::nullopt;
    }
    const auto x = static_cast<std::uint32_t>(options.zoomX);
    const auto y = static_cast<std::uint32_t>(options.zoomY);
    const auto width = static_cast<std::uint32_t>(options.zoomWidth);
    const auto height = static_cast<std::uint32_t>(options.zoomHeight);
    if (std::uint64_t{x} + width > frameWidth || std::uint64_t{y} + height > frameHeight) {
        return std::nullopt;
    }
    return IndexMaps{spreadMap(x, width, output.width), spreadMap(y, height, output.height)};
}

IndexMaps mirroredAndFlipped(IndexMaps maps, bool mirror, bool flip) {
    if (mirror) {
        std::reverse(maps.columns.begin(), maps.columns.end());
    }
    if (flip) {
        std::reverse(maps.rows.begin(), maps.rows.end());
    }
    return maps;
}

void convertToNv12(const std::uint8_t* bgra, std::size_t stride, const IndexMaps& maps,
                   std::uint8_t* nv12) {
    const std::size_t width = maps.columns.size();
    const std::size_t height = maps.rows.size();
    std::uint8_t* const chroma = nv12 + width * height;
    const bool consecutive = consecutiveColumns(maps.columns);
    // Each 2 x 2 block of output pixels reads its four source pixels once for both planes.
    for (std::size_t r = 0; r + 1 < height; r += 2) {
        const std::uint8_t* top = bgra + std::size_t{maps.rows[r]} * stride;
        const std::uint8_t* bottom = bgra + std::size_t{maps.rows[r + 1]} * stride;
        std::uint8_t* yTop = nv12 + r * width;
        std::uint8_t* yBottom = yTop + width;
        std::uint8_t* uv = chroma + (r / 2) * width;
        std::size_t k = 0;
        if (consecutive) {
            const std::size_t first = std::size_t{maps.columns[0]} * 4;
            k = convertRowPairRun(top + first, bottom + first, width, yTop, yBottom, uv);
        }
        for (; k + 1 < width; k += 2) {
            const std::size_t left = std::size_t{maps.columns[k]} * 4;
            const std::size_t right = std::size_t{maps.columns[k + 1]} * 4;
            const std::uint8_t* p00 = top + left;
            const std::uint8_t* p01 = top + right;
            const std::uint8_t* p10 = bottom + left;
            const std::uint8_t* p11 = bottom + right;
            yTop[k] = lumaOf(p00);
            yTop[k + 1] = lumaOf(p01);
            yBottom[k] = lumaOf(p10);
            yBottom[k + 1] = lumaOf(p11);
            const int blue = (p00[0] + p01[0] + p10[0] + p11[0]) / 4;
            const int green = (p00[1] + p01[1] + p10[1] + p11[1]) / 4;
            const int red = (p00[2] + p01[2] + p10[2] + p11[2]) / 4;
            uv[k] = clampByte(((112 * blue - 74 * green - 38 * red + 128) >> 8) + 128);
            uv[k + 1] = clampByte(((112 * red - 94 * green - 18 * blue + 128) >> 8) + 128);
        }
    }
}

}  // namespace lumenfold

#include "record/FrameToNv12.h"

#include <algorithm>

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
    // Each 2 x 2 block of output pixels reads its four source pixels once for both planes.
    for (std::size_t r = 0; r + 1 < height; r += 2) {
        const std::uint8_t* top = bgra + std::size_t{maps.rows[r]} * stride;
        const std::uint8_t* bottom = bgra + std::size_t{maps.rows[r + 1]} * stride;
        std::uint8_t* yTop = nv12 + r * width;
        std::uint8_t* yBottom = yTop + width;
        std::uint8_t* uv = chroma + (r / 2) * width;
        for (std::size_t k = 0; k + 1 < width; k += 2) {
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

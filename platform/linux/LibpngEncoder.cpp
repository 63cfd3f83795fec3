#include "platform/linux/LibpngEncoder.h"

#include <png.h>

#include <cstdint>
#include <new>

namespace lumenfold {
namespace {

class LibpngEncoder final : public PngEncoder {
  public:
    bool encodeBgra(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                    std::size_t stride, std::vector<std::uint8_t>& png) override {
        if (pixels == nullptr || width == 0 || height == 0 || stride < std::size_t{width} * 4 ||
            stride > PNG_SIZE_MAX || stride > 0x7FFFFFFFu) {
            return false;
        }
        // The simplified API keeps its error handling inside libpng (no setjmp here) and
        // writes 8-bit samples unchanged; the channel order is swapped by libpng itself.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = PNG_FORMAT_BGRA;
        // Photos are taken on the UI thread: fast filters and compression keep it responsive.
        image.flags = PNG_IMAGE_FLAG_FAST;
        png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
        try {
            png.resize(size);
        } catch (const std::bad_alloc&) {
            png.clear();
            return false;
        }
        const int ok = png_image_write_to_memory(&image, png.data(), &size, 0, pixels,
                                                 static_cast<png_int_32>(stride), nullptr);
        png_image_free(&image);
        if (ok == 0) {
            png.clear();
            return false;
        }
        png.resize(size);
        return true;
    }
};

}  // namespace

std::unique_ptr<PngEncoder> makeLibpngEncoder() {
    return std::make_unique<LibpngEncoder>();
}

}  // namespace lumenfold

/*
 * Measures text with GDI and draws it into a mask of one coverage byte per pixel. One memory DC
 * serves the object for life, and selectFont keeps the current font selected in it, so measure and
 * draw use the same font for the same height. draw renders into a temporary bitmap and merges the
 * result into the caller's mask. A font, bitmap or text call that fails ends in
 * std::runtime_error.
 */
#include "platform/windows/GdiTextRasterizer.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/windows/WideText.h"

namespace lumenfold {
namespace {

class GdiTextRasterizer final : public TextRasterizer {
  public:
    explicit GdiTextRasterizer(HDC dc) : dc_(dc) {}

    ~GdiTextRasterizer() override {
        if (font_ != nullptr) {
            // GDI does not delete an object that is selected into a DC, so the DC gets its first
            // font back before ours goes.
            SelectObject(dc_, original_);
            DeleteObject(font_);
        }
        DeleteDC(dc_);
    }

    GdiTextRasterizer(const GdiTextRasterizer&) = delete;
    GdiTextRasterizer& operator=(const GdiTextRasterizer&) = delete;

    TextExtent measure(std::string_view text, int pixelHeight) override {
        selectFont(pixelHeight);
        const std::wstring wide = win::widen(text);
        SIZE size{};
        if (!GetTextExtentPoint32W(dc_, wide.c_str(), static_cast<int>(wide.size()), &size)) {
            throw std::runtime_error("watermark text failed");
        }
        return {static_cast<int>(size.cx), static_cast<int>(size.cy)};
    }

    // coverage must hold width * height bytes, its rows following each other without padding.
    void draw(std::string_view text, int pixelHeight, int x, int y, std::uint8_t* coverage,
              int width, int height) override {
        if (coverage == nullptr || width <= 0 || height <= 0) {
            return;
        }
        selectFont(pixelHeight);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap == nullptr || bits == nullptr) {
            if (bitmap != nullptr) {
                DeleteObject(bitmap);
            }
            throw std::runtime_error("watermark bitmap failed");
        }
        // Rows of 32-bit pixels meet the DIB's four-byte alignment without padding: 5 pixels take
        // exactly 20 bytes.
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        std::memset(bits, 0, rowBytes * static_cast<std::size_t>(height));
        const HGDIOBJ previous = SelectObject(dc_, bitmap);
        SetBkMode(dc_, TRANSPARENT);
        SetTextColor(dc_, RGB(255, 255, 255));
        const std::wstring wide = win::widen(text);
        const BOOL drawn = TextOutW(dc_, x, y, wide.c_str(), static_cast<int>(wide.size()));
        // GDI may batch drawing calls, so they are forced out before the bits are read directly.
        GdiFlush();
        if (drawn) {
            // White text on black: every channel holds the coverage; blue is the first byte.
            const auto* pixels = static_cast<const std::uint8_t*>(bits);
            for (int row = 0; row < height; ++row) {
                const std::uint8_t* source = pixels + static_cast<std::size_t>(row) * rowBytes;
                std::uint8_t* target = coverage + static_cast<std::size_t>(row) * width;
                for (int column = 0; column < width; ++column) {
                    // Keeping the larger value lets several texts share one mask: where 200 is
                    // already stored, a new 90 changes nothing.
                    target[column] = std::max(target[column], source[column * 4]);
                }
            }
        }
        // The bitmap is deselected and deleted before the failure is thrown, so a failed TextOutW
        // leaves the DC as it was.
        SelectObject(dc_, previous);
        DeleteObject(bitmap);
        if (!drawn) {
            throw std::runtime_error("watermark text failed");
        }
    }

  private:
    void selectFont(int pixelHeight) {
        if (font_ != nullptr && fontHeight_ == pixelHeight) {
            return;
        }
        // Negative height: the character height without internal leading.
        HFONT font = CreateFontW(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 ANTIALIASED_QUALITY, FF_SWISS | DEFAULT_PITCH, L"Segoe UI");
        // Thrown before any member changes, so the previous font stays selected and usable.
        if (font == nullptr) {
            throw std::runtime_error("watermark font failed");
        }
        // The new font replaces the old one in the DC before the old one is deleted. Only on the
        // first call is previous the DC's own font, which the destructor puts back; later it is
        // font_ itself.
        const HGDIOBJ previous = SelectObject(dc_, font);
        if (font_ != nullptr) {
            DeleteObject(font_);
        } else {
            original_ = previous;
        }
        font_ = font;
        fontHeight_ = pixelHeight;
    }

    HDC dc_;
    HFONT font_ = nullptr;
    HGDIOBJ original_ = nullptr;
    int fontHeight_ = 0;
};

}  // namespace

std::unique_ptr<TextRasterizer> makeGdiTextRasterizer() {
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        throw std::runtime_error("watermark DC failed");
    }
    return std::make_unique<GdiTextRasterizer>(dc);
}

}  // namespace lumenfold

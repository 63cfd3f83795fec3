/*
 * Measures text and draws it into an 8-bit coverage buffer, with fontconfig choosing the font
 * files and FreeType rendering the glyphs. Both measure and draw walk the text one code point at a
 * time: faceFor picks a face, sizedFace sets its size, and the glyph's advance moves the pen.
 * Faces are opened on first need and kept until the rasterizer goes, with the watermark face at
 * index 0 setting line height and baseline. The caches and the size set on a face change during
 * calls without a lock, so one rasterizer must not be used by two threads at once.
 */
#include "platform/linux/FreeTypeTextRasterizer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Utf8.h"

namespace lumenfold {
namespace {

// The faces the watermark asks for, in order: CJK sans families that Linux distributions
// ship, so that the number and its Chinese text come from one face; fontconfig substitutes a
// sans face when none is installed.
constexpr std::array<const char*, 4> kFamilies = {"Noto Sans CJK SC", "Source Han Sans SC",
                                                  "WenQuanYi Micro Hei", "Segoe UI"};
// Fallback faces are looked up with this language so that Han characters come out in their
// Simplified Chinese forms.
constexpr const char* kFallbackLanguage = "zh-cn";
// Light hinting keeps the glyph shapes and still snaps them to the pixel rows.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_LIGHT;

std::runtime_error fontFailed() {
    return std::runtime_error("watermark font failed");
}
std::runtime_error textFailed() {
    return std::runtime_error("watermark text failed");
}

// A font file can hold several faces, so the path alone does not identify one. faceFor compares
// both members to avoid opening a face twice.
struct FontFile {
    std::string path;
    int index = 0;
    bool operator==(const FontFile&) const = default;
};

// The file fontconfig picks for the watermark family, or for one character it must contain.
std::optional<FontFile> matchFont(std::optional<char32_t> mustContain) {
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return std::nullopt;
    }
    for (const char* family : kFamilies) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    }
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // The character is a wish that fontconfig weighs against the other properties, so the match
    // may still lack it; faceFor checks the face it gets.
    if (mustContain) {
        FcCharSet* characters = FcCharSetCreate();
        if (characters != nullptr) {
            FcCharSetAddChar(characters, *mustContain);
            FcPatternAddCharSet(pattern, FC_CHARSET, characters);
            // The pattern holds its own reference to the set, so ours can be released here.
            FcCharSetDestroy(characters);
        }
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(kFallbackLanguage));
    }
    // Both substitutions have to run before FcFontMatch: they apply the configured aliases and
    // fill in the properties left open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return std::nullopt;
    }
    std::optional<FontFile> found;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        int index = 0;
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) {
            index = 0;
        }
        // file points into match, so the path is copied into a string before match is destroyed.
        found = FontFile{reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(match);
    return found;
}

class FreeTypeTextRasterizer final : public TextRasterizer {
  public:
    FreeTypeTextRasterizer() {
        if (FcInit() == FcFalse || FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            throw std::runtime_error("watermark DC failed");
        }
    }

    ~FreeTypeTextRasterizer() override {
        // Faces belong to the library, so they are released before it; the other way round,
        // FT_Done_Face would touch freed memory.
        for (Face& face : faces_) {
            FT_Done_Face(face.face);
        }
        FT_Done_FreeType(library_);
    }

    FreeTypeTextRasterizer(const FreeTypeTextRasterizer&) = delete;
    FreeTypeTextRasterizer& operator=(const FreeTypeTextRasterizer&) = delete;

    TextExtent measure(std::string_view text, int pixelHeight) override {
        // This handle stays valid while faceFor opens more faces: faces_ may move its elements,
        // but the FreeType face they point to stays put.
        const FT_Face primary = sizedFace(primaryFace(), pixelHeight);
        TextExtent extent;
        // Metrics are in 1/64 pixel and the descender is negative, so subtracting it adds the part
        // below the baseline. Adding 63 rounds up: 1188 and -300 make 1488, or 23.25 pixels, and
        // give 24. Fallback faces do not change the height.
        extent.height = static_cast<int>(
            (primary->size->metrics.ascender - primary->size->metrics.descender + 63) >> 6);
        for (const char32_t cp : utf8ToUtf32Replacing(text)) {
            const FT_Face face = sizedFace(faceFor(cp), pixelHeight);
            if (FT_Load_Glyph(face, FT_Get_Char_Index(face, cp), kLoadFlags) != 0) {
                throw fontFailed();
            }
            // Each advance is rounded to the nearest pixel by itself, 610/64 to 10, just as draw
            // moves its pen. Both must round alike, or the measured width would not fit the drawn
            // text.
            extent.width += static_cast<int>((face->glyph->advance.x + 32) >> 6);
        }
        return extent;
    }

    void draw(std::string_view text, int pixelHeight, int x, int y, std::uint8_t* coverage,
              int width, int height) override {
        if (coverage == nullptr || width < 1 || height < 1) {
            throw textFailed();
        }
        const FT_Face primary = sizedFace(primaryFace(), pixelHeight);
        // y is the top of the line, and the baseline lies one rounded-up ascender below it. With y
        // 4 and an ascender of 1188 it is row 23, so a glyph with bitmap_top 15 starts at row 8.
        const int baseline = y + static_cast<int>((primary->size->metrics.ascender + 63) >> 6);
        int pen = x;
        for (const char32_t cp : utf8ToUtf32Replacing(text)) {
            const FT_Face face = sizedFace(faceFor(cp), pixelHeight);
            if (FT_Load_Glyph(face, FT_Get_Char_Index(face, cp), kLoadFlags | FT_LOAD_RENDER) !=
                0) {
                throw textFailed();
            }
            const FT_GlyphSlot glyph = face->glyph;
            blit(glyph->bitmap, pen + glyph->bitmap_left, baseline - glyph->bitmap_top, coverage,
                 width, height);
            pen += static_cast<int>((glyph->advance.x + 32) >> 6);
        }
    }

  private:
    struct Face {
        FontFile file;
        FT_Face face = nullptr;
        int pixels = 0;  // the size last set
    };

    // Copies one glyph into the buffer and clips it at all four edges, so left and top may be
    // negative and the text may run past the end.
    static void blit(const FT_Bitmap& bitmap, int left, int top, std::uint8_t* coverage, int width,
                     int height) {
        const bool gray = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
        if (!gray && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
            return;  // colour glyphs carry no coverage
        }
        const int rows = static_cast<int>(bitmap.rows);
        const int columns = static_cast<int>(bitmap.width);
        const int pitch = bitmap.pitch;
        for (int r = 0; r < rows; ++r) {
            const int yy = top + r;
            if (yy < 0 || yy >= height) {
                continue;
            }
            // With a negative pitch the bottom row comes first in memory. Of 10 rows, the top one
            // then starts 9 row lengths into the buffer.
            const unsigned char* source =
                pitch >= 0 ? bitmap.buffer + static_cast<std::ptrdiff_t>(r) * pitch
                           : bitmap.buffer + static_cast<std::ptrdiff_t>(rows - 1 - r) * -pitch;
            std::uint8_t* target = coverage + static_cast<std::size_t>(yy) * width;
            for (int c = 0; c < columns; ++c) {
                const int xx = left + c;
                if (xx < 0 || xx >= width) {
                    continue;
                }
                std::uint8_t value = 0;
                if (gray) {
                    // Stretches the glyph's gray levels to 0 to 255. With 256 grays the value
                    // stays as it is; with 5 grays, level 2 becomes 127.
                    const unsigned levels = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
                    value = static_cast<std::uint8_t>(std::min(255u, source[c] * 255u / levels));
                } else {
                    // Mono bitmaps hold eight pixels per byte, the leftmost in the highest bit:
                    // column 10 is bit 5 of byte 1.
                    value = ((source[c >> 3] >> (7 - (c & 7))) & 1) != 0 ? 255 : 0;
                }
                // Taking the larger value keeps a glyph's empty box from erasing a neighbour it
                // overlaps, and what the buffer already held stays.
                target[xx] = std::max(target[xx], value);
            }
        }
    }

    std::size_t primaryFace() {
        if (faces_.empty()) {
            const std::optional<FontFile> file = matchFont(std::nullopt);
            if (!file) {
                throw fontFailed();
            }
            loadFace(*file);
        }
        return 0;
    }

    // The face that draws cp: the first loaded face that has it, else the one fontconfig
    // finds for it, else the watermark face (its missing-glyph box).
    std::size_t faceFor(char32_t cp) {
        // Called before any fallback is looked up, so that the watermark face takes index 0.
        const std::size_t primary = primaryFace();
        if (const auto known = faceOf_.find(cp); known != faceOf_.end()) {
            return known->second;
        }
        std::size_t chosen = primary;
        bool found = false;
        for (std::size_t i = 0; i < faces_.size() && !found; ++i) {
            if (FT_Get_Char_Index(faces_[i].face, cp) != 0) {
                chosen = i;
                found = true;
            }
        }
        if (!found) {
            if (const std::optional<FontFile> file = matchFont(cp)) {
                // fontconfig may name a file that is already loaded, even one just found to lack
                // cp; it is then reused rather than opened again.
                const auto loaded = std::find_if(faces_.begin(), faces_.end(),
                                                 [&](const Face& f) { return f.file == *file; });
                std::size_t candidate = loaded != faces_.end()
                                            ? static_cast<std::size_t>(loaded - faces_.begin())
                                            : tryLoadFace(*file);
                // An index equal to the size means the file could not be opened. A face that
                // opened but lacks cp stays loaded, though cp itself falls back to the watermark
                // face.
                if (candidate < faces_.size() &&
                    FT_Get_Char_Index(faces_[candidate].face, cp) != 0) {
                    chosen = candidate;
                }
            }
        }
        // Misses are remembered too, so a character that no face has costs one fontconfig search,
        // not one per use.
        faceOf_.emplace(cp, chosen);
        return chosen;
    }

    void loadFace(const FontFile& file) {
        if (tryLoadFace(file) >= faces_.size()) {
            throw fontFailed();
        }
    }

    // Index of the newly loaded face, or faces_.size() when it cannot be opened.
    std::size_t tryLoadFace(const FontFile& file) {
        FT_Face face = nullptr;
        if (FT_New_Face(library_, file.path.c_str(), file.index, &face) != 0) {
            return faces_.size();
        }
        // Unicode maps are selected by default when a face has one; make sure of it.
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        faces_.push_back(Face{file, face, 0});
        return faces_.size() - 1;
    }

    FT_Face sizedFace(std::size_t index, int pixelHeight) {
        Face& face = faces_[index];
        if (face.pixels != pixelHeight) {
            if (pixelHeight < 1 || pixelHeight > 0xFFFF ||
                FT_Set_Pixel_Sizes(face.face, 0, static_cast<FT_UInt>(pixelHeight)) != 0) {
                throw fontFailed();
            }
            // Recorded only after FreeType has accepted the size, so a failed change is tried
            // again on the next call.
            face.pixels = pixelHeight;
        }
        return face.face;
    }

    FT_Library library_ = nullptr;
    std::vector<Face> faces_;  // [0] is the watermark face
    // Holds indices, which stay right because faces_ only grows until the destructor runs.
    std::unordered_map<char32_t, std::size_t> faceOf_;
};

}  // namespace

std::unique_ptr<TextRasterizer> makeFreeTypeTextRasterizer() {
    return std::make_unique<FreeTypeTextRasterizer>();
}

std::string watermarkFontFile() {
    // The same query as in primaryFace, made without a rasterizer or opening the file.
    const std::optional<FontFile> file = matchFont(std::nullopt);
    return file ? file->path : std::string();
}

}  // namespace lumenfold

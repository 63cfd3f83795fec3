/*
 * Converts runs of YUY2 and NV12 pixels to BGRA with AVX2, SSE2 or scalar code, chosen by the Isa
 * argument. The vector functions widen luma and chroma to 16-bit lanes and pass them to
 * bgra8Sse2() or bgra16Avx2(); pixels that do not fill a block move down from AVX2 to SSE2 to the
 * scalar loops. yuy2Run() and nv12Row() do not test the processor, so the caller takes the Isa
 * from bestIsa() or asks isaSupported() first.
 */
#include "capture/ConversionKernels.h"

#include "capture/FrameConversion.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Left undefined on other processors, where #if reads it as 0 and only the scalar paths are built.
#define LUMENFOLD_CAPTURE_X86 1
#endif

namespace lumenfold::kernels {
namespace {

// The kernels below compute exactly what yuvToBgra computes, only several pixels at once:
// with U' = U - 128, V' = V - 128 and L = 298 * max(Y - 16, 0) the formulas become
//   B = (L + 516 U' + 128) >> 8,  G = (L - 100 U' - 208 V' + 128) >> 8,
//   R = (L + 409 V' + 128) >> 8,
// in 32-bit lanes; saturating packs do the clamping.

/// Scalar rows for the tails and for machines without the vector kernels.
void yuy2Pixels(const std::uint8_t* src, std::size_t pairs, std::uint8_t* dst) {
    // Four bytes Y0 U Y1 V describe two pixels that share one U and one V.
    for (std::size_t i = 0; i < pairs; ++i, src += 4, dst += 8) {
        yuvToBgra(src[0], src[1], src[3], dst);
        yuvToBgra(src[2], src[1], src[3], dst + 4);
    }
}

void nv12Pixels(const std::uint8_t* y, const std::uint8_t* uv, std::size_t pairs,
                std::uint8_t* dst) {
    // One U V pair serves two lumas, so both source pointers move two bytes per step.
    for (std::size_t i = 0; i < pairs; ++i, y += 2, uv += 2, dst += 8) {
        yuvToBgra(y[0], uv[0], uv[1], dst);
        yuvToBgra(y[1], uv[0], uv[1], dst + 4);
    }
}

#if LUMENFOLD_CAPTURE_X86

/// Two 16-bit multipliers (for U, for V) repeated for madd.
constexpr int pairOf(int forU, int forV) {
    // U comes first in memory and so sits in the low half. The casts through uint16_t stop a
    // negative multiplier from spreading its sign into the other half: pairOf(-100, -208) gives
    // 0xFF30FF9C.
    return static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(forV)) << 16) |
                            static_cast<std::uint16_t>(forU));
}

/// Eight pixels: y holds eight lumas, uv the four U V pairs (one per two pixels), all as
/// 16-bit lanes; writes 32 bytes of BGRA.
inline void bgra8Sse2(__m128i y, __m128i uv, std::uint8_t* dst) {
    const __m128i zero = _mm_setzero_si128();
    // Lumas below 16 become 0 here, which leaves a range of 0 to 239.
    y = _mm_max_epi16(_mm_sub_epi16(y, _mm_set1_epi16(16)), zero);
    uv = _mm_sub_epi16(uv, _mm_set1_epi16(128));
    const __m128i k298 = _mm_set1_epi16(298);
    // The product can reach 298 * 239 = 71222, too large for 16 bits. The low halves (0x1636 here)
    // and high halves (1) are computed apart and interleaved into 32-bit lanes.
    const __m128i productLow = _mm_mullo_epi16(y, k298);
    const __m128i productHigh = _mm_mulhi_epi16(y, k298);
    const __m128i luma0 = _mm_unpacklo_epi16(productLow, productHigh);
    const __m128i luma1 = _mm_unpackhi_epi16(productLow, productHigh);
    const __m128i round = _mm_set1_epi32(128);
    const auto channel = [&](int forU, int forV) {
        // madd multiplies each U V pair by its two factors and adds the products, giving one
        // 32-bit chroma sum per two pixels. The rounding 128 is added here once for both.
        const __m128i chroma =
            _mm_add_epi32(_mm_madd_epi16(uv, _mm_set1_epi32(pairOf(forU, forV))), round);
        // Doubles each chroma sum so that both pixels of a pair get it, in step with the lanes of
        // luma0 and luma1.
        const __m128i c0 = _mm_unpacklo_epi32(chroma, chroma);
        const __m128i c1 = _mm_unpackhi_epi32(chroma, chroma);
        // The shift must be arithmetic because sums can be negative. The results, for example up
        // to 534 for blue, fit 16 bits, so the real clamping to 0 to 255 comes with packus below.
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(luma0, c0), 8),
                               _mm_srai_epi32(_mm_add_epi32(luma1, c1), 8));
    };
    const __m128i b = channel(516, 0);
    const __m128i g = channel(-100, -208);
    const __m128i r = channel(0, 409);
    // The packs and unpacks turn separate channels into pixels: B with R and G with alpha 255,
    // then the byte pairs BG and RA, then whole BGRA groups in pixel order.
    const __m128i br = _mm_packus_epi16(b, r);
    const __m128i ga = _mm_packus_epi16(g, _mm_set1_epi16(255));
    const __m128i bg = _mm_unpacklo_epi8(br, ga);
    const __m128i ra = _mm_unpackhi_epi8(br, ga);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(bg, ra));
}

/// As bgra8Sse2 for sixteen pixels, eight per 128-bit lane.
__attribute__((target("avx2"))) inline void bgra16Avx2(__m256i y, __m256i uv, std::uint8_t* dst) {
    const __m256i zero = _mm256_setzero_si256();
    y = _mm256_max_epi16(_mm256_sub_epi16(y, _mm256_set1_epi16(16)), zero);
    uv = _mm256_sub_epi16(uv, _mm256_set1_epi16(128));
    const __m256i k298 = _mm256_set1_epi16(298);
    const __m256i productLow = _mm256_mullo_epi16(y, k298);
    const __m256i productHigh = _mm256_mulhi_epi16(y, k298);
    // AVX2 unpacks work within each 128-bit lane, so luma0 holds pixels 0-3 and 8-11, and luma1
    // holds 4-7 and 12-15. The later packs work by lane too and bring each channel back to pixel
    // order.
    const __m256i luma0 = _mm256_unpacklo_epi16(productLow, productHigh);
    const __m256i luma1 = _mm256_unpackhi_epi16(productLow, productHigh);
    const __m256i round = _mm256_set1_epi32(128);
    const __m256i cb =
        _mm256_add_epi32(_mm256_madd_epi16(uv, _mm256_set1_epi32(pairOf(516, 0))), round);
    const __m256i cg =
        _mm256_add_epi32(_mm256_madd_epi16(uv, _mm256_set1_epi32(pairOf(-100, -208))), round);
    const __m256i cr =
        _mm256_add_epi32(_mm256_madd_epi16(uv, _mm256_set1_epi32(pairOf(0, 409))), round);
    const __m256i b = _mm256_packs_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(luma0, _mm256_unpacklo_epi32(cb, cb)), 8),
        _mm256_srai_epi32(_mm256_add_epi32(luma1, _mm256_unpackhi_epi32(cb, cb)), 8));
    const __m256i g = _mm256_packs_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(luma0, _mm256_unpacklo_epi32(cg, cg)), 8),
        _mm256_srai_epi32(_mm256_add_epi32(luma1, _mm256_unpackhi_epi32(cg, cg)), 8));
    const __m256i r = _mm256_packs_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(luma0, _mm256_unpacklo_epi32(cr, cr)), 8),
        _mm256_srai_epi32(_mm256_add_epi32(luma1, _mm256_unpackhi_epi32(cr, cr)), 8));
    const __m256i br = _mm256_packus_epi16(b, r);
    const __m256i ga = _mm256_packus_epi16(g, _mm256_set1_epi16(255));
    const __m256i bg = _mm256_unpacklo_epi8(br, ga);
    const __m256i ra = _mm256_unpackhi_epi8(br, ga);
    const __m256i first = _mm256_unpacklo_epi16(bg, ra);   // pixels 0-3 | 8-11
    const __m256i second = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 | 12-15
    // 0x20 joins the two low lanes into pixels 0-7, and 0x31 below joins the high lanes into 8-15.
    // Storing first and second as they are would swap the middle groups of four.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
}

void yuy2RunSse2(const std::uint8_t* src, std::size_t pixels, std::uint8_t* dst) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    std::size_t done = 0;
    for (; done + 8 <= pixels; done += 8, src += 16, dst += 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        // In each little-endian 16-bit word the low byte is a luma and the high byte is U or V in
        // turn, so a mask and a shift separate them without a shuffle.
        bgra8Sse2(_mm_and_si128(v, lowBytes), _mm_srli_epi16(v, 8), dst);
    }
    // At most seven pixels are left, and src and dst already point at them. The scalar loop works
    // in pairs, so pixels has to be even for the last one to be written.
    yuy2Pixels(src, (pixels - done) / 2, dst);
}

// The target attribute enables AVX2 for this function alone, so the rest of the file can still run
// on processors without it.
__attribute__((target("avx2"))) void yuy2RunAvx2(const std::uint8_t* src, std::size_t pixels,
                                                 std::uint8_t* dst) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    std::size_t done = 0;
    for (; done + 16 <= pixels; done += 16, src += 32, dst += 64) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        bgra16Avx2(_mm256_and_si256(v, lowBytes), _mm256_srli_epi16(v, 8), dst);
    }
    // A run of 30 pixels is done as 16 here, 8 in yuy2RunSse2() and 6 as three scalar pairs.
    yuy2RunSse2(src, pixels - done, dst);
}

void nv12RowSse2(const std::uint8_t* y, const std::uint8_t* uv, std::size_t width,
                 std::uint8_t* dst) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        // Loads exactly eight bytes, so the block loop never reads past width; interleaving with
        // zero widens them to 16 bits.
        const __m128i luma =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
        // The chroma offset is x as well, not x / 2, because two pixels share two bytes, U and V.
        // x stays a multiple of 8, so a load always begins at a U.
        const __m128i chroma =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(uv + x)), zero);
        bgra8Sse2(luma, chroma, dst + x * 4);
    }
    nv12Pixels(y + x, uv + x, (width - x) / 2, dst + x * 4);
}

__attribute__((target("avx2"))) void nv12RowAvx2(const std::uint8_t* y, const std::uint8_t* uv,
                                                 std::size_t width, std::uint8_t* dst) {
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i luma =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        const __m256i chroma =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + x)));
        bgra16Avx2(luma, chroma, dst + x * 4);
    }
    // The SSE2 function counts from zero again, so all three pointers are moved to the first
    // unconverted pixel; dst moves four bytes per pixel.
    nv12RowSse2(y + x, uv + x, width - x, dst + x * 4);
}

#endif

}  // namespace

bool isaSupported(Isa isa) {
    switch (isa) {
        case Isa::Scalar:
            return true;
#if LUMENFOLD_CAPTURE_X86
        case Isa::Sse2:
            // SSE2 is part of every x86-64 processor, so nothing has to be asked. In other builds
            // this case is absent and the answer is false.
            return true;
        case Isa::Avx2: {
            // The processor is asked once; the static keeps the answer, and its initialisation is
            // thread-safe.
            static const bool avx2 = __builtin_cpu_supports("avx2");
            return avx2;
        }
#endif
        default:
            return false;
    }
}

Isa bestIsa() {
    static const Isa best = isaSupported(Isa::Avx2)   ? Isa::Avx2
                            : isaSupported(Isa::Sse2) ? Isa::Sse2
                                                      : Isa::Scalar;
    return best;
}

// Passing Isa::Avx2 on an x86-64 processor without it would run illegal instructions. Where the
// vector cases are not built, any value ends in the scalar loop.
void yuy2Run(Isa isa, const std::uint8_t* src, std::size_t pixels, std::uint8_t* dst) {
    switch (isa) {
#if LUMENFOLD_CAPTURE_X86
        case Isa::Avx2:
            yuy2RunAvx2(src, pixels, dst);
            return;
        case Isa::Sse2:
            yuy2RunSse2(src, pixels, dst);
            return;
#endif
        default:
            yuy2Pixels(src, pixels / 2, dst);
            return;
    }
}

// Converts one row; uv is the chroma row that belongs to it. As with yuy2Run(), width has to be
// even, since the scalar tail converts whole pairs.
void nv12Row(Isa isa, const std::uint8_t* y, const std::uint8_t* uv, std::size_t width,
             std::uint8_t* dst) {
    switch (isa) {
#if LUMENFOLD_CAPTURE_X86
        case Isa::Avx2:
            nv12RowAvx2(y, uv, width, dst);
            return;
        case Isa::Sse2:
            nv12RowSse2(y, uv, width, dst);
            return;
#endif
        default:
            nv12Pixels(y, uv, width / 2, dst);
            return;
    }
}

}  // namespace lumenfold::kernels

#pragma once

#include <cstddef>
#include <cstdint>

// The row kernels of the YUV conversions, one per instruction set; every one computes exactly
// what yuvToBgra computes. Internal to capture/ (and its tests).
namespace lumenfold::kernels {

/// Instruction sets the kernels come in.
enum class Isa { Scalar, Sse2, Avx2 };

/// Whether this machine runs the kernels of isa.
bool isaSupported(Isa isa);

/// The fastest supported instruction set.
Isa bestIsa();

/// pixels (even) of packed YUY2 to BGRA.
void yuy2Run(Isa isa, const std::uint8_t* src, std::size_t pixels, std::uint8_t* dst);

/// One row of width (even) NV12 pixels to BGRA: its luma row and its interleaved U V row.
void nv12Row(Isa isa, const std::uint8_t* y, const std::uint8_t* uv, std::size_t width,
             std::uint8_t* dst);

}  // namespace lumenfold::kernels

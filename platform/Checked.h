// Checked size arithmetic and the pixel limit that every reader enforces before it allocates.
// A picture of more than PixelLimit pixels (256 megapixels, 1 GiB at 32 bits) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace q {

inline constexpr uint64_t PixelLimit = uint64_t(1) << 28;
inline constexpr const char* SPictureTooLarge = "Image trop grande (%d x %d pixels ; au plus 268435456 pixels)";

// Product of two sizes, or nothing when it overflows size_t.
inline std::optional<size_t> CheckedMul(size_t A, size_t B) {
    size_t R;
    if (__builtin_mul_overflow(A, B, &R)) return std::nullopt;
    return R;
}
inline std::optional<size_t> CheckedAdd(size_t A, size_t B) {
    size_t R;
    if (__builtin_add_overflow(A, B, &R)) return std::nullopt;
    return R;
}

// True when a Width x Height picture is within the pixel limit (negative sizes never are).
inline bool WithinPixelLimit(int64_t Width, int64_t Height) {
    if (Width < 0 || Height < 0) return false;
    return uint64_t(Width) * uint64_t(Height) <= PixelLimit && Width <= (int64_t(1) << 30) && Height <= (int64_t(1) << 30);
}

// Raises EInvalidGraphic with SPictureTooLarge when the picture is over the limit.
void CheckPixelLimit(int64_t Width, int64_t Height);

}  // namespace q

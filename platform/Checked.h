// Checked size arithmetic and the pixel limit that every reader enforces before it allocates.
// A picture of more than TDecodeLimits::Pixels pixels (256 megapixels by default) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/DecodeLimits.h"
#include "platform/Text.h"

namespace q {

// The picture's width and height, then the limit.
inline constexpr TText SPictureTooLarge{N_("Picture too large (%d x %d pixels; at most %d pixels)")};
// Why it is read whole, the picture's width and height, the memory it needs, then the budget.
inline constexpr TText SPictureTooLargeWhole{N_("Picture too large to be held in memory: %s (%d x %d pixels; it would need %s, at most %s)")};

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
inline bool WithinPixelLimit(int64_t Width, int64_t Height, const TDecodeLimits& Limits = TDecodeLimits()) {
    if (Width < 0 || Height < 0 || Width > Limits.Side || Height > Limits.Side) return false;
    uint64_t Pixels;
    return !__builtin_mul_overflow(uint64_t(Width), uint64_t(Height), &Pixels) && Pixels <= Limits.Pixels;
}

// Bytes as people read them: "850 Mo", "1,2 Go".
std::string ByteSizeText(uint64_t Bytes);

// SPictureTooLarge for a Width x Height picture refused by Limits (SPictureTooLargeWhole when
// Limits say why the picture is read whole).
std::string PictureTooLargeText(int64_t Width, int64_t Height, const TDecodeLimits& Limits = TDecodeLimits());

// Raises EInvalidGraphic with SPictureTooLarge when the picture is over the limit.
void CheckPixelLimit(int64_t Width, int64_t Height, const TDecodeLimits& Limits = TDecodeLimits());

}  // namespace q

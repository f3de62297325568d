// Whole-block zlib wrappers for the chunks whose payload is one compressed block (zTXt, iCCP).
// Internal to the PNG codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q {

// Inflates one complete zlib stream; nothing when the data are invalid or would exceed Limit bytes.
std::optional<std::string> InflateBlock(const uint8_t* Input, size_t Size, size_t Limit);
// Deflates Size bytes at Level into one complete zlib stream; nothing when zlib refuses.
std::optional<std::vector<uint8_t>> DeflateBlock(const uint8_t* Input, size_t Size, int Level);

}  // namespace q

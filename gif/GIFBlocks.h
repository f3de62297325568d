// The stream's framing shared by the object tree and the coding stages: block bytes, the kinds
// of compression, and the one-byte write the writers of the stream share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Stream.h"

namespace q {

// Block bytes of the stream.
inline constexpr uint8_t bsExtensionIntroducer = 0x21;
inline constexpr uint8_t bsImageSeparator = 0x2C;
inline constexpr uint8_t bsTrailer = 0x3B;
inline constexpr uint8_t bsBlockTerminator = 0x00;

enum TCompression : uint8_t { ckLZW, ckRunLength };

void WriteByte(TStream& Stream, uint8_t Value);

}  // namespace q

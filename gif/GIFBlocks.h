// The stream's framing shared by the object tree and the coding stages: block bytes, the kinds
// of compression, and the byte helpers every reader and writer of the stream goes through.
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

// Stream helpers shared by every reader: exact reads raise "Premature end of data".
void ReadExact(TStream& Stream, void* Buffer, size_t Count);
// One byte, or -1 at the end of the stream.
int ReadByteOrEnd(TStream& Stream);
void WriteByte(TStream& Stream, uint8_t Value);

}  // namespace q

// BMP files: the reader takes the variants pictures come in, the writer the 54-byte layout.
// This first form writes tiles and reads plain uncompressed files.
#include <cstring>

#include "platform/Bitmap.h"
#include "platform/ByteReader.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace q {

namespace {
[[noreturn]] void ReadFailed() { throw EReadError(SReadError); }
void Put16(uint8_t* P, uint16_t V) { P[0] = uint8_t(V); P[1] = uint8_t(V >> 8); }
// Least significant byte first, whatever the machine's own order: 54 becomes 36 00 00 00 in
// hexadecimal.
void Put32(uint8_t* P, uint32_t V) { for (int I = 0; I < 4; ++I) P[I] = uint8_t(V >> (8 * I)); }
}  // namespace

void ReadBmp(TBitmap& Bitmap, TStream& Stream) {
    std::vector<uint8_t> Bytes = Stream.ReadRest();
    if (Bytes.empty()) {
        // An empty stream is a 0 × 0 picture, not an error, which matches WriteBmp writing nothing
        // for an empty bitmap.
        Bitmap.Reallocate(0, 0, pf24bit, {});
        return;
    }
    TByteReader R(Bytes.data(), Bytes.size(), ReadFailed);
    if (R.U16LE() != 0x4D42) throw EInvalidGraphic(SInvalidBitmap);
    R.Skip(12);
    const uint32_t HeaderSize = R.U32LE();
    if (HeaderSize != 40 && HeaderSize != 108 && HeaderSize != 124) throw EInvalidGraphic(SInvalidBitmap);
    const int32_t Width = R.I32LE(), Height = R.I32LE();
    const uint16_t Planes = R.U16LE(), BitCount = R.U16LE();
    const uint32_t Compression = R.U32LE();
    // Twenty header bytes are read by now, the size field included: a 40-byte header leaves 20 to
    // pass, a 124-byte one 104.
    R.Skip(HeaderSize - 20);
    // INT32_MIN has no positive counterpart, so negating it below would overflow.
    if (Planes != 1 || BitCount != 24 || Compression != 0 || Width < 0 || Height == INT32_MIN)
        throw EInvalidGraphic(SInvalidBitmap);
    const int H = Height < 0 ? -Height : Height;
    // Checked before the allocation, since the dimensions are only the file's claim.
    CheckPixelLimit(Width, H);
    Bitmap.Reallocate(Width, H, pf24bit, {});
    const size_t Stride = Bitmap.Stride();
    // Pixel data that ends early raises nothing: the last row may be partly filled, and later ones
    // are not copied.
    for (int I = 0; I < H && R.Remaining() > 0; ++I) {
        const size_t N = std::min(Stride, R.Remaining());
        // A positive height stores the bottom row first: with H = 3, row 0 of the file goes to
        // ScanLine(2).
        std::memcpy(Height < 0 ? Bitmap.ScanLine(I) : Bitmap.ScanLine(H - 1 - I), R.Take(N), N);
    }
}

void WriteBmp(const TBitmap& Bitmap, TStream& Stream) {
    if (Bitmap.Empty()) return;
    const uint32_t Image = uint32_t(Bitmap.Stride() * size_t(Bitmap.Height()));
    uint8_t H[54] = {'B', 'M'};
    Put32(H + 2, 54 + Image);
    Put32(H + 10, 54);
    Put32(H + 14, 40);
    Put32(H + 18, uint32_t(Bitmap.Width()));
    Put32(H + 22, uint32_t(Bitmap.Height()));
    Put16(H + 26, 1);
    Put16(H + 28, 24);
    Put32(H + 34, Image);
    Stream.WriteBuffer(H, sizeof H);
    Stream.WriteBuffer(Bitmap.Bits_(), Image);
}

}  // namespace q

// The gamma, time and text chunks: gAMA fills the picture's gamma lookups, tIME, tEXt and zTXt carry
// their values from a read to a later write; zTXt text goes through whole-block zlib wrappers.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/ByteWriter.h"
#include "png/PngDeflate.h"
#include "png/PngImage.h"

namespace q {

// Loads and stores a picture's gamma, time and text chunks on top of the base class, which moves
// the raw payload and its CRC. For time and text, reading unpacks the payload into fields and
// writing rebuilds it from them, so edits to the fields reach the stream. The gamma value stays in
// the payload, and reading it also fills the owner's two lookup tables, which the palette code
// uses. Compressed text passes through the two zlib helpers and draws on one allowance shared by
// the picture's chunks.
std::optional<std::string> InflateBlock(const uint8_t* Input, size_t Size, size_t Limit) {
    z_stream Z;
    // Null allocator fields make zlib use its own allocation, and inflateInit also looks at the
    // input fields, so none may hold garbage.
    std::memset(&Z, 0, sizeof Z);
    if (inflateInit(&Z) != Z_OK) return std::nullopt;
    std::string Out;
    uint8_t Buffer[16384];
    Z.next_in = const_cast<Bytef*>(Input);
    Z.avail_in = uInt(Size);
    int Result = Z_OK;
    while (Result != Z_STREAM_END) {
        Z.next_out = Buffer;
        Z.avail_out = sizeof Buffer;
        Result = inflate(&Z, Z_NO_FLUSH);
        const size_t Produced = sizeof Buffer - Z.avail_out;
        // Input used up without the end of the stream, or no progress: the data are cut short.
        const bool Stalled = Result == Z_BUF_ERROR || (Result == Z_OK && Produced == 0 && Z.avail_in == 0);
        // A zlib error leaves Result negative, which becomes nullopt after the loop; Z_BUF_ERROR
        // is left to the stall test.
        if (Result < 0 && Result != Z_BUF_ERROR) break;
        if (Result == Z_NEED_DICT || Stalled || Out.size() + Produced > Limit) break;
        Out.append(reinterpret_cast<const char*>(Buffer), Produced);
    }
    inflateEnd(&Z);
    if (Result != Z_STREAM_END) return std::nullopt;
    return Out;
}

std::optional<std::vector<uint8_t>> DeflateBlock(const uint8_t* Input, size_t Size, int Level) {
    z_stream Z;
    std::memset(&Z, 0, sizeof Z);
    if (deflateInit(&Z, Level) != Z_OK) return std::nullopt;
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete. The
    // vector is then cut to the bytes really written.
    std::vector<uint8_t> Out(deflateBound(&Z, uLong(Size)));
    Z.next_in = const_cast<Bytef*>(Input);
    Z.avail_in = uInt(Size);
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    const int Result = deflate(&Z, Z_FINISH);
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    if (Result != Z_STREAM_END) return std::nullopt;
    return Out;
}

// ---------------------------------------------------------------------------------------------
// Gamma

TChunkgAMA::TChunkgAMA(TPNGObject* Owner) : TChunk(Owner) { SetGammaValue(1); }

uint32_t TChunkgAMA::GammaValue() {
    if (PayloadSize == 4) return PngByteReader(Payload.data(), PayloadSize).U32BE();
    ResizePayload(4);
    return 1;
}

void TChunkgAMA::SetGammaValue(uint32_t Value) {
    // The value is four bytes, high byte first: 45455 is stored as 00 00 B1 8F.
    if (PayloadSize != 4) ResizePayload(4);
    TByteWriter(Payload.data(), PayloadSize).PutU32BE(Value);
}

void TChunkgAMA::CopyFrom(const TChunk& Source) {
    if (!Source.InheritsFrom(TChunkgAMA::StaticClass())) RaisePngError(TPngFailure::IncompatibleChunks);
    // Only the value is carried over. The lookups belong to the picture, and CopyImage copies them
    // itself.
    SetGammaValue(const_cast<TChunkgAMA&>(static_cast<const TChunkgAMA&>(Source)).GammaValue());
}

bool TChunkgAMA::ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) {
    TChunk::ReadChunk(Stream, Type, Size);
    const uint32_t Value = GammaValue();
    // Zero would lead to a division by zero below, so the lookups stay as they are.
    if (Value == 0) return true;
    // Computed in double precision from the unsigned value, so every result stays within 0..255.
    const double Exponent = 1.0 / (double(Value) / 100000.0 * 2.2);
    auto& Forward = OwnerImage->GammaLookup;
    auto& Inverse = OwnerImage->InverseGammaLookup;
    // With a stored value of 100000 the exponent is 1/2.2, so input 128 gives 186: Forward[128] is
    // 186 and Inverse[186] is 128. With 45455 the exponent is almost 1 and the tables stay the
    // identity.
    for (int I = 0; I < 256; ++I) {
        const double Base = I / 255.0;
        const double Power = I == 0 ? 0.0 : std::pow(Base, Exponent);
        const long C = std::clamp(std::lrint(Power * 255.0), 0L, 255L);
        Forward[I] = uint8_t(C);
        // When several inputs round to one C, the highest wins. Slots no input reaches, such as 1
        // to 20 for 100000, keep their earlier values.
        Inverse[C] = uint8_t(I);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Time

void TChunktIME::CopyFrom(const TChunk& Source) {
    TChunk::CopyFrom(Source);
    if (const auto* S = dynamic_cast<const TChunktIME*>(&Source)) {
        Year = S->Year;
        Month = S->Month;
        Day = S->Day;
        Hour = S->Hour;
        Minute = S->Minute;
        Second = S->Second;
    }
}

bool TChunktIME::ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) {
    TChunk::ReadChunk(Stream, Type, Size);
    // Two bytes of year and five single bytes. A payload of another size leaves the fields alone
    // and is not an error.
    if (PayloadSize == 7) {
        TByteReader R = PngByteReader(Payload.data(), PayloadSize);
        Year = R.U16BE();
        Month = R.U8();
        Day = R.U8();
        Hour = R.U8();
        Minute = R.U8();
        Second = R.U8();
    }
    return true;
}

bool TChunktIME::WriteChunk(TStream& Stream) {
    ResizePayload(7);
    TByteWriter W(Payload.data(), PayloadSize);
    W.PutU16BE(Year);
    W.PutU8(Month);
    W.PutU8(Day);
    W.PutU8(Hour);
    W.PutU8(Minute);
    W.PutU8(Second);
    return TChunk::WriteChunk(Stream);
}

// ---------------------------------------------------------------------------------------------
// Text

void TChunktEXt::CopyFrom(const TChunk& Source) {
    // The payload is not copied, because WriteChunk rebuilds it from Keyword and Text. A zTXt
    // source is accepted too, as its class descends from this one.
    if (!Source.InheritsFrom(TChunktEXt::StaticClass())) RaisePngError(TPngFailure::IncompatibleChunks);
    Keyword = static_cast<const TChunktEXt&>(Source).Keyword;
    Text = static_cast<const TChunktEXt&>(Source).Text;
}

bool TChunktEXt::ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) {
    TChunk::ReadChunk(Stream, Type, Size);
    if (PayloadSize < 3) return true;
    TByteReader R = PngByteReader(Payload.data(), PayloadSize);
    // The keyword ends at the first zero byte: "Title", a zero and "Hi" give a KeyLength of 5 and
    // two bytes of text. Without a zero the whole payload is the keyword and Text stays empty.
    const size_t KeyLength = R.UntilZero();
    Keyword.assign(reinterpret_cast<const char*>(R.Take(KeyLength)), KeyLength);
    Text.clear();
    if (R.AtEnd()) return true;
    R.Skip(1);
    const size_t TextLength = R.Remaining();
    Text.assign(reinterpret_cast<const char*>(R.Take(TextLength)), TextLength);
    return true;
}

bool TChunktEXt::WriteChunk(TStream& Stream) {
    ResizePayload(uint32_t(Keyword.size() + Text.size() + 1));
    TByteWriter W(Payload.data(), PayloadSize);
    W.PutBytes(Keyword.data(), Keyword.size());
    W.PutU8(0);
    W.PutBytes(Text.data(), Text.size());
    return TChunk::WriteChunk(Stream);
}

bool TChunkzTXt::ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) {
    // The inherited read takes the payload from the stream and checks it; the fields it sets are
    // parsed again here, since Text would otherwise hold compressed bytes.
    if (!TChunktEXt::ReadChunk(Stream, Type, Size) || PayloadSize < 4) return true;
    TByteReader R = PngByteReader(Payload.data(), PayloadSize);
    const size_t KeyLength = R.UntilZero();
    Keyword.assign(reinterpret_cast<const char*>(R.Take(KeyLength)), KeyLength);
    Text.clear();
    // The keyword's end, then the compression method, which must be deflate (0).
    if (R.Remaining() < 2) return true;
    R.Skip(1);
    if (R.U8() != 0) return true;
    const size_t CompressedSize = R.Remaining();
    size_t& Used = OwnerImage->FInflatedText;
    // The allowance left is the limit less what earlier zTXt chunks produced. If inflating fails,
    // Text stays empty and the read still succeeds.
    if (auto Inflated = InflateBlock(R.Take(CompressedSize), CompressedSize, OwnerImage->Limits().InflatedText - Used)) {
        Text = std::move(*Inflated);
        Used += Text.size();
    }
    return true;
}

bool TChunkzTXt::WriteChunk(TStream& Stream) {
    // Empty text is replaced by one space in the object itself, so Text is changed after a save.
    if (Text.empty()) Text.assign(1, ' ');
    const auto Compressed =
        DeflateBlock(reinterpret_cast<const uint8_t*>(Text.data()), Text.size(), OwnerImage->DeflateLevel());
    if (!Compressed) return false;
    // The two extra bytes are the keyword's closing zero and the compression method.
    ResizePayload(uint32_t(Keyword.size() + Compressed->size() + 2));
    TByteWriter W(Payload.data(), PayloadSize);
    W.PutBytes(Keyword.data(), Keyword.size());
    W.PutU8(0);
    W.PutU8(0);  // deflate
    W.PutBytes(Compressed->data(), Compressed->size());
    return TChunk::WriteChunk(Stream);
}

}  // namespace q

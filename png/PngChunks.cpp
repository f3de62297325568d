// The chunk stream: chunk records with their CRC, the chunk-class registry, the read and write loops,
// and the header, palette, transparency and end chunks that make up the picture's object model.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/ByteWriter.h"
#include "platform/Checked.h"
#include "platform/PackedPixels.h"
#include "png/PngImage.h"
#include "png/PngMetadata.h"
#include "png/PngRows.h"

namespace q {

// Turns a PNG stream into a list of chunk objects and back. ReadChunkStream checks the signature,
// picks a class from the registry for each chunk it keeps, adds the object to the list and lets it
// read its own data; SaveToStream writes the list in order. The header chunk must come first,
// because it owns the raster, alpha plane and colour table that the palette, transparency and
// pixel code reach through the picture. The gamma lookups are shared too: the palette passes
// through them when read and back through the inverse when written. A read for rows only describes
// the picture and notes where its image data lie.
#define Q_CHUNK_CLASS_IMPL(Name, ParentInfo)                                                          \
    TChunkClass Name::StaticClass() {                                                                 \
        static const TChunkClassInfo Info{#Name, ParentInfo, [](TPNGObject* Owner) -> std::unique_ptr<TChunk> { \
                                              std::unique_ptr<TChunk> C = std::make_unique<Name>(Owner);          \
                                              const std::string Type = std::string(#Name).substr(6);              \
                                              if (Type.size() == 4) std::memcpy(C->ChunkType.data(), Type.data(), 4); \
                                              return C;                                                           \
                                          }};                                                                     \
        return &Info;                                                                                 \
    }

// The chunk type is the class name after its first six letters, so TChunkIHDR yields "IHDR".
// TChunk itself yields an empty string, so its ChunkType is left for the creating code to fill in.
Q_CHUNK_CLASS_IMPL(TChunk, nullptr)
Q_CHUNK_CLASS_IMPL(TChunkIEND, TChunk::StaticClass())
Q_CHUNK_CLASS_IMPL(TChunkIHDR, TChunk::StaticClass())
Q_CHUNK_CLASS_IMPL(TChunkIDAT, TChunk::StaticClass())
Q_CHUNK_CLASS_IMPL(TChunkPLTE, TChunk::StaticClass())
Q_CHUNK_CLASS_IMPL(TChunkgAMA, TChunk::StaticClass())
Q_CHUNK_CLASS_IMPL(TChunktRNS, TChunk::StaticClass())
Q_CHUNK_CLASS_IMPL(TChunktIME, TChunk::StaticClass())
Q_CHUNK_CLASS_IMPL(TChunktEXt, TChunk::StaticClass())
Q_CHUNK_CLASS_IMPL(TChunkzTXt, TChunktEXt::StaticClass())

namespace {

// Built on first use, so other static initialisers can register classes without depending on the
// order in which files are initialised.
std::vector<TChunkClass>& Registry() {
    static std::vector<TChunkClass> Classes = {
        TChunkIEND::StaticClass(), TChunkIHDR::StaticClass(), TChunkIDAT::StaticClass(),
        TChunkPLTE::StaticClass(), TChunkgAMA::StaticClass(), TChunktRNS::StaticClass(),
        TChunktIME::StaticClass(), TChunktEXt::StaticClass(), TChunkzTXt::StaticClass(),
    };
    return Classes;
}

// Bit 5 of the first letter, its lower-case bit, marks an ancillary chunk: 'I' (0x49) has it clear
// and is critical, 't' (0x74) has it set.
bool IsCritical(const TChunkName& Type) { return (uint8_t(Type[0]) & 0x20) == 0; }

}  // namespace

const std::vector<TChunkClass>& ChunkClassRegistry() { return Registry(); }
// New classes go to the end and the search takes the first match, so a class registered for a type
// already listed is not chosen.
void RegisterChunkClass(TChunkClass Class) { Registry().push_back(Class); }

// Types without a class of their own become plain TChunk objects, which keep the payload as raw
// bytes.
std::unique_ptr<TChunk> CreateChunkForType(TPNGObject* Image, const TChunkName& Type) {
    TChunkClass Found = TChunk::StaticClass();
    const std::string Wanted(Type.data(), 4);
    for (TChunkClass C : Registry())
        if (C->TypeFromClass() == Wanted) {
            Found = C;
            break;
        }
    std::unique_ptr<TChunk> Chunk = Found->Create(Image);
    // Set for the fallback above all: a plain chunk has no type of its own and could not be
    // written back under its name.
    Chunk->ChunkType = Type;
    return Chunk;
}

// The running value is kept in the PNG form, before the final complement: start with 0xFFFFFFFF,
// feed the pieces in order and complement the last result. The start value complemented is 0,
// where zlib begins.
uint32_t ChunkCrc(uint32_t Running, const uint8_t* Data, size_t Count) {
    // zlib's CRC-32 is the PNG one with the complements built in; given no buffer it answers its
    // starting value, so no bytes leave the running value as it is.
    if (Count == 0) return Running;
    return ~uint32_t(crc32_z(~Running & 0xFFFFFFFFu, Data, Count));
}

void WriteChunkRecord(TStream& Stream, const TChunkName& Type, const uint8_t* Data, size_t Count) {
    uint8_t Head[8];
    TByteWriter H(Head, sizeof Head);
    H.PutU32BE(uint32_t(Count));
    H.PutBytes(Type.data(), Type.size());
    Stream.WriteBuffer(Head, sizeof Head);
    if (Count > 0) Stream.WriteBuffer(Data, Count);
    uint8_t Tail[4];
    // The CRC covers the type and the data but not the length, hence Head + 4. An empty IEND
    // record is therefore 12 bytes: four zeros, the type, and AE 42 60 82.
    TByteWriter(Tail, sizeof Tail).PutU32BE(~ChunkCrc(ChunkCrc(0xFFFFFFFFu, Head + 4, 4), Data, Count));
    Stream.WriteBuffer(Tail, sizeof Tail);
}

// Bytes in one unfiltered row of the file, without the filter byte. Only grey and palette rows can
// end inside a byte and need rounding up: 10 pixels at 1 bit take (10 + 7) / 8 = 2 bytes, while 10
// RGB pixels at 16 bits take exactly 60.
size_t RowByteCount(size_t Pixels, uint8_t ColorType, uint8_t BitDepth) {
    const size_t N = Pixels * BitDepth;
    switch (ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_PALETTE: return (N + 7) / 8;
        case COLOR_RGB: return N * 3 / 8;
        case COLOR_GRAYSCALEALPHA: return N * 2 / 8;
        case COLOR_RGBALPHA: return N * 4 / 8;
        default: return 0;
    }
}

// Bits per pixel in the raster, which may differ from the file: 2-bit samples are widened to 4 and
// 16-bit samples narrowed to 8, while alpha has a plane of its own. Zero marks a combination of
// type and depth that the header code refuses.
int RasterBitsFor(uint8_t ColorType, uint8_t BitDepth) {
    switch (ColorType) {
        case COLOR_GRAYSCALE:
            switch (BitDepth) {
                case 1: return 1;
                case 2:
                case 4: return 4;
                case 8:
                case 16: return 8;
                default: return 0;
            }
        case COLOR_PALETTE:
            switch (BitDepth) {
                case 1: return 1;
                case 2:
                case 4: return 4;
                case 8: return 8;
                default: return 0;
            }
        case COLOR_GRAYSCALEALPHA: return BitDepth == 8 || BitDepth == 16 ? 8 : 0;
        case COLOR_RGB:
        case COLOR_RGBALPHA: return BitDepth == 8 || BitDepth == 16 ? 24 : 0;
        default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Base chunk

TChunk::TChunk(TPNGObject* Owner) : OwnerImage(Owner), Payload(1, 0) {}

// Raises an error when the picture has no header, so chunk code that calls this depends on the
// header being first in the list.
TChunkIHDR& TChunk::Header() const { return OwnerImage->HeaderChunk(); }

void TChunk::ResizePayload(uint32_t Size) {
    // One spare byte keeps data() usable for an empty chunk. PayloadSize leaves it out, so it is
    // neither written nor counted in the CRC.
    Payload.resize(size_t(Size) + 1);
    PayloadSize = Size;
}

// OwnerImage is not copied: the chunk stays with the picture it was created for.
void TChunk::CopyFrom(const TChunk& Source) {
    ChunkType = Source.ChunkType;
    Payload = Source.Payload;
    PayloadSize = Source.PayloadSize;
}

// Expects the stream just after the length and type, which the caller has already taken, and
// leaves it just after the CRC. Derived readers call this first and then parse Payload.
bool TChunk::ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) {
    // A length that runs past the stream can only end in a CRC mismatch; refuse it before
    // allocating, so that a lying length costs no memory.
    if (int64_t(Size) > Stream.Remaining()) RaisePngError(TPngFailure::InvalidCRC);
    ResizePayload(Size);
    Stream.ReadExact(Payload.data(), Size, PngChunkCutShort);
    uint8_t Stored[4];
    Stream.ReadExact(Stored, 4, PngChunkCutShort);
    uint32_t Crc = ChunkCrc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(Type.data()), 4);
    Crc = ~ChunkCrc(Crc, Payload.data(), PayloadSize);
    if (CrcMismatch(Crc, Stored)) RaisePngError(TPngFailure::InvalidCRC);
    return true;
}

// Stored must point to four bytes, high byte first. Under a policy other than Check no value
// counts as a mismatch.
bool TChunk::CrcMismatch(uint32_t Crc, const uint8_t* Stored) const {
    return OwnerImage->Limits().Crc == TCrcPolicy::Check && Crc != PngByteReader(Stored, 4).U32BE();
}

// Writes Payload as it stands, so derived classes bring it up to date from their fields before
// calling this.
bool TChunk::WriteChunk(TStream& Stream) {
    WriteChunkRecord(Stream, ChunkType, Payload.data(), PayloadSize);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Header

void TChunkIHDR::CopyFrom(const TChunk& Source) {
    if (!Source.InheritsFrom(TChunkIHDR::StaticClass())) RaisePngError(TPngFailure::IncompatibleChunks);
    const auto& S = static_cast<const TChunkIHDR&>(Source);
    Width = S.Width;
    Height = S.Height;
    BitDepth = S.BitDepth;
    ColorType = S.ColorType;
    CompressionMethod = S.CompressionMethod;
    FilterMethod = S.FilterMethod;
    InterlaceMethod = S.InterlaceMethod;
    // Needs the fields above, and clears the key mask and colour table, which is why those two are
    // copied last.
    AllocateImage();
    // The smaller size counts because a source read for rows only has no raster to copy from.
    std::copy_n(S.PixelBits.data(), std::min(S.PixelBits.size(), PixelBits.size()), PixelBits.data());
    std::copy_n(S.AlphaPlane.data(), std::min(S.AlphaPlane.size(), AlphaPlane.size()), AlphaPlane.data());
    KeyMask = S.KeyMask;
    ColorTable = S.ColorTable;
}

bool TChunkIHDR::ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) {
    TChunk::ReadChunk(Stream, Type, Size);
    // A longer payload is accepted and its extra bytes ignored; WriteChunk produces exactly 13.
    if (PayloadSize < 13) RaisePngError(TPngFailure::InvalidIHDR);
    // The fields are taken only once they are known to be sound, so that a refused header (which
    // stays in the chunk list) describes an empty picture rather than one without a raster.
    TByteReader R(Payload.data(), PayloadSize, [] { RaisePngError(TPngFailure::InvalidIHDR); });
    // Declarators in one statement are evaluated left to right, so these reads follow the order of
    // the fields in the stream.
    const uint32_t W = R.U32BE(), H = R.U32BE();
    const uint8_t Depth = R.U8(), Colour = R.U8(), Compression = R.U8(), Filter = R.U8(), Interlace = R.U8();
    if (W > 65535 || H > 65535) RaisePngError(TPngFailure::SizeExceeds);
    if (Compression != 0) RaisePngError(TPngFailure::UnknownCompression);
    if (Interlace > 1) RaisePngError(TPngFailure::UnknownInterlace);
    if (W == 0 || H == 0 || RasterBitsFor(Colour, Depth) == 0) RaisePngError(TPngFailure::UnsupportedHeader);
    // Takes the local values because the members are not set yet.
    CheckWithinLimits(W, H);
    Width = W;
    Height = H;
    BitDepth = Depth;
    ColorType = Colour;
    CompressionMethod = Compression;
    FilterMethod = Filter;
    InterlaceMethod = Interlace;
    // The picture's own setting is what WriteChunk stores, so it has to follow the header that was
    // read.
    OwnerImage->FInterlacing = InterlaceMethod;
    if (OwnerImage->FRowsOnly)
        DescribeImage();
    else
        AllocateImage();
    return true;
}

bool TChunkIHDR::WriteChunk(TStream& Stream) {
    // The raster of a 2-bit picture holds 4-bit fields, and that is how it is written.
    if (BitDepth == 2) BitDepth = 4;
    // Two 4-byte sides and five single bytes. The interlace byte comes from the picture, so
    // SetInterlacing takes effect on the next save.
    ResizePayload(13);
    TByteWriter W(Payload.data(), PayloadSize);
    W.PutU32BE(Width);
    W.PutU32BE(Height);
    W.PutU8(BitDepth);
    W.PutU8(ColorType);
    W.PutU8(CompressionMethod);
    W.PutU8(FilterMethod);
    W.PutU8(OwnerImage->Interlacing());
    return TChunk::WriteChunk(Stream);
}

// DescribeImage goes first: it drops the old buffers and works out RasterBits, which the
// allocation needs. The alpha plane holds one byte per pixel and exists only for the two colour
// types with alpha.
void TChunkIHDR::AllocateImage() {
    DescribeImage();
    if (ColorType == COLOR_GRAYSCALEALPHA || ColorType == COLOR_RGBALPHA) AlphaPlane.Reset(size_t(Width) * Height);
    PixelBits.Allocate(Width, Height, RasterBits);
}

void TChunkIHDR::CheckWithinLimits(uint32_t W, uint32_t H) const {
    TDecodeLimits Within = OwnerImage->Limits();
    // A picture read row by row is never held whole: only its sides count.
    if (OwnerImage->FRowsOnly) Within.Pixels = UINT64_MAX;
    // The limits widened for rows decide the test, but the message quotes the picture's real
    // limits.
    if (!WithinPixelLimit(W, H, Within))
        RaisePngError(TPngFailure::PictureTooLarge, PictureTooLargeText(W, H, OwnerImage->Limits()));
}

// Sets up all that follows from the header fields except the pixel buffers. The old image is
// released before the checks, so a refusal leaves the chunk without a raster.
void TChunkIHDR::DescribeImage() {
    ColorTable.fill(TRGBQuad{});
    ReleaseImage();
    // Refused before anything is allocated: sizes and depths outside the raster table, then the
    // program's pixel limit.
    RasterBits = RasterBitsFor(ColorType, BitDepth);
    if (Width == 0 || Height == 0 || RasterBits == 0) RaisePngError(TPngFailure::UnsupportedHeader);
    CheckWithinLimits(Width, Height);
    // Grey with alpha is included because its raster holds 8-bit grey levels that are looked up in
    // the table like palette indices.
    UsesColorTable = ColorType == COLOR_GRAYSCALE || ColorType == COLOR_PALETTE || ColorType == COLOR_GRAYSCALEALPHA;
    // Rows are padded to a multiple of four bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) /
    // 32 = 8 words, so 32 bytes.
    DibRowStride = ((size_t(Width) * size_t(RasterBits) + 31) / 32) * 4;
    // The cached palette was built from the old colour table; GetPalette makes a new one when next
    // asked.
    OwnerImage->FPaletteHandle.reset();
}

void TRasterRows::Allocate(uint32_t Width, uint32_t Height, int Bits) {
    FBitmap.reset();  // the old rows go first, so that two rasters are never held at once
    // The bitmap is stored only after its allocation succeeds, so a failure leaves no raster
    // rather than a half-made one.
    auto Rows = std::make_unique<TBitmap>();
    Rows->Allocate(int(Width), int(Height), Bits == 1 ? pf1bit : Bits == 4 ? pf4bit : Bits == 8 ? pf8bit : pf24bit);
    FBitmap = std::move(Rows);
}

void TChunkIHDR::ReleaseImage() {
    PixelBits.clear();
    AlphaPlane.clear();
    KeyMask.clear();
}

// ---------------------------------------------------------------------------------------------
// Palette

void TChunkPLTE::CopyFrom(const TChunk& Source) {
    if (!Source.InheritsFrom(TChunkPLTE::StaticClass())) RaisePngError(TPngFailure::IncompatibleChunks);
    // Only the count is needed: the colours live in the header's table, which the header's own
    // copy carries over, and the payload is rebuilt on writing.
    EntryCount = static_cast<const TChunkPLTE&>(Source).EntryCount;
}

bool TChunkPLTE::ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) {
    TChunk::ReadChunk(Stream, Type, Size);
    // More than 256 entries would run past the end of the colour table. Entries are three bytes,
    // so the largest payload is 768.
    if (PayloadSize % 3 != 0 || PayloadSize / 3 > 256) RaisePngError(TPngFailure::InvalidPalette);
    EntryCount = PayloadSize / 3;
    // The lookups are applied as they stand now, so a gAMA chunk affects the palette only when it
    // was read earlier. The file has red first and the table blue first, hence P[2] for the first
    // field.
    const auto& Gamma = OwnerImage->GammaLookup;
    auto& Table = Header().ColorTable;
    const uint8_t* P = Payload.data();
    for (uint32_t I = 0; I < EntryCount; ++I, P += 3)
        Table[I] = TRGBQuad{Gamma[P[2]], Gamma[P[1]], Gamma[P[0]], 0};
    return true;
}

bool TChunkPLTE::WriteChunk(TStream& Stream) {
    ResizePayload(EntryCount * 3);
    // Undoes the correction made on reading: with a gamma value of 100000, a file byte of 128 is
    // held as 186 and goes out as 128 again.
    const auto& Inverse = OwnerImage->InverseGammaLookup;
    const auto& Table = Header().ColorTable;
    uint8_t* P = Payload.data();
    for (uint32_t I = 0; I < EntryCount; ++I, P += 3) {
        P[0] = Inverse[Table[I].rgbRed];
        P[1] = Inverse[Table[I].rgbGreen];
        P[2] = Inverse[Table[I].rgbBlue];
    }
    return TChunk::WriteChunk(Stream);
}

// Gives the corrected colour with blue in the low byte, the reverse of TColor: pure red is
// 0xFF0000 here, while clRed is 0x0000FF.
uint32_t TChunkPLTE::PaletteEntry(uint32_t I) const {
    if (I >= EntryCount) RaisePngError(TPngFailure::NoSuchPaletteEntry);
    const TRGBQuad& Q = Header().ColorTable[I];
    return uint32_t(Q.rgbBlue) | (uint32_t(Q.rgbGreen) << 8) | (uint32_t(Q.rgbRed) << 16);
}

// ---------------------------------------------------------------------------------------------
// Transparency

void TChunktRNS::CopyFrom(const TChunk& Source) {
    if (const auto* S = dynamic_cast<const TChunktRNS*>(&Source)) {
        AlphaEntries = S->AlphaEntries;
        KeyOnly = S->KeyOnly;
    }
    // PayloadSize comes across here, and KeyColor and WriteChunk depend on it to know how many
    // entries count.
    TChunk::CopyFrom(Source);
}

bool TChunktRNS::ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) {
    TChunk::ReadChunk(Stream, Type, Size);
    if (PayloadSize > 256) RaisePngError(TPngFailure::InvalidPalette);
    // Palette entries the chunk does not mention are opaque, and the chunk may be shorter than the
    // palette.
    AlphaEntries.fill(255);
    std::memcpy(AlphaEntries.data(), Payload.data(), PayloadSize);
    switch (Header().ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_RGB: KeyOnly = true; break;
        case COLOR_PALETTE: {
            // A single fully transparent entry is a key colour; any partial alpha needs blending.
            uint32_t Below = 0;
            bool AllClear = true;
            for (uint32_t I = 0; I < PayloadSize; ++I)
                if (AlphaEntries[I] != 255) {
                    ++Below;
                    AllClear = AllClear && AlphaEntries[I] == 0;
                }
            // Alphas 255, 0, 255 make a colour key, as one entry is clear and the rest opaque.
            // Alphas 0, 0 or a lone 128 do not, and the picture is then blended.
            KeyOnly = Below == 1 && AllClear;
            break;
        }
        default: break;
    }
    return true;
}

bool TChunktRNS::WriteChunk(TStream& Stream) {
    // The entries are the edited copy, so they replace the payload. The size test keeps the copy
    // within the 256-entry array.
    if (PayloadSize <= 256) std::memcpy(Payload.data(), AlphaEntries.data(), PayloadSize);
    return TChunk::WriteChunk(Stream);
}

// The result is the colour as the raster shows it, after gamma correction, so it can be compared
// with pixels or passed to a bitmap.
TColor TChunktRNS::KeyColor() const {
    const TChunkIHDR& H = Header();
    const auto& E = AlphaEntries;
    switch (H.ColorType) {
        case COLOR_GRAYSCALE: {
            // The colour-table entry that the raster holds for the stored sample.
            const uint16_t Sample = uint16_t((E[0] << 8) | E[1]);
            uint8_t Index;
            switch (H.BitDepth) {
                // The raster keeps the high byte of a 16-bit sample, so the key does too.
                case 16: Index = E[0]; break;
                case 8: Index = E[1]; break;
                case 4: Index = Sample & 0x0F; break;
                // Times 5 spreads 2-bit levels over the 4-bit raster: 0, 1, 2, 3 become 0, 5, 10,
                // 15.
                case 2: Index = uint8_t((Sample & 0x03) * 5); break;
                default: Index = Sample & 0x01; break;
            }
            return QuadToColor(H.ColorTable[Index]);
        }
        case COLOR_RGB: {
            const auto& Gamma = OwnerImage->GammaLookup;
            // Each sample takes two bytes, high byte first. An 8-bit value sits in the second; for
            // 16 bits the high byte is what the raster keeps.
            const int Byte = H.BitDepth == 16 ? 0 : 1;
            return RGB(Gamma[E[Byte]], Gamma[E[2 + Byte]], Gamma[E[4 + Byte]]);
        }
        case COLOR_PALETTE:
            // The first fully transparent entry is the key. Black is the answer when there is
            // none.
            for (uint32_t I = 0; I < PayloadSize && I < 256; ++I)
                if (E[I] == 0) return QuadToColor(H.ColorTable[I]);
            return 0;
        default: return 0;
    }
}

void TChunktRNS::SetKeyColor(TColor Color) {
    AlphaEntries.fill(0);
    KeyOnly = true;
    const TChunkIHDR& H = Header();
    switch (H.ColorType) {
        case COLOR_GRAYSCALE:
            ResizePayload(2);
            AlphaEntries[1] = GetRValue(Color);
            break;
        case COLOR_RGB:
            ResizePayload(6);
            AlphaEntries[1] = GetRValue(Color);
            AlphaEntries[3] = GetGValue(Color);
            AlphaEntries[5] = GetBValue(Color);
            break;
        case COLOR_PALETTE: {
            // Only the entries the palette chunk carries, so that the written tRNS never outgrows PLTE.
            const TChunkPLTE* Plte = OwnerImage->FindChunk<TChunkPLTE>();
            const uint32_t Count = Plte && Plte->EntryCount > 0 ? Plte->EntryCount : 256;
            uint32_t Index = 0;
            for (uint32_t I = 0; I < Count; ++I)
                if (QuadToColor(H.ColorTable[I]) == (Color & 0xFFFFFF)) {
                    Index = I;
                    break;
                }
            // For a match at entry 3, entries 0 to 2 become opaque, entry 3 stays clear and the
            // payload is four bytes. Later entries are left out of the chunk, which readers take
            // as opaque.
            std::fill_n(AlphaEntries.begin(), Index, uint8_t(255));
            ResizePayload(Index + 1);
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// The picture

Q_GRAPHIC_CLASS_IMPL(TPNGObject, TGraphic)

TPNGObject::TPNGObject() { ResetGammaLookups(); }

TPNGObject::~TPNGObject() { ClearChunkList(); }

// The identity tables mean no correction. Reading a gAMA chunk overwrites them, so they must be
// reset before another picture is loaded.
void TPNGObject::ResetGammaLookups() {
    for (int I = 0; I < 256; ++I) GammaLookup[I] = InverseGammaLookup[I] = uint8_t(I);
}

void TPNGObject::ClearChunkList() {
    ResetGammaLookups();
    // The allowance for inflated text is counted per picture and starts afresh with an empty list.
    FInflatedText = 0;
    ChunkList.clear();
}

// Only stores the method, 0 for none or 1 for interlaced; it reaches the stream when the header
// chunk is written.
void TPNGObject::SetInterlacing(uint8_t Value) {
    if (Value > 1) RaisePngError(TPngFailure::UnknownInterlace);
    FInterlacing = Value;
}

bool TPNGObject::HeaderPresent() const {
    return !ChunkList.empty() && ChunkList.front()->InheritsFrom(TChunkIHDR::StaticClass());
}

// The cast relies on the check before it. The reference is good only until the chunk list is
// cleared, by a load or by copying another picture in.
TChunkIHDR& TPNGObject::HeaderChunk() const {
    if (!HeaderPresent()) RaisePngError(TPngFailure::HeaderNotPresent);
    return static_cast<TChunkIHDR&>(*ChunkList.front());
}

int TPNGObject::GetWidth() const { return HeaderPresent() ? int(HeaderChunk().Width) : 0; }
int TPNGObject::GetHeight() const { return HeaderPresent() ? int(HeaderChunk().Height) : 0; }
void TPNGObject::SetWidth(int) { RaisePngError(TPngFailure::CannotResize); }
void TPNGObject::SetHeight(int) { RaisePngError(TPngFailure::CannotResize); }

// Answers the bytes in a file row and the distance in bytes from a sample to the same one in the
// pixel to the left, as PNG filters use it. That distance is at least 1 even for pixels smaller
// than a byte; RGB with alpha at 16 bits gives 8.
std::pair<size_t, size_t> TPNGObject::RowGeometry() const {
    if (!HeaderPresent()) return {0, 0};
    const TChunkIHDR& H = HeaderChunk();
    size_t Stride = 0;
    switch (H.ColorType) {
        case COLOR_GRAYSCALE: Stride = H.BitDepth == 16 ? 2 : 1; break;
        case COLOR_PALETTE: Stride = 1; break;
        case COLOR_RGB: Stride = H.BitDepth * 3 / 8; break;
        case COLOR_GRAYSCALEALPHA: Stride = H.BitDepth * 2 / 8; break;
        case COLOR_RGBALPHA: Stride = H.BitDepth * 4 / 8; break;
        default: break;
    }
    return {RowByteCount(H.Width, H.ColorType, H.BitDepth), Stride};
}

// Raises an error without a header, so GetTransparent tests for one first. Only palette pictures
// consult KeyOnly: a tRNS chunk can mean a key or blending there, but just a key for grey and RGB.
TTransparencyKind TPNGObject::TransparencyKind() const {
    const TChunkIHDR& H = HeaderChunk();
    const TChunktRNS* Trns = FindChunk<TChunktRNS>();
    switch (H.ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_RGB: return Trns ? tkColorKey : tkNone;
        case COLOR_PALETTE:
            if (!Trns) return tkNone;
            return Trns->KeyOnly ? tkColorKey : tkAlpha;
        case COLOR_GRAYSCALEALPHA:
        case COLOR_RGBALPHA: return tkAlpha;
        default: return tkNone;
    }
}

bool TPNGObject::GetTransparent() const { return HeaderPresent() && TransparencyKind() != tkNone; }

// Zero is also plain black, so ask TransparencyKind whether there is a key at all.
TColor TPNGObject::KeyColor() const {
    const TChunktRNS* Trns = FindChunk<TChunktRNS>();
    return Trns ? Trns->KeyColor() : 0;
}

HPALETTE TPNGObject::GetPalette() {
    if (!HeaderPresent()) return nullptr;
    const TChunkIHDR& H = HeaderChunk();
    if (H.ColorType != COLOR_GRAYSCALE && H.ColorType != COLOR_PALETTE) return nullptr;
    // Built once and then shared. Handles already given out stay valid when the picture drops its
    // own, because the pointer is reference-counted.
    if (!FPaletteHandle) {
        auto Palette = std::make_shared<TLogPalette>(256);
        for (int I = 0; I < 256; ++I)
            (*Palette)[I] = TPaletteEntry{H.ColorTable[I].rgbRed, H.ColorTable[I].rgbGreen, H.ColorTable[I].rgbBlue, 0};
        FPaletteHandle = std::move(Palette);
    }
    return FPaletteHandle;
}

void TPNGObject::CopyImage(const TPNGObject& Source) {
    // Clearing the list below would destroy the source's chunks if both were the same picture.
    if (&Source == this) return;
    FInterlacing = Source.FInterlacing;
    SetIdatChunkLimit(Source.FIdatChunkLimit);
    FDeflateLevel = Source.FDeflateLevel;
    FilterSet = Source.FilterSet;
    // This resets the lookups too, so it has to come before they are copied.
    ClearChunkList();
    // The raster holds gamma-corrected values, so the copy keeps the lookups that write them back.
    GammaLookup = Source.GammaLookup;
    InverseGammaLookup = Source.InverseGammaLookup;
    ChunkList.reserve(Source.ChunkList.size());
    for (const auto& S : Source.ChunkList) {
        // The list keeps the source's order, so the header is copied first and later chunks can
        // already reach it through the new picture.
        ChunkList.push_back(S->ClassType()->Create(this));
        ChunkList.back()->CopyFrom(*S);
    }
    Changed(this);
}

void TPNGObject::Assign(const TGraphic& Source) {
    if (const auto* Png = dynamic_cast<const TPNGObject*>(&Source)) {
        CopyImage(*Png);
        return;
    }
    if (const auto* Bitmap = dynamic_cast<const TBitmap*>(&Source)) {
        // The bitmap's transparent colour is made plain first, since it may be one of the
        // sentinels.
        AssignFromBitmap(*Bitmap, Bitmap->Transparent(), ColorToRGB(Bitmap->TransparentColor()));
        return;
    }
    TGraphic::Assign(Source);
}

void TPNGObject::AssignTo(TGraphic& Dest) const {
    if (auto* Png = dynamic_cast<TPNGObject*>(&Dest)) {
        Png->CopyImage(*this);
        return;
    }
    auto* Bitmap = dynamic_cast<TBitmap*>(&Dest);
    if (Bitmap && HeaderPresent()) {
        const TChunkIHDR& H = HeaderChunk();
        const TPixelFormat Format = H.RasterBits == 1 ? pf1bit : H.RasterBits == 4 ? pf4bit
                                  : H.RasterBits == 8 ? pf8bit : pf24bit;
        // The bitmap is completed on the side and handed over in one step, so Dest is untouched if
        // something fails before that.
        TBitmap Copy(int(H.Width), int(H.Height), Format);
        // The table needs one entry for each value a pixel can take: 2, 16 or 256 for 1, 4 or 8
        // bits.
        if (H.RasterBits <= 8)
            Copy.SetColorTable(std::vector<TRGBQuad>(H.ColorTable.begin(), H.ColorTable.begin() + (1 << H.RasterBits)));
        std::memcpy(Copy.Bits_(), H.PixelBits.data(), std::min(H.PixelBits.size(), Copy.Stride() * H.Height));
        // Only a colour key is carried over. A picture with graded alpha arrives without
        // transparency set, as the alpha plane is not copied.
        if (TransparencyKind() == tkColorKey) {
            Copy.SetTransparentColor(KeyColor());
            Copy.SetTransparent(true);
        }
        Bitmap->Assign(Copy);
        return;
    }
    TGraphic::AssignTo(Dest);
}

TColor TPNGObject::GetPixelColor(int X, int Y) const {
    if (!HeaderPresent()) return 0;
    const TChunkIHDR& H = HeaderChunk();
    // The negative test comes first, so the casts to unsigned cannot change a value. Points
    // outside the picture read as black.
    if (X < 0 || Y < 0 || uint32_t(X) >= H.Width || uint32_t(Y) >= H.Height) return 0;
    const uint8_t* Row = H.ImageRow(uint32_t(Y));
    // Raster pixels are stored blue, green, red: pixel 2 occupies bytes 6 to 8, with red in byte
    // 8.
    if (H.RasterBits == 24) return RGB(Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]);
    return QuadToColor(H.ColorTable[GetPackedField(Row, size_t(X), H.RasterBits)]);
}

void TPNGObject::SetPixelColor(int X, int Y, TColor Color) {
    if (!HeaderPresent()) return;
    TChunkIHDR& H = HeaderChunk();
    if (X < 0 || Y < 0 || uint32_t(X) >= H.Width || uint32_t(Y) >= H.Height) return;
    uint8_t* Row = H.ImageRow(uint32_t(Y));
    if (H.RasterBits == 24) {
        Row[3 * X] = GetBValue(Color);
        Row[3 * X + 1] = GetGValue(Color);
        Row[3 * X + 2] = GetRValue(Color);
        return;
    }
    // The nearest entry of the colours the picture can show (squared distance, first on ties).
    uint32_t Count = 1u << H.RasterBits;
    // Table slots past the palette's end are not written to the file. A 4-bit raster could index
    // 16 entries, but with a palette of 5 only those 5 are candidates.
    if (H.ColorType == COLOR_PALETTE)
        if (const TChunkPLTE* Plte = FindChunk<TChunkPLTE>(); Plte && Plte->EntryCount > 0)
            Count = std::min(Count, Plte->EntryCount);
    uint32_t Best = 0, BestDistance = UINT32_MAX;
    for (uint32_t I = 0; I < Count; ++I) {
        const TRGBQuad& Q = H.ColorTable[I];
        // The table and the colour are bytes, so the largest distance is 3 * 255 * 255 = 195075
        // and fits easily.
        const int DR = Q.rgbRed - GetRValue(Color), DG = Q.rgbGreen - GetGValue(Color), DB = Q.rgbBlue - GetBValue(Color);
        const uint32_t Distance = uint32_t(DR * DR + DG * DG + DB * DB);
        if (Distance < BestDistance) {
            BestDistance = Distance;
            Best = I;
        }
    }
    SetPackedField(Row, size_t(X), H.RasterBits, uint8_t(Best));
}

// Observers are told only after the whole stream was read. If reading raises an error, the old
// picture is already gone.
void TPNGObject::LoadFromStream(TStream& Stream) {
    ReadChunkStream(Stream, nullptr);
    Changed(this);
}

// Place comes back with pointers to chunks this picture owns, so it must not be used once the
// picture is loaded again, copied into or destroyed.
TImageDataPlace TPNGObject::LoadChunksOnly(TStream& Stream) {
    TImageDataPlace Place;
    // Makes the header skip the raster and the total pixel limit. It has to be cleared on both
    // ways out, or a later normal load would have no raster.
    FRowsOnly = true;
    try {
        ReadChunkStream(Stream, &Place);
    } catch (...) {
        FRowsOnly = false;
        throw;
    }
    FRowsOnly = false;
    return Place;
}

namespace {

// The chunks a read that leaves the image data in the file lets go once checked: text and time
// mean nothing to the pixels, and of the raw chunks only the first of each metadata type is read.
bool NotNeededForRows(const TChunk& Chunk, const TPNGObject& Image) {
    const TChunkClass Class = Chunk.ClassType();
    if (Class == TChunktEXt::StaticClass() || Class == TChunkzTXt::StaticClass() || Class == TChunktIME::StaticClass())
        return true;
    // Chunks with a class of their own, such as the palette and gamma, are kept and read as usual.
    if (Class != TChunk::StaticClass()) return false;
    for (const TChunkName& Kept : {ctiCCP, ctpHYs, cteXIf})
        if (Chunk.ChunkType == Kept)
            return std::any_of(Image.ChunkList.begin(), Image.ChunkList.end() - 1,
                               [&](const auto& C) { return C->ChunkType == Kept; });
    return true;
}

// Reads past a chunk's data, a block at a time, and checks its CRC as ReadChunk does.
void ReadPastChunk(TStream& Stream, const TChunk& Chunk, const TChunkName& Type, uint32_t Size) {
    if (int64_t(Size) > Stream.Remaining()) RaisePngError(TPngFailure::InvalidCRC);
    uint8_t Block[16384];
    uint32_t Crc = ChunkCrc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(Type.data()), 4);
    // The running CRC carries over between blocks, so the result equals one pass over the whole. A
    // chunk of 40000 bytes is read as 16384, 16384 and 7232.
    for (uint32_t Left = Size; Left > 0;) {
        const size_t Part = std::min<size_t>(Left, sizeof Block);
        Stream.ReadExact(Block, Part, PngChunkCutShort);
        Crc = ChunkCrc(Crc, Block, Part);
        Left -= uint32_t(Part);
    }
    uint8_t Stored[4];
    Stream.ReadExact(Stored, 4, PngChunkCutShort);
    if (Chunk.CrcMismatch(~Crc, Stored)) RaisePngError(TPngFailure::InvalidCRC);
}

}  // namespace

void TPNGObject::ReadChunkStream(TStream& Stream, TImageDataPlace* Place) {
    ClearChunkList();
    uint8_t Signature[8];
    if (Stream.ReadUpTo(Signature, 8) != 8 || std::memcmp(Signature, PngSignature, 8) != 0)
        RaisePngError(TPngFailure::InvalidFileHeader);
    bool HasImageData = false;
    // Chunk objects made so far, including those a read for rows lets go.
    size_t Objects = 0;
    for (;;) {
        uint8_t Head[8];
        // The reader is given only the bytes that arrived, so a stream that ends early is not
        // parsed from leftover buffer contents.
        const size_t Got = Stream.ReadUpTo(Head, 8);
        TByteReader R = PngByteReader(Head, Got);
        const uint32_t Length = R.U32BE();
        TChunkName Type;
        R.Read(Type.data(), Type.size());
        if (ChunkList.empty() && Type != ctIHDR) RaisePngError(TPngFailure::IHDRNotFirst);
        // Past Limits().ChunkObjects, ancillary chunks are read past like cHRM, so that a file made of
        // countless tiny chunks cannot turn into countless objects.
        const bool Surplus = Objects >= Limits().ChunkObjects && !IsCritical(Type);
        if (Type == ctcHRM || (Type == ctIDAT && HasImageData) || Surplus) {
            // Image data left in the file are decoded later: they must be there.
            if (Place && Type == ctIDAT && int64_t(Length) + 4 > Stream.Remaining()) RaisePngError(TPngFailure::InvalidCRC);
            // Skips the data and the 4-byte CRC without checking them. The sum is made in 64 bits,
            // as a length near the 32-bit maximum would wrap.
            Stream.Seek(int64_t(Length) + 4, soCurrent);
            continue;
        }
        // A second header would allocate a second raster; the picture has exactly one.
        if (Type == ctIHDR && !ChunkList.empty()) RaisePngError(TPngFailure::InvalidIHDR);
        if (Type == ctIDAT) HasImageData = true;
        // The chunk joins the list before it is read, so one that fails stays there until the list
        // is next cleared.
        ChunkList.push_back(CreateChunkForType(this, Type));
        ++Objects;
        TChunk* Chunk = ChunkList.back().get();
        // A plain TChunk means no registered class matched, and a critical chunk that is not
        // understood makes the picture undecodable.
        if (Chunk->ClassType() == TChunk::StaticClass() && IsCritical(Type))
            RaisePngError(TPngFailure::UnknownCriticalChunk);
        if (Place && Type == ctIDAT) {
            // What the decoding of the image data would take from the picture at this point.
            png::SetGreyRamp(*this);
            Place->Offset = Stream.Position();
            Place->Size = Length;
            Place->Chunk = static_cast<const TChunkIDAT*>(Chunk);
            Place->GammaLookup = GammaLookup;
            // Null unless a tRNS chunk came before the image data.
            Place->Transparency = FindChunk<TChunktRNS>();
            if (int64_t(Length) + 4 > Stream.Remaining()) RaisePngError(TPngFailure::InvalidCRC);
            Stream.Seek(int64_t(Length) + 4, soCurrent);
            continue;
        }
        if (Place && NotNeededForRows(*Chunk, *this)) {
            // The CRC is still checked before the object goes, so damage in a chunk that is not
            // wanted is reported all the same.
            ReadPastChunk(Stream, *Chunk, Type, Length);
            ChunkList.pop_back();
            continue;
        }
        // A false answer ends the read quietly, without an error; the test after the loop still
        // demands image data.
        if (!Chunk->ReadChunk(Stream, Type, Length)) break;
        if (Type == ctIEND) break;
    }
    if (!HasImageData) RaisePngError(TPngFailure::NoImageData);
}

// Relies on the list holding the chunks in a valid order, header first. Writing can change the
// chunks, since they rebuild their payloads, so the picture is not const here.
void TPNGObject::SaveToStream(TStream& Stream) {
    Stream.WriteBuffer(PngSignature, 8);
    for (const auto& Chunk : ChunkList) Chunk->WriteChunk(Stream);
}

}  // namespace q

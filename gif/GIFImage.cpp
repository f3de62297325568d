// The GIF object tree and the block layout of the stream: header, colour tables, frames with
// their image descriptors, and the trailer, read and written in stream order.
#include "gif/GIFImage.h"

#include <algorithm>
#include <cstring>

#include "gif/GIFConvert.h"
#include "gif/GIFDecoder.h"
#include "gif/GIFEncoder.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFOptimize.h"
#include "gif/GIFRender.h"
#include "platform/ByteReader.h"
#include "platform/ByteWriter.h"
#include "platform/Checked.h"

namespace q {

// Throws and does not return, so the checks in this file that call it need no return or else after
// them.
void GIFError(const std::string& Message) { throw GIFException(Message); }

// Takes no arguments so that it can be handed to ReadExact and TByteReader as the action for input
// that runs out, turning a short read into a GIFException.
void GIFPrematureEnd() { GIFError(SGifPrematureEnd); }

void WriteByte(TStream& Stream, uint8_t Value) { Stream.WriteBuffer(&Value, 1); }

namespace {

// A screen or a frame beyond the pixel limit of the image being read refuses the whole file; an
// item of no image is read within the program's defaults.
void CheckGIFPixelLimit(const TGIFImage* Image, int64_t Width, int64_t Height) {
    const TDecodeLimits Limits = Image ? Image->Limits() : TDecodeLimits();
    if (!WithinPixelLimit(Width, Height, Limits)) GIFError(PictureTooLargeText(Width, Height, Limits));
}

}  // namespace

// Gives the smallest number of bits whose range holds Count indexes, with a floor of 1 for a
// non-empty table: 1 and 2 give 1, 3 gives 2, 5 gives 3, 256 gives 8. An empty table gives 0,
// which callers must tell apart before subtracting 1 from it.
int BitsForColors(int Count) {
    if (Count <= 0) return 0;
    int Bits = 1;
    while ((1 << Bits) < Count) ++Bits;
    return Bits;
}

// ---------------------------------------------------------------------------------------------
// Items

void TGIFItem::ReportWarning(const std::string& Text) const {
    // An item that belongs to no image drops its warnings silently; otherwise they reach the
    // image's WarningHandler with severity 1.
    if (FImage) FImage->ReportWarning(this, 1, Text);
}

void TGIFItem::SaveToFile(const std::string& FileName) {
    TFileStream Stream(FileName, fmCreate);
    SaveToStream(Stream);
    Stream.Close();
}

void TGIFItem::LoadFromFile(const std::string& FileName) {
    TFileStream Stream(FileName, fmOpenRead);
    LoadFromStream(Stream);
}

// ---------------------------------------------------------------------------------------------
// Colour tables

void TGIFColorMap::Clear() {
    // Does not call ContentChanged. A caller that empties the map for good has to call it as well,
    // as TGIFHeader::Clear does; the import and load methods call it once, after refilling.
    FData.clear();
    FCount = 0;
    FCapacity = 0;
    FSorted = false;
}

// Makes room without changing FCount. Capacity starts at 16 and then grows in steps of 32: 17
// gives 32, 200 gives 224. It is capped at MaxColors, so a larger Count gets less room than asked
// for and callers must limit it first.
void TGIFColorMap::Reserve(int Count) {
    if (Count < FCapacity) return;
    int NewCapacity = Count <= 16 ? 16 : (Count + 31) / 32 * 32;
    FCapacity = std::min(NewCapacity, MaxColors);
    FData.resize(size_t(FCapacity) * 3);
}

// Appends without looking for duplicates and returns the new entry's index. A full table raises an
// error; AddIfAbsent can still succeed on a full table when the colour is already there.
int TGIFColorMap::Add(TColor Color) {
    if (FCount >= MaxColors) GIFError(SGifTableOverflow);
    if (FCount >= FCapacity) Reserve(FCount + 1);
    uint8_t* P = &FData[size_t(FCount) * 3];
    P[0] = GetRValue(Color);
    P[1] = GetGValue(Color);
    P[2] = GetBValue(Color);
    // An appended or replaced colour may break the order the flag vouches for, and the flag is
    // written to the file, so it is dropped at each edit.
    FSorted = false;
    ContentChanged();
    return FCount++;
}

int TGIFColorMap::AddIfAbsent(TColor Color) {
    int I = FindColor(Color);
    return I >= 0 ? I : Add(Color);
}

// Compares the three colour bytes only and returns -1 when nothing matches. The direction matters
// when a colour occurs twice: a sorted table yields the lowest index, an unsorted one the highest,
// that is the entry added last.
int TGIFColorMap::FindColor(TColor Color) const {
    uint8_t R = GetRValue(Color), G = GetGValue(Color), B = GetBValue(Color);
    auto Match = [&](int I) {
        const uint8_t* P = &FData[size_t(I) * 3];
        return P[0] == R && P[1] == G && P[2] == B;
    };
    if (FSorted) {
        for (int I = 0; I < FCount; ++I)
            if (Match(I)) return I;
    } else {
        for (int I = FCount - 1; I >= 0; --I)
            if (Match(I)) return I;
    }
    return -1;
}

// Entries above Index move down by one, so pixel values that point past it now mean the next
// colour. The pixels are not touched here; a caller that deletes from a table in use has to
// renumber them with RemapPixels.
void TGIFColorMap::Delete(int Index) {
    if (Index < 0 || Index >= FCount) GIFError(SGifBadColorIndex);
    std::memmove(&FData[size_t(Index) * 3], &FData[size_t(Index + 1) * 3], size_t(FCount - Index - 1) * 3);
    --FCount;
    FSorted = false;
    ContentChanged();
}

// Reading is lenient where SetColor and Delete are strict: a bad index gives a warning and the
// first colour instead, so a file with a wrong index can still be shown. Only an empty table,
// which has no first colour to fall back on, raises an error.
TColor TGIFColorMap::Colors(int Index) const {
    if (Index < 0 || Index >= FCount) {
        ReportWarning(SGifBadColorIndex.String());
        if (FCount == 0) GIFError(SGifEmptyTable);
        Index = 0;
    }
    const uint8_t* P = &FData[size_t(Index) * 3];
    return RGB(P[0], P[1], P[2]);
}

void TGIFColorMap::SetColor(int Index, TColor Color) {
    if (Index < 0 || Index >= FCount) GIFError(SGifBadColorIndex);
    uint8_t* P = &FData[size_t(Index) * 3];
    P[0] = GetRValue(Color);
    P[1] = GetGValue(Color);
    P[2] = GetBValue(Color);
    FSorted = false;
    ContentChanged();
}

// Replaces the whole table. Entries beyond MaxColors are left out, and a null palette leaves the
// map empty but still announces the change.
void TGIFColorMap::ImportPalette(const HPALETTE& Palette) {
    Clear();
    if (Palette) {
        int Count = std::min<int>(int(Palette->size()), MaxColors);
        Reserve(Count);
        for (int I = 0; I < Count; ++I) {
            const TPaletteEntry& E = (*Palette)[size_t(I)];
            FData[size_t(I) * 3] = E.peRed;
            FData[size_t(I) * 3 + 1] = E.peGreen;
            FData[size_t(I) * 3 + 2] = E.peBlue;
        }
        FCount = Count;
    }
    ContentChanged();
}

// Count is clamped before the copy, so a negative count gives an empty table and a large one is
// cut to MaxColors. Quads must hold at least the clamped number of entries.
void TGIFColorMap::ImportQuads(const TRGBQuad* Quads, int Count) {
    Clear();
    Count = std::clamp(Count, 0, MaxColors);
    Reserve(Count);
    for (int I = 0; I < Count; ++I) {
        FData[size_t(I) * 3] = Quads[I].rgbRed;
        FData[size_t(I) * 3 + 1] = Quads[I].rgbGreen;
        FData[size_t(I) * 3 + 2] = Quads[I].rgbBlue;
    }
    FCount = Count;
    ContentChanged();
}

void TGIFColorMap::ImportBitmapColors(const TBitmap& Bitmap) {
    const std::vector<TRGBQuad>& Table = Bitmap.ColorTable();
    ImportQuads(Table.data(), int(Table.size()));
}

// Builds a new palette object at each call, so changing the result does not change this table. An
// empty table gives a null palette, which ImportPalette turns back into an empty table.
HPALETTE TGIFColorMap::ExportPalette() const {
    if (FCount == 0) return nullptr;
    auto Palette = std::make_shared<TLogPalette>(size_t(FCount));
    for (int I = 0; I < FCount; ++I)
        (*Palette)[size_t(I)] = TPaletteEntry{FData[size_t(I) * 3], FData[size_t(I) * 3 + 1], FData[size_t(I) * 3 + 2], 4};
    return Palette;
}

void TGIFColorMap::Assign(const TGIFColorMap& Source) {
    // Without this test an assignment to itself would still announce a change and drop palettes
    // and bitmaps for nothing.
    if (&Source == this) return;
    FData = Source.FData;
    FCount = Source.FCount;
    FCapacity = Source.FCapacity;
    FSorted = Source.FSorted;
    ContentChanged();
}

// Count must not exceed MaxColors, because Reserve caps the buffer that is read into. The callers
// pass 2 shifted by a three-bit field, which gives 2 to 256.
void TGIFColorMap::LoadFromStream(TStream& Stream, int Count) {
    Clear();
    Reserve(Count);
    Stream.ReadExact(FData.data(), size_t(Count) * 3, GIFPrematureEnd);
    // Set only once all the bytes have arrived: when the stream runs out, the map stays empty
    // instead of claiming colours it has not read.
    FCount = Count;
    ContentChanged();
}

void TGIFColorMap::SaveToStream(TStream& Stream) const {
    if (FCount == 0) return;
    // A stored table has a power of two of entries, so the rest is padded with black. Five colours
    // at 3 index bits give 3 << 3 = 24 bytes, 15 of them colours and 9 zero. The size must match
    // the size field set in Prepare or PrepareDescriptor, or a reader loses its place in the
    // stream.
    std::vector<uint8_t> Bytes(size_t(3) << IndexBits(), 0);
    std::memcpy(Bytes.data(), FData.data(), size_t(FCount) * 3);
    Stream.WriteBuffer(Bytes.data(), Bytes.size());
}

void TGIFGlobalColorMap::ReportWarning(const std::string& Text) const { FHeader->ReportWarning(Text); }

void TGIFGlobalColorMap::ContentChanged() {
    // The header can exist without an image, and then there is no cached palette to drop.
    if (FHeader->Image()) FHeader->Image()->PaletteChanged();
}

// Counts how many pixels use each index, over the frames that draw with this table. A frame with
// colours of its own is passed over, since its indexes refer to another table. Without an image
// all counts stay zero.
void TGIFGlobalColorMap::CountUsage(std::array<int, MaxColors>& Counts) const {
    Counts.fill(0);
    TGIFImage* Image = FHeader->Image();
    if (!Image) return;
    for (int F = 0; F < Image->Images().Count(); ++F) {
        TGIFSubImage* Frame = Image->Images()[F];
        if (&Frame->EffectiveColorMap() != this) continue;
        TPixelBuffer Scratch;
        // ReadablePixels decodes a packed frame into Scratch and leaves the frame packed, so
        // counting a long animation holds the pixels of one frame at a time.
        const uint8_t* P = Frame->ReadablePixels(Scratch);
        for (size_t I = 0, N = Frame->DataSize(); I < N; ++I) ++Counts[P[I]];
    }
}

// Renumbers the pixels after the entries of the table have been moved. OldToNew is indexed by the
// old value and needs an entry for each index that occurs: with OldToNew[7] = 2, every pixel 7
// becomes 2. Frames with their own table must stay as they are, so they are skipped just as in
// CountUsage.
void TGIFGlobalColorMap::RemapPixels(const std::array<uint8_t, MaxColors>& OldToNew) {
    TGIFImage* Image = FHeader->Image();
    if (!Image) return;
    for (int F = 0; F < Image->Images().Count(); ++F) {
        TGIFSubImage* Frame = Image->Images()[F];
        if (&Frame->EffectiveColorMap() != this) continue;
        uint8_t* P = Frame->Data();
        for (size_t I = 0, N = Frame->DataSize(); I < N; ++I) P[I] = OldToNew[P[I]];
        // The transparent index is a pixel value too and has to move with the pixels; left at 7
        // while the pixels became 2, it would make the transparent area opaque.
        if (Frame->HasTransparency && Frame->ControlExtension)
            Frame->ControlExtension->TransparentIndex = OldToNew[Frame->ControlExtension->TransparentIndex];
        Frame->FreeBitmaps();
    }
}

void TGIFLocalColorMap::ReportWarning(const std::string& Text) const { FFrame->ReportWarning(Text); }

// Only a bitmap drawn through the cached palette goes stale; an import keeps its source.
void TGIFLocalColorMap::ContentChanged() {
    if (!FFrame->PaletteCache) return;
    FFrame->PaletteCache.reset();
    FFrame->FreeBitmaps();
}

// Only the owning frame can use a local table, so there is no walk over the image as in the global
// version. The frame is read through Scratch and stays packed.
void TGIFLocalColorMap::CountUsage(std::array<int, MaxColors>& Counts) const {
    Counts.fill(0);
    TPixelBuffer Scratch;
    const uint8_t* P = FFrame->ReadablePixels(Scratch);
    for (size_t I = 0, N = FFrame->DataSize(); I < N; ++I) ++Counts[P[I]];
}

void TGIFLocalColorMap::RemapPixels(const std::array<uint8_t, MaxColors>& OldToNew) {
    uint8_t* P = FFrame->Data();
    for (size_t I = 0, N = FFrame->DataSize(); I < N; ++I) P[I] = OldToNew[P[I]];
    if (FFrame->HasTransparency && FFrame->ControlExtension)
        FFrame->ControlExtension->TransparentIndex = OldToNew[FFrame->ControlExtension->TransparentIndex];
}

// ---------------------------------------------------------------------------------------------
// Header

namespace {
// Three letters followed by three version characters; the two descriptor sizes below are the fixed
// byte counts of those blocks, the image descriptor's including its separator byte.
constexpr size_t SignatureSize = 6;
constexpr size_t ScreenDescriptorSize = 7;
constexpr size_t ImageDescriptorSize = 10;
// Bits of the packed byte in the screen descriptor: a table follows, its colours are sorted, and
// the low three bits n give a table of 2 << n entries. Bits 4 to 6 hold the colour resolution, put
// in by Prepare.
constexpr uint8_t lsGlobalColorTable = 0x80;
constexpr uint8_t lsSort = 0x08;
constexpr uint8_t lsColorTableSize = 0x07;
const char* const Version87a = "87a";
const char* const Version89a = "89a";

// Clearing bit 0x20 folds lower case onto upper case, so 'g' (0x67) becomes 'G' (0x47) and a
// lower-case signature is accepted. P must point to at least three bytes; the version characters
// are not examined.
bool IsGIFSignature(const uint8_t* P) {
    return (P[0] & 0xDF) == 'G' && (P[1] & 0xDF) == 'I' && (P[2] & 0xDF) == 'F';
}
}  // namespace

TGIFHeader::TGIFHeader(TGIFImage* Image) : TGIFItem(Image), FColorMap(this) {}

void TGIFHeader::Assign(const TGIFHeader& Source) {
    Descriptor = Source.Descriptor;
    FColorMap.Assign(Source.FColorMap);
}

void TGIFHeader::Assign(const TGIFColorMap& Source) {
    Clear();
    FColorMap.Assign(Source);
}

void TGIFHeader::Clear() {
    Descriptor = TLogicalScreenDescriptor{};
    FColorMap.Clear();
    // Clearing the map does not announce itself, so the image is told here to drop a palette built
    // from the old colours.
    FColorMap.ContentChanged();
}

// Rebuilds the packed byte from the current tables and discards what was loaded or set there. It
// has to run after the last change to a table and before the header is written, since the byte
// decides whether a table follows and how long it is.
void TGIFHeader::Prepare() {
    uint8_t Packed = 0;
    int Resolution = FImage ? FImage->ColorResolution() : FColorMap.IndexBits() - 1;
    Packed |= uint8_t((Resolution & 7) << 4);
    if (FColorMap.Count() > 0) {
        Packed |= lsGlobalColorTable;
        if (FColorMap.Sorted()) Packed |= lsSort;
        // The field holds the index bits less one: 3 index bits store 2, which a reader expands to
        // 2 << 2 = 8 entries, the same number that the map's SaveToStream pads to.
        Packed |= uint8_t((FColorMap.IndexBits() - 1) & lsColorTableSize);
    } else {
        int Bits = FImage ? FImage->BitsPerPixel() : 0;
        Packed |= uint8_t((Bits - 1) & lsColorTableSize);
    }
    Descriptor.PackedFields = Packed;
}

// The version depends on the frames, so they must be complete before the header is saved.
void TGIFHeader::SaveToStream(TStream& Stream) {
    int Version = FImage ? FImage->RequiredVersion() : gv87a;
    // RequiredVersion gives 0 for an image with no frames, so an empty image is refused here,
    // before a byte is written.
    if (Version == 0) GIFError(SGifUnsupportedVersion);
    Prepare();
    uint8_t Bytes[SignatureSize + ScreenDescriptorSize];
    TByteWriter Writer(Bytes, sizeof Bytes);
    Writer.PutBytes("GIF", 3);
    Writer.PutBytes(Version == gv89a ? Version89a : Version87a, 3);
    Writer.PutU16LE(Descriptor.ScreenWidth);
    Writer.PutU16LE(Descriptor.ScreenHeight);
    Writer.PutU8(Descriptor.PackedFields);
    Writer.PutU8(Descriptor.BackgroundColorIndex);
    Writer.PutU8(Descriptor.AspectRatio);
    Stream.WriteBuffer(Bytes, sizeof Bytes);
    // Tests the flag just written and not the map, so the stream holds a table exactly when the
    // descriptor announces one.
    if (Descriptor.PackedFields & lsGlobalColorTable) FColorMap.SaveToStream(Stream);
}

// Reads the signature, the screen descriptor and the optional global table, and leaves the stream
// at the first block. A failed signature is tried once more four bytes further on before the file
// is refused.
void TGIFHeader::LoadFromStream(TStream& Stream) {
    int64_t Start = Stream.Position();
    uint8_t Signature[SignatureSize];
    Stream.ReadExact(Signature, SignatureSize, GIFPrematureEnd);
    if (!IsGIFSignature(Signature)) {
        // Some files carry four bytes of their own ahead of the stream.
        Stream.SetPosition(Start + 4);
        Stream.ReadExact(Signature, SignatureSize, GIFPrematureEnd);
        if (!IsGIFSignature(Signature)) GIFError(SGifBadSignature);
    }
    // Read whole before it is taken apart, so a descriptor that is cut short raises the error
    // before any field is changed.
    uint8_t Bytes[ScreenDescriptorSize];
    Stream.ReadExact(Bytes, ScreenDescriptorSize, GIFPrematureEnd);
    TByteReader Reader(Bytes, sizeof Bytes, GIFPrematureEnd);
    Descriptor.ScreenWidth = Reader.U16LE();
    Descriptor.ScreenHeight = Reader.U16LE();
    Descriptor.PackedFields = Reader.U8();
    Descriptor.BackgroundColorIndex = Reader.U8();
    Descriptor.AspectRatio = Reader.U8();
    // Refuses an oversized screen before any frame is read. The screen size also matters later,
    // because a frame with a zero side takes its size from it.
    CheckGIFPixelLimit(FImage, Descriptor.ScreenWidth, Descriptor.ScreenHeight);
    if (Descriptor.PackedFields & lsGlobalColorTable)
        FColorMap.LoadFromStream(Stream, 2 << (Descriptor.PackedFields & lsColorTableSize));
    else {
        FColorMap.Clear();
        FColorMap.ContentChanged();
    }
}

// ---------------------------------------------------------------------------------------------
// Frame list

template <class F>
void TGIFImageList::ReadFrames(TStream& Stream, TGIFImage* Owner, F&& ReadFrame) {
    // Walks the blocks between header and trailer, calling ReadFrame once for each group of
    // extensions with the image that follows. Stray zero bytes between blocks are skipped, and a
    // negative result means the stream has ended.
    auto NextBlock = [&Stream]() {
        int B;
        do B = Stream.ReadByteOrEnd();
        while (B == bsBlockTerminator);
        return B;
    };
    int B = NextBlock();
    // A stream that ends without a trailer is accepted: the frames read so far are kept.
    if (B < 0) return;
    // The stream does not grow while it is read: its size is asked once, not once a frame.
    const int64_t Size = Stream.Size();
    while (B != bsTrailer) {
        // The byte was read only to look at it. It goes back because ReadFrame parses the block
        // from its first byte; the same step after the loop leaves the trailer for TGIFTrailer to
        // read.
        Stream.Seek(-1, soCurrent);
        if (B != bsExtensionIntroducer && B != bsImageSeparator) {
            ReportWarning(SGifUnknownBlock.String());
            return;
        }
        ReadFrame();
        // An unknown size of zero reports 0 percent instead of dividing by it. Halfway through a
        // file of 2000 bytes, 1000 * 100 / 2000 gives 50.
        Owner->NotifyProgress(psRunning, Size > 0 ? int(Stream.Position() * 100 / Size) : 0, SGifLoading);
        B = NextBlock();
        if (B < 0) return;
    }
    Stream.Seek(-1, soCurrent);
}

void TGIFImageList::LoadFromStream(TStream& Stream, TGIFImage* Owner) {
    ReadFrames(Stream, Owner, [&] {
        // The frame joins the list only after it has loaded: a frame that fails is freed and not
        // added, and the first frame still finds the list empty, which LoadFromStream of the frame
        // relies on to keep its pixels.
        auto Frame = std::make_unique<TGIFSubImage>(Owner);
        Frame->LoadFromStream(Stream);
        Add(std::move(Frame));
    });
}

// Walks the stream as LoadFromStream does but adds nothing to the list, and returns the number of
// images. The frame is temporary, and a group of extensions with no image after it is not counted.
int TGIFImageList::SkipFromStream(TStream& Stream, TGIFImage* Owner) {
    int Images = 0;
    ReadFrames(Stream, Owner, [&] {
        TGIFSubImage Frame(Owner);
        if (!Frame.LoadDescriptor(Stream)) return;
        Frame.SkipPixels(Stream);
        ++Images;
    });
    return Images;
}

// ---------------------------------------------------------------------------------------------
// Frames

TGIFSubImage::TGIFSubImage(TGIFImage* Image) : TGIFItem(Image), FColorMap(this), FExtensions(Image) {}

TGIFSubImage::~TGIFSubImage() {
    FExtensions.Clear();
    FColorMap.Clear();
}

// Extensions and the sort flag of a local table belong to the 89a format; a frame with neither can
// be written as 87a.
int TGIFSubImage::RequiredVersion() const {
    if (FColorMap.Sorted() || FExtensions.Count() > 0) return gv89a;
    return gv87a;
}

// Packed data counts as content although FPixelData is empty then, so a frame that has not been
// decoded yet is still saved and copied.
bool TGIFSubImage::Empty() const { return (FPixelData.empty() && !FPacked) || Width() == 0 || Height() == 0; }

// A packed source is copied packed, without decoding it. The bounds are copied straight into the
// descriptor and not through SetBounds, which would reallocate the pixels and might enlarge the
// screen of the target image.
void TGIFSubImage::Assign(const TGIFSubImage& Source) {
    if (&Source == this) return;
    Clear();
    if (!Source.Empty()) {
        FDescriptor = Source.FDescriptor;
        HasTransparency = Source.HasTransparency;
        FPixelData = Source.FPixelData;
        FPacked = Source.FPacked;
        FPackedData = Source.FPackedData;
        FPackedFill = Source.FPackedFill;
        FPackedInterlaced = Source.FPackedInterlaced;
        FColorMap.Assign(Source.FColorMap);
    }
    // Extensions are copied through their stored form.
    TMemoryStream Copy;
    const_cast<TGIFExtensionList&>(Source.FExtensions).SaveToStream(Copy);
    Copy.SetPosition(0);
    // Loading with this frame as the target gives it extension objects of its own.
    // ControlExtension is not copied from the source, because that pointer would refer to the
    // source's extension.
    FExtensions.LoadFromStream(Copy, this);
    if (Source.FrameBitmap) {
        FrameBitmap = std::make_unique<TBitmap>();
        FrameBitmap->Assign(*Source.FrameBitmap);
    }
}

void TGIFSubImage::Assign(const TGraphic& Source) { ImportGraphic(*this, Source); }

TBitmap* TGIFSubImage::Bitmap() { return RenderedBitmap(*this); }

HPALETTE TGIFSubImage::GetPalette() { return FramePalette(*this); }

void TGIFSubImage::DrawFrame(TCanvas& Canvas, const TRect& R, bool Tile, bool Transparent) {
    DrawFrameInto(*this, Canvas, R, Tile, Transparent);
}

TRect TGIFSubImage::MapFrameRect(const TRect& R) const { return FrameDestination(*this, R); }

void TGIFSubImage::FreeBitmaps() {
    FrameBitmap.reset();
    MaskBitmap.reset();
    MaskStale = true;
}

// Returns the frame to zero size but leaves it at its position. LoadDescriptor starts with it, so
// nothing of an earlier load remains.
void TGIFSubImage::Clear() {
    FExtensions.Clear();
    FColorMap.Clear();
    FColorMap.ContentChanged();
    FPixelData.clear();
    FPacked = false;
    FPackedData.clear();
    SetBounds(Left(), Top(), Width(), 0);
    SetBounds(Left(), Top(), 0, 0);
    HasTransparency = false;
    // Must not outlive the extension list emptied above; TransparentIndex then answers -1.
    ControlExtension = nullptr;
    FreeBitmaps();
}

// Allocates for the current Width and Height, so the descriptor must be set first. Packed data is
// dropped, as it describes pixels of the former size.
void TGIFSubImage::NewImage() {
    size_t Size = size_t(Width()) * size_t(Height());
    FPacked = false;
    FPackedData.clear();
    FPixelData.Reset(Size);
}

// Decodes once without storing pixels, which finds where the image data ends and reports its
// warnings, then goes back and keeps exactly those bytes. The stream therefore has to be seekable,
// and it ends up just past the data either way.
void TGIFSubImage::ReadPacked(TStream& Stream) {
    FPixelData.clear();
    FreeBitmaps();
    const int64_t Start = Stream.Position();
    DecodeInto(Stream, nullptr, TransparentIndex(), Interlaced(), true);
    const int64_t End = Stream.Position();
    std::vector<uint8_t> Bytes(size_t(End - Start));
    Stream.SetPosition(Start);
    Stream.ReadExact(Bytes.data(), Bytes.size(), GIFPrematureEnd);
    FPackedData = std::move(Bytes);
    // Fill and row order are recorded as they are now, because the transparent index or the
    // interlace flag may change before the data is decoded again.
    FPackedFill = TransparentIndex();
    FPackedInterlaced = Interlaced();
    FPacked = true;
}

// Turns a packed frame into a plain one for good, for callers that write to the pixels; readers
// use ReadablePixels instead. The new buffer is filled before the old state is given up, so a
// decode that throws leaves the frame packed and intact.
void TGIFSubImage::Unpack() {
    if (!FPacked) return;
    TPixelBuffer Pixels(size_t(Width()) * size_t(Height()));
    TMemoryStream Stream(FPackedData);
    DecodeInto(Stream, Pixels.data(), FPackedFill, FPackedInterlaced, false);
    FPixelData = std::move(Pixels);
    FPacked = false;
    FPackedData.clear();
}

void TGIFSubImage::CompressData(TStream& Stream) {
    int Bits, PaletteSize;
    if (FColorMap.Count() > 0) {
        PaletteSize = FColorMap.Count();
        Bits = FColorMap.IndexBits();
    } else {
        // Without a local table the image's largest index width is used, so that the code size
        // covers any table the pixels may refer to. With 4 bits the palette size is 16; with no
        // image it is 8 bits and 256.
        Bits = FImage ? FImage->BitsPerPixel() : 8;
        PaletteSize = 1 << Bits;
    }
    std::unique_ptr<TGIFEncoder> Encoder = CreateEncoder(FImage ? FImage->CompressionKind() : uint8_t(ckLZW));
    TPixelBuffer Scratch;
    const uint8_t* Pixels = ReadablePixels(Scratch);
    Encoder->EncodeImage(Stream, Bits, PaletteSize, Pixels, DataSize(), Interlaced(), Height(), Width());
}

// The buffer has to exist before decoding, and it is allocated for the descriptor read just
// before. Data that ends early is no error: the rows decoded so far stay, and the image gets a
// notice.
void TGIFSubImage::DecodePixels(TStream& Stream) {
    NewImage();
    FreeBitmaps();
    if (!DecodeInto(Stream, FPixelData.data(), TransparentIndex(), Interlaced(), true) && FImage)
        FImage->AddNotice(SNoticeDataEndEarly);
}

// Moves the stream past the image data by decoding it with no target, so warnings are still
// reported but no pixel memory is taken.
void TGIFSubImage::SkipPixels(TStream& Stream) {
    FPixelData.clear();
    FreeBitmaps();
    DecodeInto(Stream, nullptr, TransparentIndex(), Interlaced(), true);
}

// The data sub-blocks are read from the stream as the decoder asks for them, through their
// terminator or the end of the stream, and the stream is left where the decoder stopped reading
// them. Warnings are told the first time the data is read; a packed frame decoding it again is
// quiet.
bool TGIFSubImage::DecodeInto(TStream& Stream, uint8_t* Pixels, int Fill, bool RowsInterlaced, bool ReportWarnings) {
    const size_t Size = size_t(Width()) * size_t(Height());
    // Pixels the data never reaches show as transparent instead of as some colour. Fill is -1 when
    // the frame has no transparency; for that and for index 0 the buffer is left as it was passed
    // in.
    if (Pixels && Fill > 0 && Size > 0) std::memset(Pixels, Fill, Size);
    int MinCodeSize = Stream.ReadByteOrEnd();
    // With the code size byte missing there is no data at all, which is complete only for a frame
    // of no pixels.
    if (MinCodeSize < 0) return Size == 0;
    TLZWWarning Warn;
    // Left unset on a repeated decode, and the decoder gets an empty function.
    if (ReportWarnings) Warn = [this](const char* Text) { ReportWarning(Text); };
    TLZWStreamSource Source(Stream);
    bool Whole = true;
    DecodeLZW(MinCodeSize, Source, Pixels, Pixels ? Size : 0, Width(), Height(), RowsInterlaced, Warn, &Whole);
    return Whole;
}

// Gives the pixels for reading. The pointer refers either to the frame's own buffer or to Scratch,
// so it is good only while both exist and the frame is not resized or unpacked.
const uint8_t* TGIFSubImage::ReadablePixels(TPixelBuffer& Scratch) {
    if (!FPacked) return FPixelData.data();
    Scratch.Reset(size_t(Width()) * size_t(Height()));
    TMemoryStream Stream(FPackedData);
    DecodeInto(Stream, Scratch.data(), FPackedFill, FPackedInterlaced, false);
    return Scratch.data();
}

// Keeps the given rectangle, whose coordinates are relative to the frame and must lie inside it: X
// + NewWidth at most Width, Y + NewHeight at most Height. In a frame 10 wide, X = 2 and Y = 1
// start the copy at byte 12.
void TGIFSubImage::Crop(int X, int Y, int NewWidth, int NewHeight) {
    Unpack();
    TPixelBuffer Kept;
    Kept.Reset(size_t(NewWidth) * size_t(NewHeight));
    for (int Row = 0; Row < NewHeight; ++Row)
        std::memcpy(Kept.data() + size_t(Row) * size_t(NewWidth),
                    FPixelData.data() + size_t(Y + Row) * size_t(Width()) + size_t(X), size_t(NewWidth));
    FPixelData = Kept;
    // Adding the offset keeps the remaining pixels at the same place on the screen: a frame at 5
    // cropped by 2 starts at 7. The descriptor changes only after the copy, which still needs the
    // old width.
    FDescriptor.Left = uint16_t(Left() + X);
    FDescriptor.Top = uint16_t(Top() + Y);
    FDescriptor.Width = uint16_t(NewWidth);
    FDescriptor.Height = uint16_t(NewHeight);
    FreeBitmaps();
}

// Moves or resizes the frame and enlarges the screen of its image when the frame would stick out.
// A move keeps the pixels; a change of either side discards them, so Crop is the way to shrink a
// frame and keep its content.
void TGIFSubImage::SetBounds(int NewLeft, int NewTop, int NewWidth, int NewHeight) {
    bool Resized = NewWidth != Width() || NewHeight != Height();
    FDescriptor.Left = uint16_t(NewLeft);
    FDescriptor.Top = uint16_t(NewTop);
    FDescriptor.Width = uint16_t(NewWidth);
    FDescriptor.Height = uint16_t(NewHeight);
    if (Resized) {
        FreeBitmaps();
        NewImage();
    }
    if (!FImage) return;
    TLogicalScreenDescriptor& Screen = FImage->Header().Descriptor;
    bool Warned = false;
    // A frame at 90 and 20 wide enlarges a screen of 100 to 110, with a warning. A screen of zero
    // has not been given a size yet and takes the frame's extent silently.
    if (Screen.ScreenWidth < NewLeft + NewWidth) {
        if (Screen.ScreenWidth >= 1) {
            ReportWarning(SGifWidthTooSmall.String());
            Warned = true;
        }
        Screen.ScreenWidth = uint16_t(NewLeft + NewWidth);
    }
    if (Screen.ScreenHeight < NewTop + NewHeight) {
        if (Screen.ScreenHeight > 0) {
            ReportWarning(SGifHeightTooSmall.String());
            Warned = true;
        }
        Screen.ScreenHeight = uint16_t(NewTop + NewHeight);
    }
    if (Warned) ReportWarning(SGifExceedsScreen.String());
}

void TGIFSubImage::SetInterlaced(bool Value) {
    if (Value)
        FDescriptor.PackedFields |= idInterlaced;
    else
        FDescriptor.PackedFields &= uint8_t(~idInterlaced);
}

// The row can be written to, so a packed frame is unpacked first. The pointer goes stale when the
// frame is resized, cropped or cleared.
uint8_t* TGIFSubImage::Scanline(int Y) {
    if (Y < 0 || Y >= Height()) GIFError(SGifBadPixelCoord);
    Unpack();
    if (FPixelData.empty()) NewImage();
    // Y has been checked against Height, so a buffer still empty after allocation means a frame of
    // zero width.
    if (FPixelData.empty()) GIFError(SGifImageEmpty);
    return FPixelData.data() + size_t(Y) * size_t(Width());
}

uint8_t TGIFSubImage::Pixels(int X, int Y) {
    // Only X is checked here, as Scanline checks Y. Each call goes through Scanline, so the first
    // one on a packed frame decodes the whole image.
    if (X < 0 || X >= Width()) GIFError(SGifBadPixelCoord);
    return Scanline(Y)[X];
}

// The frame's own colours win, then the image's global ones. When neither has colours the empty
// local map is returned, so the result is a valid reference but may have no entries. The global
// map compares its address with this result to find the frames that use it.
TGIFColorMap& TGIFSubImage::EffectiveColorMap() {
    if (FColorMap.Count() > 0 || !FImage) return FColorMap;
    if (FImage->GlobalColorMap().Count() > 0) return FImage->GlobalColorMap();
    return FColorMap;
}

// Gives -1 unless the frame is flagged transparent and also has a control extension, so callers
// can test one number.
int TGIFSubImage::TransparentIndex() const {
    return HasTransparency && ControlExtension ? ControlExtension->TransparentIndex : -1;
}

void TGIFSubImage::PrepareDescriptor() {
    if (FColorMap.Count() > 0) {
        uint8_t Packed = idLocalColorTable;
        if (FColorMap.Sorted()) Packed |= idSort;
        Packed |= uint8_t((FColorMap.IndexBits() - 1) & idColorTableSize);
        FDescriptor.PackedFields = Packed;
    } else
        FDescriptor.PackedFields &= uint8_t(0x08 | 0x10 | idInterlaced);
}

void TGIFSubImage::SaveToStream(TStream& Stream) {
    // Extensions come before the image they apply to. A frame with no pixels still writes its
    // extensions and ends there, which LoadDescriptor reads back as a frame without an image.
    FExtensions.SaveToStream(Stream);
    if (Empty()) return;
    // Must come before both the descriptor and the pixels are written: CompressData takes the row
    // order from the flags set here, so the two agree in the stream.
    PrepareDescriptor();
    uint8_t Bytes[ImageDescriptorSize];
    TByteWriter Writer(Bytes, sizeof Bytes);
    Writer.PutU8(FDescriptor.Separator);
    Writer.PutU16LE(FDescriptor.Left);
    Writer.PutU16LE(FDescriptor.Top);
    Writer.PutU16LE(FDescriptor.Width);
    Writer.PutU16LE(FDescriptor.Height);
    Writer.PutU8(FDescriptor.PackedFields);
    Stream.WriteBuffer(Bytes, sizeof Bytes);
    FColorMap.SaveToStream(Stream);
    CompressData(Stream);
}

// Reads the extensions, the image descriptor and the local table, and stops in front of the pixel
// data, which the caller then decodes, packs or skips. It returns false when no image follows the
// extensions, and the frame then has zero size.
bool TGIFSubImage::LoadDescriptor(TStream& Stream) {
    Clear();
    FExtensions.LoadFromStream(Stream, this);
    int B = Stream.ReadByteOrEnd();
    if (B < 0) return false;
    // The byte is put back in either case: a trailer is still needed by the frame list, and a
    // separator is part of the descriptor read below.
    Stream.Seek(-1, soCurrent);
    if (B == bsTrailer || B == bsBlockTerminator) return false;
    uint8_t Bytes[ImageDescriptorSize];
    Stream.ReadExact(Bytes, ImageDescriptorSize, GIFPrematureEnd);
    TByteReader Reader(Bytes, sizeof Bytes, GIFPrematureEnd);
    FDescriptor.Separator = Reader.U8();
    FDescriptor.Left = Reader.U16LE();
    FDescriptor.Top = Reader.U16LE();
    FDescriptor.Width = Reader.U16LE();
    FDescriptor.Height = Reader.U16LE();
    FDescriptor.PackedFields = Reader.U8();
    // A frame with a zero side takes the whole screen size, both sides at once, and keeps its
    // position. A frame without an image has no screen to ask and keeps what was read.
    if (FDescriptor.Width == 0 || FDescriptor.Height == 0) {
        if (FImage) {
            FDescriptor.Width = FImage->Header().Descriptor.ScreenWidth;
            FDescriptor.Height = FImage->Header().Descriptor.ScreenHeight;
        }
        ReportWarning(SGifExceedsScreen.String());
    }
    if (FDescriptor.PackedFields & idLocalColorTable)
        FColorMap.LoadFromStream(Stream, 2 << (FDescriptor.PackedFields & idColorTableSize));
    // Comes after the zero-size case so that the substituted size is checked as well, and before
    // the pixel buffer is allocated from it.
    CheckGIFPixelLimit(FImage, Width(), Height());
    return true;
}

void TGIFSubImage::LoadFromStream(TStream& Stream) {
    if (!LoadDescriptor(Stream)) return;
    // Only the first frame, the one a picture shows, keeps its pixels: the others keep their
    // image data as read, a few bytes where their pixels can be hundreds of megabytes, and
    // decode again when asked for. However many frames a file has, loading it holds the pixels
    // of one.
    if (FImage && FImage->Images().Count() > 0 && FImage->Images()[0] != this)
        ReadPacked(Stream);
    else
        DecodePixels(Stream);
}

// ---------------------------------------------------------------------------------------------
// Trailer

void TGIFTrailer::SaveToStream(TStream& Stream) { WriteByte(Stream, bsTrailer); }

void TGIFTrailer::LoadFromStream(TStream& Stream) {
    // The end of the stream stands in for a missing trailer without comment; any other byte gives
    // a warning and the image stays loaded. After an unknown block the frame list leaves that byte
    // here, so it is reported a second time.
    int B = Stream.ReadByteOrEnd();
    if (B >= 0 && B != bsTrailer) ReportWarning(SGifBadTrailer.String());
}

// ---------------------------------------------------------------------------------------------
// Image

Q_GRAPHIC_CLASS_IMPL(TGIFImage, TGraphic)

TGIFImage::TGIFImage() : FFrames(this), FHeader(this) { Clear(); }

TGIFImage::~TGIFImage() {
    // Painters are stopped first, before the frames they draw from are freed.
    StopAllPainters();
    FFrames.Clear();
}

void TGIFImage::Assign(const TGraphic& Source) { ImportImage(*this, Source); }

void TGIFImage::AssignTo(TGraphic& Dest) const { AssignImageTo(*this, Dest); }

void TGIFImage::Draw(TCanvas& Canvas, const TRect& R) { DrawImage(*this, Canvas, R); }

HPALETTE TGIFImage::GetPalette() { return ImagePalette(*this); }

std::unique_ptr<TBitmap> TGIFImage::ReleaseWorkingBitmap() { return ReleaseImageBitmap(*this); }

void TGIFImage::ReportWarning(const TGIFObject* Sender, int Severity, const std::string& Text) {
    if (WarningHandler) WarningHandler(Sender, Severity, Text);
}

void TGIFImage::NotifyProgress(TProgressStage Stage, int Percent, TText Message) {
    // Clamped before it is narrowed to a byte, where 300 would otherwise turn into 44.
    Progress(this, Stage, uint8_t(std::clamp(Percent, 0, 100)), false, TRect{}, Message.String());
}

// Does nothing until a palette has been built from the table, so filling the table while loading
// raises no change events. Changed comes last, when the stale palette and composite are already
// gone.
void TGIFImage::PaletteChanged() {
    if (!PaletteCache) return;
    PaletteCache.reset();
    ReleaseComposite();
    SetPaletteModified(true);
    Changed(this);
}

// Empties the image without raising a change event. Prepare runs after the table and frames are
// gone, so the packed byte describes an empty image.
void TGIFImage::Clear() {
    StopAllPainters();
    FFrames.Clear();
    FHeader.ColorMap().Clear();
    FHeader.Descriptor.ScreenWidth = 0;
    FHeader.Descriptor.ScreenHeight = 0;
    FHeader.Prepare();
    PaletteCache.reset();
}

// Takes ownership of the frame and returns its index. The composite is released before Changed, so
// a handler that redraws does not get the old picture.
int TGIFImage::Add(std::unique_ptr<TGIFSubImage> Frame) {
    int Index = FFrames.Add(std::move(Frame));
    ReleaseComposite();
    Changed(this);
    return Index;
}

// The frame is given this image before the graphic is imported, and is added only when the import
// has succeeded.
int TGIFImage::Add(const TGraphic& Graphic) {
    auto Frame = std::make_unique<TGIFSubImage>(this);
    Frame->Assign(Graphic);
    return Add(std::move(Frame));
}

void TGIFImage::Streamline(uint8_t Options, uint8_t Method, uint8_t, int) { StreamlineImage(*this, Options, Method); }

// The highest version any frame needs, stopping early once it is 89a. The result is 0 when there
// are no frames, which the header treats as nothing to save.
int TGIFImage::RequiredVersion() const {
    int Version = 0;
    for (int I = 0; I < FFrames.Count() && Version < gv89a; ++I)
        Version = std::max(Version, FFrames[I]->RequiredVersion());
    return Version;
}

// Goes through the lenient Colors: an index beyond the global table gives a warning and the first
// colour, and an empty table raises an error.
TColor TGIFImage::BackgroundColor() const { return FHeader.ColorMap().Colors(FHeader.Descriptor.BackgroundColorIndex); }

int TGIFImage::ColorResolution() const {
    int Result = FHeader.ColorMap().IndexBits() - 1;
    for (int I = 0; I < FFrames.Count(); ++I) Result = std::max(Result, FFrames[I]->ColorMap().IndexBits() - 1);
    return Result;
}

// The widest index among the global table and all local ones: a global table of 4 bits and one
// frame of 8 give 8.
int TGIFImage::BitsPerPixel() const {
    int Result = FHeader.ColorMap().IndexBits();
    for (int I = 0; I < FFrames.Count(); ++I) Result = std::max(Result, FFrames[I]->ColorMap().IndexBits());
    return Result;
}

void TGIFImage::SetReductionBitCount(int Value) {
    if (Value < 3 || Value > 8) GIFError(SGifBadBitCount);
    FReductionBitCount = Value;
}

// Changes the screen only and scales nothing. All frames are checked before anything is set, so a
// width that would cut one off raises an error and leaves the image unchanged.
void TGIFImage::SetWidth(int Value) {
    for (int I = 0; I < FFrames.Count(); ++I)
        if (FFrames[I]->Left() + FFrames[I]->Width() > Value) GIFError(SGifWidthTooSmall);
    if (Value != FHeader.Descriptor.ScreenWidth) {
        FHeader.Descriptor.ScreenWidth = uint16_t(Value);
        ReleaseComposite();
        Changed(this);
    }
}

void TGIFImage::SetHeight(int Value) {
    for (int I = 0; I < FFrames.Count(); ++I)
        if (FFrames[I]->Top() + FFrames[I]->Height() > Value) GIFError(SGifHeightTooSmall);
    if (Value != FHeader.Descriptor.ScreenHeight) {
        FHeader.Descriptor.ScreenHeight = uint16_t(Value);
        ReleaseComposite();
        Changed(this);
    }
}

void TGIFImage::SaveToStream(TStream& Stream) {
    NotifyProgress(psStarting, 0, SGifSaving);
    try {
        FHeader.SaveToStream(Stream);
        for (int I = 0; I < FFrames.Count(); ++I) {
            FFrames[I]->SaveToStream(Stream);
            // There is at least one frame inside the loop, so the division is defined; the first
            // of four reports 25.
            NotifyProgress(psRunning, (I + 1) * 100 / FFrames.Count(), SGifSaving);
        }
        TGIFTrailer(this).SaveToStream(Stream);
    } catch (...) {
        // Ends the progress before the error travels on, so a listener that saw the start also
        // sees an end. Zero percent here marks the failure, 100 below the success.
        NotifyProgress(psEnding, 0, SGifSaving);
        throw;
    }
    NotifyProgress(psEnding, 100, SGifSaving);
}

// The former content is cleared before the first byte is read, so a failed load does not bring it
// back.
void TGIFImage::LoadFromStream(TStream& Stream) {
    NotifyProgress(psStarting, 0, SGifLoading);
    Clear();
    int64_t Start = Stream.Position();
    try {
        FHeader.LoadFromStream(Stream);
        FFrames.LoadFromStream(Stream, this);
        TGIFTrailer(this).LoadFromStream(Stream);
        // A picture shows its first image: the others are read but never drawn nor cut.
        int Images = 0;
        for (int I = 0; I < FFrames.Count(); ++I) Images += FFrames[I]->Width() > 0 && FFrames[I]->Height() > 0;
        if (Images > 1) AddNotice(SNoticeFirstImage);
    } catch (...) {
        // Puts the stream back where loading began, so the caller can try another format on the
        // same data.
        Stream.SetPosition(Start);
        NotifyProgress(psEnding, 0, SGifLoading);
        throw;
    }
    NotifyProgress(psEnding, 100, SGifLoading);
}

}  // namespace q

// Extension blocks: how a frame's list of extensions is read through the label registries, and
// the bytes of the graphic control, plain text, comment and application extensions.
#include "gif/GIFExtensions.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteReader.h"
#include "platform/ByteWriter.h"

namespace q {

namespace {

// The result lives in one buffer per thread that the next call overwrites, so callers copy it
// straight away, as the registry entries and SetIdentifier do. Text longer than eleven characters
// is cut and shorter text is padded with zeros, which makes identifiers comparable as whole
// arrays.
const std::array<uint8_t, 11>& Identifier(const char* Text) {
    static thread_local std::array<uint8_t, 11> Result;
    Result.fill(0);
    std::memcpy(Result.data(), Text, std::min<size_t>(11, std::strlen(Text)));
    return Result;
}

// Checks what remains before seeking, so a block that claims more bytes than the stream holds
// raises here instead of leaving the position past the end. A zero count is normal: it is what
// remains after a block of exactly the expected size.
void SkipExact(TStream& Stream, int64_t Count) {
    if (Count <= 0) return;
    if (Stream.Remaining() < Count) GIFError(SGifPrematureEnd);
    Stream.Seek(Count, soCurrent);
}

// For bytes that must be present; where the end of the stream is acceptable the callers use
// ReadByteOrEnd instead.
uint8_t ReadU8(TStream& Stream) {
    uint8_t B;
    Stream.ReadExact(&B, 1, GIFPrematureEnd);
    return B;
}

// Text travels as data sub-blocks of at most 255 bytes ended by an empty one.
void WriteTextBlocks(TStream& Stream, const std::vector<std::string>& Text) {
    // Line boundaries are not marked in the stream. A line of 600 bytes leaves as blocks of 255,
    // 255 and 90 and is read back as three strings. An empty line writes nothing, since a block of
    // length zero would end the text early.
    for (const std::string& Line : Text)
        for (size_t Pos = 0; Pos < Line.size(); Pos += 255) {
            size_t Count = std::min<size_t>(255, Line.size() - Pos);
            WriteByte(Stream, uint8_t(Count));
            Stream.WriteBuffer(Line.data() + Pos, Count);
        }
    WriteByte(Stream, bsBlockTerminator);
}

// Each sub-block becomes one string, replacing whatever Text held before.
void ReadTextBlocks(TStream& Stream, std::vector<std::string>& Text) {
    Text.clear();
    for (;;) {
        int Length = Stream.ReadByteOrEnd();
        // Zero is the terminator and a negative value the end of the stream, so text without its
        // terminator is still accepted. A block cut short in its middle raises below.
        if (Length <= 0) return;
        char Buffer[255];
        Stream.ReadExact(Buffer, size_t(Length), GIFPrematureEnd);
        // A zero byte inside a block ends its string; the bytes after it are consumed but not
        // kept.
        Text.emplace_back(Buffer, strnlen(Buffer, size_t(Length)));
    }
}

// Steps over data sub-blocks up to their terminator (or the end of the stream).
void SkipSubBlocks(TStream& Stream) {
    for (;;) {
        int Length = Stream.ReadByteOrEnd();
        if (Length <= 0) return;
        SkipExact(Stream, Length);
    }
}

// Gives each extension class a plain function with the signature of the Create member, since the
// address of a constructor cannot be taken.
template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFSubImage* Frame) {
    return std::make_unique<T>(Frame);
}

// The refinement of classes that are already final. It reads nothing, and getting Self back is
// what stops the refinement loop in TGIFExtensionList::LoadFromStream.
TGIFExtensionClass KeepClass(TGIFExtensionClass Self, TStream&) { return Self; }

struct TExtensionEntry {
    uint8_t Label;
    TGIFExtensionClass Class;
};
// The identifier is held by value, because the array that Identifier returns is reused by its next
// call.
struct TAppExtensionEntry {
    std::array<uint8_t, 11> Identifier;
    TGIFExtensionClass Class;
};

// Built on the first call, so a registration made while other static objects are being initialised
// already finds the built-in entries in place, ahead of its own.
std::vector<TExtensionEntry>& ExtensionRegistry() {
    static std::vector<TExtensionEntry> Registry = {
        {bsPlainTextExtension, TGIFTextExtension::StaticClass()},
        {bsGraphicControlExtension, TGIFGraphicControlExtension::StaticClass()},
        {bsCommentExtension, TGIFCommentExtension::StaticClass()},
        {bsApplicationExtension, TGIFApplicationExtension::StaticClass()},
    };
    return Registry;
}

// Both identifiers lead to the same class, as their data blocks share one layout. The list is
// built on first use like the one above.
std::vector<TAppExtensionEntry>& AppExtensionRegistry() {
    static std::vector<TAppExtensionEntry> Registry = {
        {Identifier("NETSCAPE2.0"), TGIFAppExtNSLoop::StaticClass()},
        {Identifier("ANIMEXTS1.0"), TGIFAppExtNSLoop::StaticClass()},
    };
    return Registry;
}

}  // namespace

// Entries are appended without looking for duplicates. Because lookups run backwards, a class
// registered later for 0xFE is chosen before TGIFCommentExtension. Its ExtensionLabel must return
// the same label, or loading raises SGifLabelMismatch.
void RegisterExtension(uint8_t Label, TGIFExtensionClass Class) { ExtensionRegistry().push_back({Label, Class}); }

// Returns nullptr for an unregistered label, which the list loader takes as an extension to step
// over.
TGIFExtensionClass FindExtension(uint8_t Label) {
    auto& R = ExtensionRegistry();
    for (auto It = R.rbegin(); It != R.rend(); ++It)
        if (It->Label == Label) return It->Class;
    return nullptr;
}

void RegisterAppExtension(const std::array<uint8_t, 11>& Id, TGIFExtensionClass Class) {
    AppExtensionRegistry().push_back({Id, Class});
}

// All eleven bytes must match, so the authentication code counts as well as the name.
TGIFExtensionClass FindAppExtension(const std::array<uint8_t, 11>& Id) {
    auto& R = AppExtensionRegistry();
    for (auto It = R.rbegin(); It != R.rend(); ++It)
        if (It->Identifier == Id) return It->Class;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading a frame's extensions

void TGIFExtensionList::LoadFromStream(TStream& Stream, TGIFSubImage* Owner) {
    // B holds the byte that starts the next block. The loop consumes whole extensions until that
    // byte belongs to something else, and then hands it back to the caller.
    int B = Stream.ReadByteOrEnd();
    if (B < 0) return;
    while (B != bsImageSeparator && B != bsTrailer) {
        if (B != bsExtensionIntroducer) {
            ReportWarning(SGifBadIntroducer.String());
            break;
        }
        // The position of the label, one byte after the introducer. Refinements move the stream on
        // by varying amounts, so this is the fixed point to return to.
        int64_t LabelPos = Stream.Position();
        int Label = Stream.ReadByteOrEnd();
        TGIFExtensionClass Class = Label < 0 ? nullptr : FindExtension(uint8_t(Label));
        if (Label >= 0 && !Class) {
            // Extensions of a kind not known here are stepped over, as the format asks of every
            // reader, so that the pictures around them still load.
            SkipSubBlocks(Stream);
            B = Stream.ReadByteOrEnd();
            if (B < 0) return;
            continue;
        }
        // A refinement reads on from where the previous one stopped.
        while (Class) {
            // For a NETSCAPE2.0 block the first pass turns the application class into
            // TGIFAppExtNSLoop, and the second returns that same class and ends the loop. Class
            // references are compared by address, which works because each StaticClass returns its
            // one static object.
            TGIFExtensionClass Refined = Class->RefineClass(Class, Stream);
            if (Refined == Class) break;
            Class = Refined;
        }
        Stream.SetPosition(LabelPos);
        // Reached with no class when the stream ended right after the introducer, or when a
        // refinement answered nullptr.
        if (!Class) GIFError(SGifUnknownExtension);
        // One more byte back, to the introducer, because the extension's own LoadFromStream reads
        // and checks both the introducer and the label.
        Stream.Seek(-1, soCurrent);
        std::unique_ptr<TGIFExtension> Extension = Class->Create(Owner);
        Extension->LoadFromStream(Stream);
        // The extension joins the list only once it has loaded completely. If loading raises, the
        // unique pointer destroys it, and a graphic control extension then removes its link from
        // the frame.
        Add(std::move(Extension));
        B = Stream.ReadByteOrEnd();
        if (B < 0) return;
    }
    // Puts back the separator, the trailer or the byte that was no introducer, so the caller can
    // read it itself. The returns at the end of the stream skip this, as there is no byte to give
    // back.
    Stream.Seek(-1, soCurrent);
}

// ---------------------------------------------------------------------------------------------
// Base extension

TGIFExtension::TGIFExtension(TGIFSubImage* Frame) : TGIFItem(Frame ? Frame->Image() : nullptr), FFrame(Frame) {}

// Writes the two bytes common to all extensions. Derived classes call this first and then append
// their own body.
void TGIFExtension::SaveToStream(TStream& Stream) {
    WriteByte(Stream, bsExtensionIntroducer);
    WriteByte(Stream, ExtensionLabel());
}

// Expects the stream at the introducer. The label check catches a class registered under a label
// other than the one it reports.
void TGIFExtension::LoadFromStream(TStream& Stream) {
    uint8_t Bytes[2];
    Stream.ReadExact(Bytes, 2, GIFPrematureEnd);
    if (Bytes[0] != bsExtensionIntroducer) GIFError(SGifBadIntroducer);
    if (Bytes[1] != ExtensionLabel()) GIFError(SGifLabelMismatch);
}

// ---------------------------------------------------------------------------------------------
// Graphic control

TGIFExtensionClass TGIFGraphicControlExtension::StaticClass() {
    // The address of this object is the identity of the class, so there must be just one; the
    // other StaticClass methods follow the same pattern.
    static const TGIFExtensionClassInfo Info{"TGIFGraphicControlExtension", Make<TGIFGraphicControlExtension>,
                                             KeepClass};
    return &Info;
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* Frame) : TGIFExtension(Frame) {
    // The first control extension of a frame becomes the linked one, and later ones leave that
    // link alone.
    if (FFrame && !FFrame->ControlExtension) FFrame->ControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (!FFrame) return;
    if (Transparent()) FFrame->HasTransparency = false;
    // Compared first, because the frame may be linked to another control extension, whose link has
    // to survive. The frame must still exist at this point, since the destructor writes to it.
    if (FFrame->ControlExtension == this) FFrame->ControlExtension = nullptr;
}

// The flag is kept twice, in bit 0 of the packed byte and on the frame. Writing PackedFields
// directly would leave the frame's copy behind.
void TGIFGraphicControlExtension::SetTransparent(bool Value) {
    PackedFields = uint8_t(Value ? PackedFields | 0x01 : PackedFields & ~0x01);
    if (FFrame) FFrame->HasTransparency = Value;
}

void TGIFGraphicControlExtension::SetUserInput(bool Value) {
    PackedFields = uint8_t(Value ? PackedFields | 0x02 : PackedFields & ~0x02);
}

void TGIFGraphicControlExtension::SetDisposal(int Value) {
    // Disposal occupies bits 2 to 4, hence the mask 0x1C. With PackedFields at 0x01, a value of 2
    // gives 0x01 | 0x08 = 0x09. Values above 7 lose their higher bits.
    PackedFields = uint8_t((PackedFields & ~0x1C) | ((Value & 7) << 2));
}

// An index outside the frame's effective colour map is replaced by 0 with a warning rather than an
// error. The check needs a frame and a map with entries. Setting the index does not switch
// transparency on; that is left to SetTransparent.
void TGIFGraphicControlExtension::SetTransparentColorIndex(int Value) {
    if (FFrame) {
        const TGIFColorMap& Map = FFrame->EffectiveColorMap();
        if (Map.Count() > 0 && (Value < 0 || Value >= Map.Count())) {
            ReportWarning(SGifBadColorIndex.String());
            Value = 0;
        }
    }
    TransparentIndex = uint8_t(Value);
}

// The body is four data bytes framed by the size byte and the terminator, which are written from
// their fields like the rest.
void TGIFGraphicControlExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    uint8_t Bytes[6];
    TByteWriter Writer(Bytes, sizeof Bytes);
    Writer.PutU8(BlockSize);
    Writer.PutU8(PackedFields);
    Writer.PutU16LE(Delay);
    Writer.PutU8(TransparentIndex);
    Writer.PutU8(Terminator);
    Stream.WriteBuffer(Bytes, sizeof Bytes);
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    // Filled with the current values in stream order, so that whatever a short read does not reach
    // keeps its value. If three bytes arrive, the size, the packed flags and the low byte of Delay
    // are replaced and the rest stays.
    uint8_t Bytes[6] = {BlockSize, PackedFields, uint8_t(Delay), uint8_t(Delay >> 8), TransparentIndex, Terminator};
    size_t Got = Stream.Read(Bytes, sizeof Bytes);
    TByteReader Reader(Bytes, sizeof Bytes, GIFPrematureEnd);
    BlockSize = Reader.U8();
    PackedFields = Reader.U8();
    Delay = Reader.U16LE();
    TransparentIndex = Reader.U8();
    Terminator = Reader.U8();
    // A truncated block is only a warning, and the frame is then not marked transparent, even if
    // the flag bit was read.
    if (Got < sizeof Bytes)
        ReportWarning(SGifPrematureEnd.String());
    else if (Transparent() && FFrame)
        FFrame->HasTransparency = true;
}

// ---------------------------------------------------------------------------------------------
// Plain text and comment

TGIFExtensionClass TGIFTextExtension::StaticClass() {
    static const TGIFExtensionClassInfo Info{"TGIFTextExtension", Make<TGIFTextExtension>, KeepClass};
    return &Info;
}

// The header is thirteen bytes: the size byte, four 16-bit grid values and four single bytes. The
// text follows as sub-blocks with their own terminator.
void TGIFTextExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    uint8_t B[13];
    TByteWriter Writer(B, sizeof B);
    Writer.PutU8(BlockSize);
    Writer.PutU16LE(GridLeft);
    Writer.PutU16LE(GridTop);
    Writer.PutU16LE(GridWidth);
    Writer.PutU16LE(GridHeight);
    Writer.PutU8(CellWidth);
    Writer.PutU8(CellHeight);
    Writer.PutU8(TextFGColorIndex);
    Writer.PutU8(TextBGColorIndex);
    Stream.WriteBuffer(B, sizeof B);
    WriteTextBlocks(Stream, Text);
}

void TGIFTextExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    uint8_t B[13];
    // Unlike the graphic control block, a header cut short raises and leaves the fields untouched.
    Stream.ReadExact(B, sizeof B, GIFPrematureEnd);
    TByteReader Reader(B, sizeof B, GIFPrematureEnd);
    BlockSize = Reader.U8();
    GridLeft = Reader.U16LE();
    GridTop = Reader.U16LE();
    GridWidth = Reader.U16LE();
    GridHeight = Reader.U16LE();
    CellWidth = Reader.U8();
    CellHeight = Reader.U8();
    TextFGColorIndex = Reader.U8();
    TextBGColorIndex = Reader.U8();
    ReadTextBlocks(Stream, Text);
}

TGIFExtensionClass TGIFCommentExtension::StaticClass() {
    static const TGIFExtensionClassInfo Info{"TGIFCommentExtension", Make<TGIFCommentExtension>, KeepClass};
    return &Info;
}

void TGIFCommentExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    WriteTextBlocks(Stream, Text);
}

// A comment has no header of its own, so its text sub-blocks start right after the label.
void TGIFCommentExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    ReadTextBlocks(Stream, Text);
}

// ---------------------------------------------------------------------------------------------
// Application extensions

namespace {
constexpr uint8_t AppBlockSize = 11;
// An identifier block one byte short is accepted too; its last identifier byte stays zero.
constexpr uint8_t ShortAppBlockSize = 10;
// Kinds of data sub-block in the loop extension, told apart by the first byte after the length.
constexpr uint8_t LoopSubBlock = 1;
constexpr uint8_t BufferingSubBlock = 2;

// With the stream just after the label: the class the identifier block asks for.
TGIFExtensionClass RefineApplication(TGIFExtensionClass Self, TStream& Stream) {
    // Kept so that a block matching neither case below leaves the stream as it was found.
    int64_t Start = Stream.Position();
    int Size = Stream.ReadByteOrEnd();
    std::array<uint8_t, 11> Id{};
    // A ten-byte identifier is not looked up: it goes to the class that keeps raw data. If even
    // those ten bytes are missing no class fits, and the list loader raises.
    if (Size == ShortAppBlockSize) {
        if (Stream.Read(Id.data(), ShortAppBlockSize) != ShortAppBlockSize) return nullptr;
        return TGIFUnknownAppExtension::StaticClass();
    }
    // Longer identifier blocks are recognised by their first eleven bytes.
    if (Size >= AppBlockSize && Stream.Read(Id.data(), AppBlockSize) == AppBlockSize) {
        TGIFExtensionClass Class = FindAppExtension(Id);
        return Class ? Class : TGIFUnknownAppExtension::StaticClass();
    }
    // Arrives here for sizes below ten, for the end of the stream, or for an identifier cut short.
    // Keeping Self defers the failure to LoadFromStream, which reads the block again and raises
    // the fitting error.
    Stream.SetPosition(Start);
    return Self;
}
}  // namespace

// The generic application class has no data reader: where it stays the choice, its instance
// keeps the data blocks raw (and refuses an identifier block that is too short).
TGIFExtensionClass TGIFApplicationExtension::StaticClass() {
    static const TGIFExtensionClassInfo Info{"TGIFApplicationExtension", Make<TGIFUnknownAppExtension>,
                                             RefineApplication};
    return &Info;
}

// The qualification is needed because the member Identifier hides the function of the same name.
// The assignment copies the bytes out of the shared buffer.
void TGIFApplicationExtension::SetIdentifier(const char* Text) { Identifier = q::Identifier(Text); }

// The size written is 11 whatever was read, so a block loaded with ten identifier bytes is saved
// with a zero as the eleventh, and bytes beyond the eleventh are not written back.
void TGIFApplicationExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    uint8_t Bytes[1 + AppBlockSize];
    TByteWriter Writer(Bytes, sizeof Bytes);
    Writer.PutU8(AppBlockSize);
    Writer.PutBytes(Identifier.data(), Identifier.size());
    Stream.WriteBuffer(Bytes, sizeof Bytes);
    WriteAppData(Stream);
}

void TGIFApplicationExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    // With a size of 14, eleven bytes are kept and three skipped, which leaves the stream at the
    // first data sub-block for ReadAppData.
    uint8_t Size = ReadU8(Stream);
    Identifier.fill(0);
    if (Size < ShortAppBlockSize) GIFError(SGifBadAppBlockSize);
    if (Size == ShortAppBlockSize)
        Stream.ReadExact(Identifier.data(), ShortAppBlockSize, GIFPrematureEnd);
    else {
        Stream.ReadExact(Identifier.data(), AppBlockSize, GIFPrematureEnd);
        SkipExact(Stream, Size - AppBlockSize);
    }
    ReadAppData(Stream);
}

TGIFExtensionClass TGIFUnknownAppExtension::StaticClass() {
    static const TGIFExtensionClassInfo Info{"TGIFUnknownAppExtension", Make<TGIFUnknownAppExtension>, KeepClass};
    return &Info;
}

void TGIFUnknownAppExtension::WriteAppData(TStream& Stream) {
    for (const TGIFBlock& Block : RawBlocks) {
        // The length has to fit one byte and must not be zero: an empty block would read as the
        // terminator, and 256 bytes would be announced as 0. Blocks filled by ReadAppData meet
        // this, since their length came from a single nonzero byte.
        WriteByte(Stream, uint8_t(Block.Data.size()));
        Stream.WriteBuffer(Block.Data.data(), Block.Data.size());
    }
    WriteByte(Stream, bsBlockTerminator);
}

// Keeps the block boundaries as well as the bytes, so WriteAppData reproduces the same sequence of
// sub-blocks.
void TGIFUnknownAppExtension::ReadAppData(TStream& Stream) {
    RawBlocks.clear();
    for (;;) {
        int Length = Stream.ReadByteOrEnd();
        if (Length <= 0) return;
        TGIFBlock Block;
        Block.Data.resize(size_t(Length));
        Stream.ReadExact(Block.Data.data(), Block.Data.size(), GIFPrematureEnd);
        RawBlocks.push_back(std::move(Block));
    }
}

TGIFExtensionClass TGIFAppExtNSLoop::StaticClass() {
    static const TGIFExtensionClassInfo Info{"TGIFAppExtNSLoop", Make<TGIFAppExtNSLoop>, KeepClass};
    return &Info;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* Frame) : TGIFApplicationExtension(Frame) {
    // The default for a newly made extension. Loading overwrites it with the identifier read, so
    // an ANIMEXTS1.0 block is saved under its own name.
    SetIdentifier("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::WriteAppData(TStream& Stream) {
    uint8_t Loop[4];
    TByteWriter LoopWriter(Loop, sizeof Loop);
    // The length counts the kind byte and the 16-bit count. A RepeatCount of 10 is written as 03
    // 01 0A 00.
    LoopWriter.PutU8(3);
    LoopWriter.PutU8(LoopSubBlock);
    LoopWriter.PutU16LE(RepeatCount);
    Stream.WriteBuffer(Loop, sizeof Loop);
    // Zero stands for no buffering request, so the sub-block is left out; reading such data leaves
    // BufferingSize at its earlier value.
    if (BufferingSize != 0) {
        uint8_t Buffering[6];
        TByteWriter BufferingWriter(Buffering, sizeof Buffering);
        // One kind byte and four bytes of size, so 65536 is written as 05 02 00 00 01 00.
        BufferingWriter.PutU8(5);
        BufferingWriter.PutU8(BufferingSubBlock);
        BufferingWriter.PutU32LE(BufferingSize);
        Stream.WriteBuffer(Buffering, sizeof Buffering);
    }
    WriteByte(Stream, bsBlockTerminator);
}

void TGIFAppExtNSLoop::ReadAppData(TStream& Stream) {
    for (;;) {
        int Size = Stream.ReadByteOrEnd();
        if (Size <= 0) return;
        // Only the low three bits select the kind, so 0x41 is read as a loop sub-block.
        uint8_t Kind = ReadU8(Stream) & 0x07;
        uint8_t B[4];
        if (Kind == LoopSubBlock) {
            // Size includes the kind byte already read, so a loop count needs at least 3. Surplus
            // bytes are skipped afterwards to keep the reader on the next length byte; other kinds
            // are skipped whole. When a kind occurs twice, the later value stands.
            if (Size < 3) GIFError(SGifBadData);
            Stream.ReadExact(B, 2, GIFPrematureEnd);
            RepeatCount = TByteReader(B, 2, GIFPrematureEnd).U16LE();
            SkipExact(Stream, Size - 3);
        } else if (Kind == BufferingSubBlock) {
            if (Size < 5) GIFError(SGifBadData);
            Stream.ReadExact(B, 4, GIFPrematureEnd);
            BufferingSize = TByteReader(B, 4, GIFPrematureEnd).U32LE();
            SkipExact(Stream, Size - 5);
        } else
            SkipExact(Stream, Size - 1);
    }
}

}  // namespace q

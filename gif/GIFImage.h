// The GIF object tree: an image owns a screen header and a list of frames, each frame its colour
// table, extensions and pixel indices; every stored object reads and writes its own bytes.
#pragma once

#include <array>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gif/GIFBlocks.h"
#include "gif/GIFErrors.h"
#include "gif/GIFReduction.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/PixelBuffer.h"
#include "platform/Stream.h"

namespace q {

// Versions an item may require: 1 writes "87a", 2 writes "89a".
inline constexpr int gv87a = 1;
inline constexpr int gv89a = 2;


// Options of Streamline.
inline constexpr uint8_t soTrim = 1;
inline constexpr uint8_t soOverlay = 2;
inline constexpr uint8_t soTidy = 4;
inline constexpr uint8_t soSortTables = 8;
inline constexpr uint8_t soRequantize = 16;

// Drawing flags of an image (DrawFlags).
inline constexpr uint16_t PaintThreaded = 0x0001;
inline constexpr uint16_t PaintTransparent = 0x0002;
inline constexpr uint16_t PaintAnimate = 0x0004;
inline constexpr uint16_t PaintLoop = 0x0008;
inline constexpr uint16_t PaintLoopForever = 0x0010;
inline constexpr uint16_t PaintValidateCanvas = 0x0020;
inline constexpr uint16_t PaintDirect = 0x0040;
inline constexpr uint16_t PaintClearOnLoop = 0x0080;
inline constexpr uint16_t PaintTile = 0x0100;
inline constexpr uint16_t PaintDither = 0x0200;
inline constexpr uint16_t PaintAutoDither = 0x0400;
inline constexpr uint16_t DefaultDrawFlags = 0x060F;
// This platform's screen is never a palette display.
inline constexpr bool PaletteDisplay = false;
inline constexpr TText SGifNoColorTable{N_("No global or local color table defined")};
inline constexpr TText SGifRendering{N_("Rendering...")};

class TGIFImage;
class TGIFSubImage;
class TGIFPainter;
using TGIFPainterEvent = std::function<void(TGIFPainter& Painter)>;
// Frees a painter in the painter's own file, so that the image's file never needs its class.
struct TGIFPainterDeleter {
    void operator()(TGIFPainter* Painter) const;
};
using TGIFPainterOwner = std::unique_ptr<TGIFPainter, TGIFPainterDeleter>;
class TGIFHeader;
class TGIFExtension;
class TGIFGraphicControlExtension;

// Anything that can send a warning: the sender handed to the warning handler.
class TGIFObject {
public:
    virtual ~TGIFObject() = default;
};

using TGIFWarning = std::function<void(const TGIFObject* Sender, int Severity, const std::string& Message)>;

// Smallest n >= 1 with 2^n >= Count (0 for no colours).
int BitsForColors(int Count);

class TGIFItem : public TGIFObject {
public:
    explicit TGIFItem(TGIFImage* Image) : FImage(Image) {}
    virtual int RequiredVersion() const { return gv87a; }
    virtual void ReportWarning(const std::string& Text) const;
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromStream(TStream& Stream) = 0;
    void SaveToFile(const std::string& FileName);
    void LoadFromFile(const std::string& FileName);
    TGIFImage* Image() const { return FImage; }

protected:
    TGIFImage* FImage;
};

// A table of at most 256 colours kept as red-green-blue triples.
class TGIFColorMap : public TGIFObject {
public:
    static constexpr int MaxColors = 256;

    void Clear();
    void Reserve(int Count);
    int Add(TColor Color);
    int AddIfAbsent(TColor Color);
    // Sorted tables answer the first match, unsorted ones the last.
    int FindColor(TColor Color) const;
    void Delete(int Index);
    TColor Colors(int Index) const;
    void SetColor(int Index, TColor Color);
    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value) { FSorted = Value; }
    int IndexBits() const { return BitsForColors(FCount); }
    // Red-green-blue triples, Count of them.
    const uint8_t* Data() const { return FData.data(); }

    void ImportPalette(const HPALETTE& Palette);
    void ImportQuads(const TRGBQuad* Quads, int Count);
    void ImportBitmapColors(const TBitmap& Bitmap);
    HPALETTE ExportPalette() const;
    void Assign(const TGIFColorMap& Source);

    // Reads Count triples; writes the table padded with black to 2^IndexBits entries.
    void LoadFromStream(TStream& Stream, int Count);
    void SaveToStream(TStream& Stream) const;

    virtual void ReportWarning(const std::string& Text) const = 0;
    // Pixels per index over the frames that use this table.
    virtual void CountUsage(std::array<int, MaxColors>& Counts) const = 0;
    virtual void RemapPixels(const std::array<uint8_t, MaxColors>& OldToNew) = 0;
    // Orders the colours by use, most used first, dropping unused ones; false for 0 or 1 colour.
    virtual bool SortByUsage();
    virtual void ContentChanged() = 0;

protected:
    std::vector<uint8_t> FData;
    int FCount = 0;
    int FCapacity = 0;
    bool FSorted = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* Header) : FHeader(Header) {}
    void ReportWarning(const std::string& Text) const override;
    void CountUsage(std::array<int, MaxColors>& Counts) const override;
    void RemapPixels(const std::array<uint8_t, MaxColors>& OldToNew) override;
    void ContentChanged() override;

private:
    TGIFHeader* FHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* Frame) : FFrame(Frame) {}
    void ReportWarning(const std::string& Text) const override;
    void CountUsage(std::array<int, MaxColors>& Counts) const override;
    void RemapPixels(const std::array<uint8_t, MaxColors>& OldToNew) override;
    void ContentChanged() override;

private:
    TGIFSubImage* FFrame;
};

// The logical screen descriptor as stored, little-endian.
struct TLogicalScreenDescriptor {
    uint16_t ScreenWidth = 0;
    uint16_t ScreenHeight = 0;
    uint8_t PackedFields = 0;
    uint8_t BackgroundColorIndex = 0;
    uint8_t AspectRatio = 0;
};

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* Image);
    void Assign(const TGIFHeader& Source);
    void Assign(const TGIFColorMap& Source);
    void Clear();
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    // Recomputes the packed field from the tables of the image.
    void Prepare();

    TLogicalScreenDescriptor Descriptor;
    TGIFGlobalColorMap& ColorMap() { return FColorMap; }
    const TGIFGlobalColorMap& ColorMap() const { return FColorMap; }

private:
    TGIFGlobalColorMap FColorMap;
};

// An owning list: deleting an item frees it, removing only unlinks it.
template <class T>
class TGIFList : public TGIFObject {
public:
    explicit TGIFList(TGIFImage* Image) : FImage(Image) {}
    virtual ~TGIFList() { Clear(); }
    int Add(std::unique_ptr<T> Item) {
        FItems.push_back(std::move(Item));
        return int(FItems.size()) - 1;
    }
    void Insert(int Index, std::unique_ptr<T> Item) { FItems.insert(FItems.begin() + Index, std::move(Item)); }
    // The item leaves the list before it is freed, so its destructor sees a consistent list.
    void Delete(int Index) {
        std::unique_ptr<T> Item = std::move(FItems[size_t(Index)]);
        FItems.erase(FItems.begin() + Index);
    }
    std::unique_ptr<T> Remove(const T* Item) {
        int I = IndexOf(Item);
        if (I < 0) return nullptr;
        std::unique_ptr<T> Result = std::move(FItems[size_t(I)]);
        FItems.erase(FItems.begin() + I);
        return Result;
    }
    int IndexOf(const T* Item) const {
        for (size_t I = 0; I < FItems.size(); ++I)
            if (FItems[I].get() == Item) return int(I);
        return -1;
    }
    // Items are freed from the front, each after leaving the list: taking them all out at once
    // keeps clearing a long list linear.
    void Clear() {
        std::vector<std::unique_ptr<T>> Leaving;
        Leaving.swap(FItems);
        for (auto& Item : Leaving) Item.reset();
    }
    int Count() const { return int(FItems.size()); }
    T* operator[](int Index) const { return FItems[size_t(Index)].get(); }
    T* Items(int Index) const { return FItems[size_t(Index)].get(); }
    void ReportWarning(const std::string& Text) const;
    virtual void SaveToStream(TStream& Stream) {
        for (auto& Item : FItems) Item->SaveToStream(Stream);
    }
    TGIFImage* Image() const { return FImage; }

protected:
    TGIFImage* FImage;
    std::vector<std::unique_ptr<T>> FItems;
};

class TGIFImageList : public TGIFList<TGIFSubImage> {
public:
    using TGIFList::TGIFList;
    void LoadFromStream(TStream& Stream, TGIFImage* Owner);
    // Reads the frames as LoadFromStream does, failing where it fails, but keeps none: each is
    // read, its image data decoded through, and let go, so that memory holds one frame's
    // extensions at most. Answers how many of them held an image.
    int SkipFromStream(TStream& Stream, TGIFImage* Owner);

private:
    // Walks the frame blocks up to the trailer, which is left unread; ReadFrame reads one frame
    // from the stream's position.
    template <class F>
    void ReadFrames(TStream& Stream, TGIFImage* Owner, F&& ReadFrame);
};

class TGIFExtensionList : public TGIFList<TGIFExtension> {
public:
    using TGIFList::TGIFList;
    void LoadFromStream(TStream& Stream, TGIFSubImage* Owner);
};

// The image descriptor as stored (10 bytes).
struct TImageDescriptor {
    uint8_t Separator = bsImageSeparator;
    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PackedFields = 0;
};

inline constexpr uint8_t idLocalColorTable = 0x80;
inline constexpr uint8_t idInterlaced = 0x40;
inline constexpr uint8_t idSort = 0x20;
inline constexpr uint8_t idColorTableSize = 0x07;

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* Image);
    ~TGIFSubImage() override;

    int RequiredVersion() const override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    // From a bitmap or any other graphic (reduced to a palette when needed).
    void Assign(const TGraphic& Source);
    void Assign(const TGIFSubImage& Source);
    void Clear();
    bool Empty() const;
    // Reads the frame's extensions, image descriptor and local colour table, leaving the stream
    // at its image data; false when the extensions are followed by no image (the trailer, a
    // block terminator or the end of the stream).
    bool LoadDescriptor(TStream& Stream);
    // Reads the frame's image data through, as loading it does, keeping no pixels.
    void SkipPixels(TStream& Stream);

    void SetBounds(int Left, int Top, int Width, int Height);
    int Left() const { return FDescriptor.Left; }
    int Top() const { return FDescriptor.Top; }
    int Width() const { return FDescriptor.Width; }
    int Height() const { return FDescriptor.Height; }
    void SetWidth(int Value) { SetBounds(Left(), Top(), Value, Height()); }
    void SetHeight(int Value) { SetBounds(Left(), Top(), Width(), Value); }
    bool Interlaced() const { return (FDescriptor.PackedFields & idInterlaced) != 0; }
    void SetInterlaced(bool Value);
    const TImageDescriptor& Descriptor() const { return FDescriptor; }

    uint8_t* Scanline(int Y);
    uint8_t Pixels(int X, int Y);
    uint8_t* Data() {
        Unpack();
        return FPixelData.data();
    }
    const uint8_t* Data() const { return const_cast<TGIFSubImage*>(this)->Data(); }
    size_t DataSize() const { return Packed() ? size_t(Width()) * size_t(Height()) : FPixelData.size(); }
    // True while the pixels are kept as the image data read from the file, decoded again when asked for.
    bool Packed() const { return FPacked; }
    // Replaces the pixel buffer by a zero-filled one of Width x Height bytes.
    void NewImage();
    // Keeps only the given part of the pixels, moving the frame by its offset.
    void Crop(int X, int Y, int Width, int Height);
    // Writes the image data of this frame (minimum code size, sub-blocks, terminator).
    void CompressData(TStream& Stream);
    // Reads the image data after the descriptor and colour table.
    void DecodePixels(TStream& Stream);
    // Reads the image data as DecodePixels does, keeping the data instead of the pixels.
    void ReadPacked(TStream& Stream);
    // Decodes the kept image data again, for good.
    void Unpack();
    // The pixels to read: the frame's own, or those of its kept image data decoded into Scratch,
    // so that reading a packed frame leaves it packed.
    const uint8_t* ReadablePixels(TPixelBuffer& Scratch);

    TGIFLocalColorMap& ColorMap() { return FColorMap; }
    const TGIFLocalColorMap& ColorMap() const { return FColorMap; }
    TGIFColorMap& EffectiveColorMap();
    TGIFExtensionList& Extensions() { return FExtensions; }
    const TGIFExtensionList& Extensions() const { return FExtensions; }

    bool HasTransparency = false;
    TGIFGraphicControlExtension* ControlExtension = nullptr;
    std::unique_ptr<TBitmap> FrameBitmap;
    std::unique_ptr<TBitmap> MaskBitmap;
    bool MaskStale = true;
    HPALETTE PaletteCache;

    // The transparent index, or -1 when the frame is not transparent.
    int TransparentIndex() const;

    // The 8-bit picture of the frame, rendered on first use; nullptr for an empty frame.
    TBitmap* Bitmap();
    HPALETTE GetPalette();
    // Paints the frame as part of its image, the logical screen being mapped onto R.
    void DrawFrame(TCanvas& Canvas, const TRect& R, bool Tile, bool Transparent);
    TRect MapFrameRect(const TRect& R) const;
    // Drops the cached bitmaps built from the pixels.
    void FreeBitmaps();

private:
    // Decodes image data into Pixels (Width x Height bytes), filled first with Fill; with no
    // Pixels, reads the data through without keeping any.
    // False when the data end before the last pixel, which keeps the fill from there on.
    bool DecodeInto(TStream& Stream, uint8_t* Pixels, int Fill, bool RowsInterlaced, bool ReportWarnings);
    void PrepareDescriptor();

    TImageDescriptor FDescriptor;
    TPixelBuffer FPixelData;
    // The image data of a packed frame as read, with the fill index and row order it was read
    // with: saving rewrites the descriptor's interlace flag.
    bool FPacked = false;
    std::vector<uint8_t> FPackedData;
    int FPackedFill = 0;
    bool FPackedInterlaced = false;
    TGIFLocalColorMap FColorMap;
    TGIFExtensionList FExtensions;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
};

class TGIFImage : public TGraphic, public TGIFObject {
    Q_GRAPHIC_CLASS(TGIFImage)
public:
    TGIFImage();
    ~TGIFImage() override;
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    // TGraphic
    void Assign(const TGraphic& Source) override;
    void Draw(TCanvas& Canvas, const TRect& R) override;
    HPALETTE GetPalette() override;
    void AssignTo(TGraphic& Dest) const override;
    // The first frame drawn on white as Draw draws it with the default flags, straight from the
    // frame's indices; every frame is let go. nullptr under other flags or paint events.
    std::unique_ptr<TBitmap> ReleaseWorkingBitmap() override;
    bool UseDitherPalette() const {
        return (DrawFlags & PaintDither) && (!(DrawFlags & PaintAutoDither) || PaletteDisplay);
    }
    bool Equals(TGraphic& Graphic) override { return &Graphic == this; }
    bool GetEmpty() const override { return FFrames.Count() == 0; }
    int GetWidth() const override { return FHeader.Descriptor.ScreenWidth; }
    int GetHeight() const override { return FHeader.Descriptor.ScreenHeight; }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;

    virtual void ReportWarning(const TGIFObject* Sender, int Severity, const std::string& Text);

    void Clear();
    // Adds a frame as it is, or a graphic converted into a new frame; answers its index.
    int Add(std::unique_ptr<TGIFSubImage> Frame);
    int Add(const TGraphic& Graphic);
    int RequiredVersion() const;
    TColor BackgroundColor() const;
    int ColorResolution() const;
    int BitsPerPixel() const;
    // Reorders tables, trims and overlays frames and drops what the display does not need.
    void Streamline(uint8_t Options, uint8_t Method, uint8_t DiffusionKind, int BitCount);

    TGIFImageList& Images() { return FFrames; }
    const TGIFImageList& Images() const { return FFrames; }
    TGIFHeader& Header() { return FHeader; }
    const TGIFHeader& Header() const { return FHeader; }
    TGIFColorMap& GlobalColorMap() { return FHeader.ColorMap(); }

    uint8_t ReductionMethod() const { return FReductionMethod; }
    void SetReductionMethod(uint8_t Value) { FReductionMethod = Value; }
    int ReductionBitCount() const { return FReductionBitCount; }
    void SetReductionBitCount(int Value);
    uint8_t DitherKind() const { return FDitherKind; }
    void SetDitherKind(uint8_t Value) { FDitherKind = Value; }
    uint8_t CompressionKind() const { return FCompressionKind; }
    void SetCompressionKind(uint8_t Value) { FCompressionKind = Value; }

    bool Drawing = false;
    bool InPaletteQuery = false;
    HPALETTE PaletteCache;
    uint16_t DrawFlags = DefaultDrawFlags;
    TGIFWarning WarningHandler;
    std::unique_ptr<TBitmap> CompositeBitmap;
    int PainterPriority = 3;
    int AnimationPace = 100;
    TColor BackdropColor = clNone;

    // Animation: the painter Draw started, and the painters' events.
    TGIFPainter* ActivePainter = nullptr;
    TGIFPainterEvent StartPaintHandler, PaintHandler, AfterPaintHandler, LoopHandler, EndPaintHandler;
    // Creates a painter (nullptr when there is nothing to paint, or when it already played in
    // the caller's thread); a threaded one is answered suspended.
    TGIFPainter* CreatePainter(TGIFPainter** OwnerSlot, TCanvas& Target, uint16_t Flags, const TRect& R);
    void StopActivePainter();
    void StopAllPainters();
    // Threads are never ended by force here: every painter stops at its next step or wait,
    // which a stop request cuts short, and is joined.
    void KillThreadedPainters() { StopAllPainters(); }
    // Stops the active painter and frees the composite bitmap.
    void ReleaseComposite();
    // Painters still listed (live) under the painters' lock.
    int LivePainters();
    std::recursive_mutex& PainterLock() { return FPainterLock; }

    // Progress notification as the graphic framework sends it.
    void NotifyProgress(TProgressStage Stage, int Percent, TText Message);
    // Called by a global table when its colours change.
    void PaletteChanged();

private:
    // Every painter this image started, live or ended; joined and freed when stopped.
    std::vector<TGIFPainterOwner> FPainters;
    std::recursive_mutex FPainterLock;
    TGIFImageList FFrames;
    TGIFHeader FHeader;
    uint8_t FReductionMethod = crWebSafe216;
    int FReductionBitCount = 8;
    uint8_t FDitherKind = dkNone;
    uint8_t FCompressionKind = ckLZW;
};

template <class T>
void TGIFList<T>::ReportWarning(const std::string& Text) const {
    if (FImage) FImage->ReportWarning(this, 1, Text);
}

}  // namespace q

// The JPEG graphic class: keeps a file's compressed bytes, decodes them through libjpeg on the
// first draw, and compresses an assigned bitmap when it is saved (the JPEG tiles).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/PictureMetadata.h"
#include "platform/RowReader.h"

namespace q {

Q_EXCEPTION_CLASS(EJPEG, EInvalidGraphic)

inline constexpr TText SJPEGError{N_("JPEG error #%d")};
// libjpeg's reason, in its own words, beside its number.
inline constexpr TText SJPEGErrorBecause{N_("JPEG error #%d (%s)")};
inline constexpr TText SJpegTooManyScans{N_("JPEG error: progressive picture of more than %d scans, too many for its size")};
inline constexpr TText SChangeJPGSize{N_("Cannot change the size of a JPEG picture")};

// The codes JpegError takes for failures of our own (libjpeg's message codes are never
// negative): a change of size, which a JPEG picture refuses, and a progressive file stopped for
// adding more scans than its size allows.
inline constexpr int JpegResizeRefused = -1;
inline constexpr int JpegTooManyScans = -2;

// Every failure of the codec leaves through here: a libjpeg message code raises EJPEG
// "JPEG error #<Code> (<Reason>)", Reason being libjpeg's text for it (the number alone without
// one), JpegTooManyScans EJPEG SJpegTooManyScans with the AllowedScans, JpegResizeRefused
// EInvalidGraphicOperation with SChangeJPGSize. Running out of the memory libjpeg may use raises
// std::bad_alloc, as any allocation failure does.
[[noreturn]] void JpegError(int Code, const std::string& Reason = std::string(), long AllowedScans = 0);

enum TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum TJPEGPixelFormat { jf24Bit, jf8Bit };
enum TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };

// A complete JPEG file and what its header says; shared by the images assigned from each other.
struct TJPEGData {
    std::vector<uint8_t> Bytes;
    int Width = 0;
    int Height = 0;
    bool Grayscale = false;
};

// What libjpeg reports from a file's header.
struct TJPEGHeader {
    int Width = 0;
    int Height = 0;
    bool Grayscale = false;
    bool Progressive = false;
};

// Told the share of rows done while a picture is decoded or compressed.
using TJPEGRowsProgress = TPercentDone;

// Told, from the decoding thread, that the top Rows rows of Bitmap hold their final pixels.
using TJPEGRowsDecoded = TRowsDecoded;

struct TJPEGDecodeSettings {
    TJPEGPerformance Performance = jpBestQuality;
    TJPEGPixelFormat PixelFormat = jf24Bit;
    TJPEGScale Scale = jsFullSize;
    bool Smoothing = true;
    bool Grayscale = false;
    TJPEGRowsProgress OnProgress;
    TJPEGRowsDecoded OnRowsDecoded;
    // The pixel limit, libjpeg's memory and the scans of a progressive file.
    TDecodeLimits Limits;
};

struct TJPEGEncodeSettings {
    uint8_t Quality = 90;
    bool Grayscale = false;
    bool ProgressiveEncoding = false;
    TJPEGRowsProgress OnProgress;
    // The colour profile and resolution written into the file; none when null.
    const TPictureMetadata* Metadata = nullptr;
};

// The most profile bytes the APP2 segments of one file can carry.
inline constexpr size_t MaxJpegProfileSize = size_t(255) * 65519;

// The codec stages, each in a file of its own.
TJPEGHeader ReadJpegHeader(const std::vector<uint8_t>& Bytes, const TDecodeLimits& Limits = TDecodeLimits());
std::unique_ptr<TBitmap> DecodeJpeg(const std::vector<uint8_t>& Bytes, const TJPEGDecodeSettings& Settings);
// The same decode into a bitmap the caller owns, so that rows handed to OnRowsDecoded stay readable
// however the decode ends. Answers what the damage the decode went on past did to the picture
// (NoNotice when it read whole).
TText DecodeJpegInto(const std::vector<uint8_t>& Bytes, const TJPEGDecodeSettings& Settings, TBitmap& Target);
// Rows of a 24-bit bitmap into a complete JPEG file; an empty bitmap gives no bytes.
std::vector<uint8_t> EncodeJpeg(const TBitmap& Bitmap24, const TJPEGEncodeSettings& Settings);

class TJPEGImage;

// The working image's rows of a JPEG file read from Stream's position, decoded from the top down
// while the file is read a chunk at a time, the very pixels (and metadata) of the whole picture's
// load; Stream must outlive the reader. Null with WhyNot set for a file whose rows cannot come
// that way (progressive or in several scans, or to be turned upright), null with WhyNot empty
// for an empty file or one whose segments before the first scan run past what the reader follows
// (the whole load tells or reads it as ever). The header is read within Limits (its sides, not
// its area); a file libjpeg refuses raises EJPEG.
std::unique_ptr<TRowReader> OpenJpegRows(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot);

// Compresses a tile fed row by row into Stream as it goes: the bytes SaveJpegTile writes for the
// same pixels, Quality and Metadata (none when null), for a Width x Height tile (nothing for a
// tile of width or height 0). Rows are 3 x Width bytes of blue, green, red.
class TJpegRowEncoder {
public:
    TJpegRowEncoder(TStream& Stream, int Width, int Height, int Quality, const TPictureMetadata* Metadata);
    // The same with the image's own settings (quality, grey, progressive, progress).
    TJpegRowEncoder(TStream& Stream, int Width, int Height, const TJPEGEncodeSettings& Settings);
    ~TJpegRowEncoder();
    TJpegRowEncoder(const TJpegRowEncoder&) = delete;
    TJpegRowEncoder& operator=(const TJpegRowEncoder&) = delete;

    // Count rows, the first at First and each Stride bytes after the one before (Stride may be
    // negative, as in a bottom-up bitmap); more rows than the tile holds are refused.
    void AddRows(const uint8_t* First, ptrdiff_t Stride, int Count);
    // Ends the file once every row is in; a row missing is refused.
    void Finish();

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// Writes a tile as the export does: a fresh image assigned the tile, at Quality (0 gives the
// same file as 1), saved whole; a tile of width or height 0 writes nothing. With Metadata the
// file carries its colour profile and resolution; without, it is the same as ever.
void SaveJpegTile(const TBitmap& Tile, int Quality, TStream& Stream, const TPictureMetadata* Metadata = nullptr);

class TJPEGImage : public TGraphic {
    Q_GRAPHIC_CLASS(TJPEGImage)
public:
    TJPEGImage();
    ~TJPEGImage() override;

    void AssignTo(TGraphic& Dest) const override;
    void Assign(const TGraphic& Source) override;
    void Draw(TCanvas& Canvas, const TRect& R) override;
    bool Equals(TGraphic& Graphic) override;
    bool GetEmpty() const override;
    int GetHeight() const override;
    int GetWidth() const override;
    HPALETTE GetPalette() override;
    void SetHeight(int Value) override;
    void SetWidth(int Value) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;

    // Decodes now if there is no bitmap yet.
    void DIBNeeded();
    // The settings a decode of this image takes from its properties.
    TJPEGDecodeSettings DecodeSettings() const;
    // Decoded once, without keeping a bitmap of its own, when drawn at full size.
    bool DecodesRows() const override { return Scale == jsFullSize && !Data().empty(); }
    void DecodeRowsInto(TBitmap& Target, const TRowsDecoded& OnRows, const TPercentDone& OnProgress) override;
    // Compresses the bitmap now if there is no compressed data yet.
    void JPEGNeeded();
    const TBitmap* Bitmap() const { return FBitmap.get(); }
    // The compressed file, empty when there is none.
    const std::vector<uint8_t>& Data() const;

    uint8_t CompressionQuality = 90;
    TJPEGPerformance Performance = jpBestQuality;
    TJPEGScale Scale = jsFullSize;
    bool Smoothing = true;
    bool ProgressiveDisplay = false;
    bool Grayscale() const { return FGrayscale; }
    void SetGrayscale(bool Value);
    bool ProgressiveEncoding() const { return FProgressiveEncoding; }
    void SetProgressiveEncoding(bool Value) { FProgressiveEncoding = Value; }
    TJPEGPixelFormat PixelFormat() const { return FPixelFormat; }
    void SetPixelFormat(TJPEGPixelFormat Value);

private:
    void FreeBitmap();
    std::shared_ptr<const TJPEGData> FData;
    std::unique_ptr<TBitmap> FBitmap;
    bool FGrayscale = false;
    bool FProgressiveEncoding = false;
    TJPEGPixelFormat FPixelFormat = jf24Bit;
};

// What the APP2 segments holding a JPEG file's ICC profile start with, zero byte included.
inline constexpr char JpegIccId[] = "ICC_PROFILE";

// The metadata of a JPEG file, from its segments before the first scan: the orientation of its
// first EXIF segment, the ICC profile of its APP2 segments (kept only when every part is there
// once), the JFIF density, or the EXIF resolution when there is no JFIF density. Damaged
// segments give nothing rather than an error.
TPictureMetadata ReadJpegMetadata(const std::vector<uint8_t>& Bytes);
// The same from the first Size bytes of a file; RanOut tells that the segments go on past them,
// so that more of the file is needed to know its metadata.
TPictureMetadata ReadJpegMetadata(const uint8_t* Bytes, size_t Size, bool& RanOut);

}  // namespace q

// The TIFF reader over libtiff (TIFF and BigTIFF, first directory only): a row reader that decodes
// a file top to bottom a band at a time into white 24-bit rows, and the graphic class built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/RowReader.h"
#include "platform/Stream.h"

namespace q {

Q_EXCEPTION_CLASS(ETIFF, EInvalidGraphic)

inline constexpr TText SInvalidTIFF{N_("Invalid TIFF picture")};
// libtiff's reason, in its own words.
inline constexpr TText SInvalidTIFFBecause{N_("Invalid TIFF picture (%s)")};
// What the file holds that the reader does not take (a sample size, a colour space, a compression).
inline constexpr TText STIFFUnsupported{N_("Unsupported TIFF picture: %s")};
inline constexpr TText SChangeTIFFSize{N_("Cannot change the size of a TIFF picture")};
inline constexpr TText STIFFNotWritten{N_("Cannot save a picture in TIFF format")};

enum class TTiffFailure {
    Invalid,      // Detail is libtiff's reason, or empty
    Unsupported,  // Detail names what is not taken
    TooLarge,     // over the pixel limit; Detail is the whole message (PictureTooLargeText)
};

// Every failure of the codec leaves through here, raising ETIFF.
[[noreturn]] void TiffError(TTiffFailure Failure, const std::string& Detail = std::string());

using TTiffRowTarget = TRowTarget;

// Reads one TIFF file from a stream, a band of rows at a time: a row for strips of interleaved
// samples, a strip for separate planes, a row of tiles for tiled files. Layouts taken: 1, 2, 4
// and 8-bit grey (black or white at zero), 1 to 8-bit palette, 8-bit RGB, YCbCr compressed in
// JPEG, each with or without an alpha sample (composited on white as the PNG reader does, or added
// to white when premultiplied); uncompressed, LZW, Deflate, PackBits, JPEG and CCITT fax.
class TTiffRowReader final : public TRowReader {
public:
    // Reads the header and first directory of the file that starts at Stream's position: a layout
    // not taken, or a band of rows beyond Limits' pixels, is refused here, before any pixel
    // memory is taken; the picture itself may be far larger.
    // Stream must outlive the reader; libtiff seeks in it as it pleases.
    explicit TTiffRowReader(TStream& Stream, const TDecodeLimits& Limits = TDecodeLimits());
    ~TTiffRowReader();
    TTiffRowReader(const TTiffRowReader&) = delete;
    TTiffRowReader& operator=(const TTiffRowReader&) = delete;

    int Width() const override;
    int Height() const override;
    // The rows decoded together, which the reader holds between calls: 1, a strip's rows or a
    // tile's height (never more than the picture's height).
    int BandHeight() const override;
    size_t HeldBytes() const override;
    // The first row not yet decoded.
    int NextRow() const override;
    void ReadRows(int Count, const TRowTarget& Target) override;
    // Decodes rows FirstRow to FirstRow + Count - 1 into Target, in order from the top. Rows
    // between NextRow() and FirstRow are decoded and dropped; a row already passed cannot be read
    // again (std::logic_error). A damaged file raises ETIFF, and so does every later call.
    void ReadRows(int FirstRow, int Count, const TTiffRowTarget& Target);

    struct TState;

private:
    std::unique_ptr<TState> FState;
};

// A TIFF picture, decoded whole when loaded into a white 24-bit bitmap that it hands over as the
// working image. It is read only: saving or resizing it raises.
class TTIFFImage : public TGraphic {
    Q_GRAPHIC_CLASS(TTIFFImage)
public:
    TTIFFImage();
    ~TTIFFImage() override;

    void Assign(const TGraphic& Source) override;
    void AssignTo(TGraphic& Dest) const override;
    void Draw(TCanvas& Canvas, const TRect& R) override;
    bool GetEmpty() const override { return !FBitmap || FBitmap->Empty(); }
    int GetHeight() const override { return FBitmap ? FBitmap->Height() : 0; }
    int GetWidth() const override { return FBitmap ? FBitmap->Width() : 0; }
    void SetHeight(int Value) override;
    void SetWidth(int Value) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    std::unique_ptr<TBitmap> ReleaseWorkingBitmap() override;

private:
    std::unique_ptr<TBitmap> FBitmap;
};

}  // namespace q

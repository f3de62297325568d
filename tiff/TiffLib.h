// The bridge to libtiff that the reader's stages share: the state behind TTiffRowReader, the
// file's layout as the reader takes it, and how libtiff's errors come back to our side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/PixelBuffer.h"
#include "tiff/Tiff.h"

namespace q {

// How a pixel's first samples make a colour: one sample looked up in a table (grey or palette),
// or red, green and blue.
enum class TTiffColour { Indexed, Rgb };
enum class TTiffAlpha { None, Straight, Premultiplied };
// How the rows come out of the file: one scanline at a time (strips of interleaved samples), a
// strip of each plane at a time (separate planes), a row of tiles at a time.
enum class TTiffBands { Scanlines, StripPlanes, Tiles };

struct TTiffLayout {
    int Width = 0;
    int Height = 0;
    int Bits = 8;         // per sample: 1, 2, 4 or 8; below 8 only for a single sample
    int Samples = 1;      // per pixel in the file
    bool Planar = false;  // each sample in a plane of its own (only with several samples)
    TTiffColour Colour = TTiffColour::Indexed;
    TTiffAlpha Alpha = TTiffAlpha::None;
    int AlphaSample = 0;  // the file's sample holding the alpha
    // Blue, green and red of each index, for Indexed pictures.
    std::array<uint8_t, 256 * 3> Table{};
    TTiffBands Bands = TTiffBands::Scanlines;
    int BandHeight = 1;
    int TileWidth = 0;

    // The samples the colour takes: 1 or 3.
    int ColourSamples() const { return Colour == TTiffColour::Rgb ? 3 : 1; }
    // The file's samples that are read, in the order a converted row interleaves them: the colour,
    // then the alpha.
    std::vector<int> UsedSamples() const;
    // A pixel of the interleaved row ConvertTiffRow reads: every sample of the file, or for
    // separate planes only those used; and where its alpha lies.
    int PixelStep() const;
    int AlphaAt() const;
    // Bytes of one interleaved row as the file stores it (samples of Bits packed from the high bit).
    size_t RowBytes() const;
};

struct TTiffRowReader::TState {
    explicit TState(TStream& S) : Stream(S) {}
    ~TState() {
        if (Tiff) TIFFClose(Tiff);
    }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    TStream& Stream;
    int64_t Base = 0;  // where the file starts in the stream: TIFF offsets count from there
    int64_t Size = 0;  // the file's bytes from Base on
    TIFF* Tiff = nullptr;
    // libtiff's first error since the reason was last cleared, and a failure of the stream itself,
    // which cannot cross libtiff's C frames and is raised again once libtiff has returned.
    std::string Reason;
    std::exception_ptr StreamError;
    bool Broken = false;

    TTiffLayout Layout;
    int Next = 0;
    // The band held: its first row and rows, then one buffer per plane read (one for interleaved
    // samples), each row PlaneStride bytes. Large buffers come from the kernel untouched, so that
    // what a file declares costs memory only as its data fills it.
    int BandFirst = 0;
    int BandRows = 0;
    std::vector<TPixelBuffer> Planes;
    size_t PlaneStride = 0;
    // A scanline or a tile; a row interleaved from the planes; a row dropped.
    TPixelBuffer Scratch;
    std::vector<uint8_t> Row;
    std::vector<uint8_t> Dropped;

    // Raises what stopped libtiff: the stream's own error, else libtiff's reason.
    [[noreturn]] void Fail();
};

// The name libtiff knows the file by, which it puts before some of its messages.
inline constexpr char TiffFileName[] = "TIFF";

// Sends the errors of the handle opened with Options into State.Reason and drops its warnings;
// libtiff's process-wide handlers, which serve what happens before a handle exists, are silenced.
void CaptureTiffMessages(TIFFOpenOptions* Options, TTiffRowReader::TState& State);
// Opens State.Tiff over State.Stream with libtiff's messages silenced and captured into State,
// allocations bounded by Limits; raises when libtiff cannot read the header or first directory.
void OpenTiff(TTiffRowReader::TState& State, const TDecodeLimits& Limits);
// Reads the first directory into State.Layout, refusing what the reader does not take.
void ReadTiffLayout(TTiffRowReader::TState& State, const TDecodeLimits& Limits);
// Turns one interleaved row into Width pixels of blue, green and red on white.
void ConvertTiffRow(const TTiffLayout& Layout, const uint8_t* In, uint8_t* Out);

}  // namespace q

// The registry of tile writers, beside the registry of picture readers: each writer turns one
// 24-bit tile into a file's bytes, under a name the front ends show and accept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"
#include "platform/Stream.h"
#include "webp/Webp.h"

namespace q {

// A value the user chooses, with what it may be and what it is when not chosen.
struct TTileSetting {
    int Min;
    int Max;
    int Default;
    int Clamp(int Value) const { return std::clamp(Value, Min, Max); }
};

// Every writer's settings in one place; each writer reads those it knows.
struct TTileWriterOptions {
    // JPEG has no quality 0: it writes the file of quality 1.
    static constexpr TTileSetting JpegQualityRange{0, 100, 85};
    static constexpr TTileSetting DeflateLevelRange{0, 9, 9};
    // WebP at quality 100 is lossless: every pixel kept.
    static constexpr TTileSetting WebpQualityRange{0, WebpLosslessQuality, 85};

    int JpegQuality = JpegQualityRange.Default;
    int DeflateLevel = DeflateLevelRange.Default;
    int WebpQuality = WebpQualityRange.Default;
    // What the picture carries that JPEG and PNG tiles keep (colour profile, resolution); with
    // none the tiles are written as they always were.
    std::shared_ptr<const TPictureMetadata> Metadata;

    // The same options with each value brought within its range.
    TTileWriterOptions Clamped() const;
};

using TTileEncode = void (*)(const TBitmap& Tile, const TTileWriterOptions& Options, TStream& Stream);

// A tile encoded as its rows arrive, top row first, so that a tall tile is never held whole.
// The bytes written are those the writer's whole-tile encoding writes.
class TTileRowEncoder {
public:
    virtual ~TTileRowEncoder() = default;
    // Count rows of the tile, the first at First, each 3 x Width bytes of blue, green, red and
    // the next Stride bytes further on (Stride may be negative, as in a bottom-up bitmap).
    virtual void AddRows(const uint8_t* First, ptrdiff_t Stride, int Count) = 0;
    // Ends the file once every row has been added.
    virtual void Finish() = 0;
};

// Starts a Width x Height tile's encoding into Stream, which must outlive the encoder and may be
// seeked in (a bottom-up BMP places each row at its offset).
using TTileRowStart = std::unique_ptr<TTileRowEncoder> (*)(int Width, int Height, const TTileWriterOptions& Options,
                                                           TStream& Stream);

struct TTileWriter {
    std::string Name;                  // as the command line takes it
    std::vector<std::string> Aliases;  // other names it answers to
    std::string Extension;             // of the tile files, with its "."
    TTileEncode Encode;
    // Null for the formats that need the whole tile at once (GIF's palette, WebP).
    TTileRowStart StartRows = nullptr;

    // Encodes Tile into Stream with the options clamped to their ranges (a tile of width or
    // height 0 writes what the format's writer writes for it).
    void Write(const TBitmap& Tile, const TTileWriterOptions& Options, TStream& Stream) const;
    // The same encoding fed row by row, the options clamped; only when StartRows is set.
    std::unique_ptr<TTileRowEncoder> Start(int Width, int Height, const TTileWriterOptions& Options,
                                           TStream& Stream) const;
};

class TTileWritersList {
public:
    // Entries keep their address for the program's life: options hold them by pointer.
    const TTileWriter& Add(TTileWriter Writer);
    // By name or alias, as written; nullptr when none.
    const TTileWriter* Find(const std::string& Name) const;
    const std::deque<TTileWriter>& Entries() const { return FEntries; }

private:
    std::deque<TTileWriter> FEntries;
};

// The program's tile writers, filled on first use; the first registered is the default.
TTileWritersList& GetTileWriters();
const TTileWriter& DefaultTileWriter();

}  // namespace q

// Tiles cut from a picture read from the top down: each band of rows goes to the tiles it
// crosses, so that only a band of the picture is ever held, however tall it is.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/RowReader.h"
#include "platform/Text.h"
#include "tiles/Export.h"

namespace q {

inline constexpr TText SNotEnoughMemoryForCut{N_("Not enough memory to cut %s: it would need %s (at most %s; see --memory)")};

// What an export of Plan from Reader holds at most, in bytes: the bands of rows, the reader's own
// state and the tiles open at once (a row of tiles for formats written whole, as GIF and WebP are;
// an encoder's working rows for the others).
size_t StreamedExportBytes(const TRowReader& Reader, const TTilePlan& Plan, int Jobs);

// Writes every tile of Plan through the one ordered writer, reading Reader (which must not have
// been read yet) from the top down: a tile is encoded while its rows arrive, on up to Jobs
// threads (0: one per core) while the next band is decoded, and written as soon as its last row
// is in. A damaged file stops the export with its error: the tiles finished before it stay, no
// tile is left half-written. Returns how many threads encoded.
int ExportStreamedTiles(TRowReader& Reader, const TTilePlan& Plan, const TTileProgressEvent& OnTile = nullptr,
                        int Jobs = 0);

// Which tiles of Grid are of one colour, in writing order, reading Reader through.
std::vector<bool> StreamedUniformTiles(TRowReader& Reader, const TTileGrid& Grid);

// Reads Reader through to its last row, so that a damaged file is found without writing a tile.
void ReadThrough(TRowReader& Reader);

}  // namespace q

// The export on several threads: workers cut and encode tiles into memory, the calling thread
// writes the files one after another in tile order.
#pragma once

#include "tiles/Export.h"

namespace q {

// Copies Cell of the working image into Tile, whose size is the cell's.
void CutTile(const TBitmap& WorkingBitmap, const TRect& Cell, TBitmap& Tile);

// Jobs (at least 2) threads encode, each tile as soon as its rows are final; the files, the
// progress calls and the first failure are those of the one-thread loop, and no file is written
// before the whole picture has loaded. Fewer threads serve when the system refuses more; answers
// how many served, or 0, having done nothing, when it refuses every one. Options are on Grid.
int ExportTilesInParallel(TWorkingRows& Working, const TExportOptions& Options, const TTileGrid& Grid,
                          const TTileEncoder& Encode,
                           const TTileProgressEvent& OnTile, int Jobs, TTileSink& Sink);

}  // namespace q

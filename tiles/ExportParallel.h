// The tiles prepared on several threads: workers cut and encode tiles into memory while the
// writer takes them one after another in tile order.
#pragma once

#include <memory>

#include "tiles/Export.h"

namespace q {

// Copies Cell of the working image into Tile, whose size is the cell's.
void CutTile(const TBitmap& WorkingBitmap, const TRect& Cell, TBitmap& Tile);

// Jobs (at least 2) threads encode, each tile as soon as its rows are final, for the writer to take
// in order; fewer threads serve when the system refuses more (Workers says how many), and none at
// all answers null. The source returns once the whole picture has loaded.
std::unique_ptr<TTileSource> StartTilePool(TWorkingRows& Working, const TTilePlan& Plan, const TTileEncoder& Encode,
                                           int Jobs, int& Workers);

}  // namespace q

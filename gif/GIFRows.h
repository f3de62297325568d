// A GIF picture read from the top a band of rows at a time, for pictures too large to be held
// whole: its first frame decoded as the rows are asked for.
#pragma once

#include <memory>
#include <string>

#include "platform/DecodeLimits.h"
#include "platform/RowReader.h"
#include "platform/Stream.h"

namespace q {

// The GIF picture at the stream's position: its logical screen, white, with the first frame
// drawn in at its place, its transparent pixels white, the rows loading the whole picture gives.
// Null when it cannot be read so, WhyNot then saying why ("the picture is interlaced"), or left
// empty for a file to be read whole the usual way (a screen of no pixels, no colour table, a
// first frame whose disposal no reader knows). The picture's area is not held to Limits.Pixels,
// its sides are to Limits.Side; a damaged header raises GIFException. The rest of the file is
// read through after the last row, so that a damaged later frame raises as loading it does.
std::unique_ptr<TRowReader> OpenGifRows(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot);

}  // namespace q

// The poster's PDF: one page of the paper's exact size per sheet, each showing only its own part
// of the picture at full resolution, with trim and glue marks, labels and an assembly map.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/RowReader.h"
#include "platform/Stream.h"
#include "tiles/Poster.h"

namespace q {

class TJpegCropper;

// The map's copy of the picture, small beside the sheets yet enough to read the grid: at most
// PosterPreviewSide pixels a side, held as JPEG bytes from the moment it is made.
inline constexpr int PosterPreviewSide = 1200;
struct TPosterPreview {
    std::vector<uint8_t> Jpeg;
    int Width = 0;
    int Height = 0;
};
// The map's copy of Picture, a 24-bit bitmap of any size.
TPosterPreview PosterPreview(const TBitmap& Picture);

// What the sheets are drawn from: a JPEG's compressed blocks, each part cut from them and
// embedded as it is; the 24-bit working image; or a picture read from the top down, whose rows
// wait on disk until their sheet is drawn. Decoded parts are compressed without loss.
struct TPosterPicture {
    const TJpegCropper* Jpeg = nullptr;
    const TBitmap* Working = nullptr;
    TRowReader* Rows = nullptr;  // not read yet
    // The assembly map's copy, when the map is drawn.
    const TPosterPreview* Preview = nullptr;
};

// What drawing the sheets from Rows holds in memory at most: the part being drawn, the PDF
// library's copy of it, the reader's band. The rest waits on disk, a row of sheets at most.
uint64_t PosterRowBytes(const TPosterPlan& Plan, const TRowReader& Rows);

// What the map says besides the plan: the settings as asked.
struct TPosterPdfOptions {
    bool Marks = true;
    bool Map = true;
    std::string PictureName;  // shown on the map
    std::string Creator = "quadrillette-cli";  // the program the document names as its maker
};

// Told after each sheet is drawn: the sheets done, the sheets in all. It may throw to stop.
using TPosterProgress = std::function<void(int Done, int Total)>;

// Writes the poster of Plan into Out (from its position), the map first when asked; raises the
// stream's error, EInvalidGraphic when the PDF library fails, or what Progress threw, after
// which Out holds an unfinished document to throw away.
void WritePosterPdf(const TPosterPlan& Plan, const TPosterPicture& Picture, const TPosterPdfOptions& Options,
                    TStream& Out, const TPosterProgress& Progress = {});

}  // namespace q

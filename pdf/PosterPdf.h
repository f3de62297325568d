// The poster's PDF: one page of the paper's exact size per sheet, each showing only its own part
// of the picture at full resolution, with trim and glue marks, labels and an assembly map.
#pragma once

#include <vector>

#include "platform/Bitmap.h"
#include "platform/Stream.h"
#include "tiles/Poster.h"

namespace q {

class TJpegCropper;

// What the sheets are drawn from: a JPEG's compressed blocks, each part cut from them and
// embedded as it is, or the 24-bit working image, each part compressed without loss.
struct TPosterPicture {
    const TJpegCropper* Jpeg = nullptr;
    const TBitmap* Working = nullptr;  // when Jpeg is null
    // The whole picture at any size, for the assembly map; may be the working image itself.
    const TBitmap* Preview = nullptr;
};

// What the map says besides the plan: the settings as asked.
struct TPosterPdfOptions {
    bool Marks = true;
    bool Map = true;
    std::string PictureName;  // shown on the map
};

// Writes the poster of Plan into Out (from its position), the map first when asked; raises the
// stream's error, or EInvalidGraphic when the PDF library fails.
void WritePosterPdf(const TPosterPlan& Plan, const TPosterPicture& Picture, const TPosterPdfOptions& Options,
                    TStream& Out);

}  // namespace q

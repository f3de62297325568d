// The rendering stage of GIF: palettes, a frame's bitmap and mask, a frame painted onto a canvas
// and the image drawn or handed over as a bitmap, apart from the object tree that calls it.
#pragma once

#include <memory>

#include "platform/Types.h"

namespace q {

class TBitmap;
class TCanvas;
class TGraphic;
class TGIFImage;
class TGIFSubImage;

// The palette the image draws with: its composite's, the dither cube's, its global table's, or
// else its first frame's; a frame's likewise, falling back on its image's.
HPALETTE ImagePalette(TGIFImage& Image);
HPALETTE FramePalette(TGIFSubImage& Frame);
// The 8-bit picture of the frame, rendered on first use with its mask; nullptr for an empty frame.
TBitmap* RenderedBitmap(TGIFSubImage& Frame);
// Where the frame lands when the image's logical screen is mapped onto R.
TRect FrameDestination(const TGIFSubImage& Frame, const TRect& R);
// Paints the frame as part of its image, the logical screen mapped onto R (or tiled over R).
void DrawFrameInto(TGIFSubImage& Frame, TCanvas& Canvas, const TRect& R, bool Tile, bool Transparent);

// The image as Draw shows it, by its draw flags: one frame, the composite, or the animation.
void DrawImage(TGIFImage& Image, TCanvas& Canvas, const TRect& R);
// A bitmap receives the composite; any other graphic is left to TGraphic.
void AssignImageTo(const TGIFImage& Image, TGraphic& Dest);
// The first frame drawn on white, a band of rows at a time, and the image emptied; nullptr where
// Draw would not paint straight from the frame's indices.
std::unique_ptr<TBitmap> ReleaseImageBitmap(TGIFImage& Image);

}  // namespace q

// The import stage of GIF: frames built from bitmaps and other graphics, and images from other
// graphics, apart from the object tree so that reading a file never needs the reduction.
#pragma once

namespace q {

class TBitmap;
class TGraphic;
class TGIFImage;
class TGIFSubImage;

// Replaces the frame's pixels and local table by Source's: indexed pixels as they are, others
// reduced to a palette by the settings of the frame's image.
void ImportBitmap(TGIFSubImage& Frame, const TBitmap& Source);
// A bitmap as ImportBitmap takes it; any other graphic through a 24-bit copy of it.
void ImportGraphic(TGIFSubImage& Frame, const TGraphic& Source);
// Another GIF frame by frame with its settings; any other graphic as the image's one frame.
void ImportImage(TGIFImage& Image, const TGraphic& Source);

}  // namespace q

// The fitted preview: the working image brought once to the size of the image control, and the
// cut lines drawn over a copy of it at the preview's own scale, so a click never touches the picture.
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

namespace q {

class TBitmap;
struct TTileGrid;

// The picture at Width x Height: each preview pixel the mean of the picture pixels it covers
// when reduced (of 4 spread over its span in a direction reduced more than 4 times), the
// nearest picture pixel when enlarged (per direction).
QImage FitImage(const TBitmap& Picture, int Width, int Height);

// Where picture pixel Pixel of a side PictureSize long falls on a preview side PreviewSize long,
// rounded: the grid's lines and the poster's sheets are placed alike.
int PreviewPosition(int64_t Pixel, int PictureSize, int PreviewSize);

// Where the inner tile edges of a picture side fall on a preview side, scaled and rounded: tile I
// begins at I x Step picture pixels and ends TileSize later, so neighbours that share pixels or
// leave a gap have two edges between them, and one when they just meet.
std::vector<int> GridEdgePositions(int Count, int TileSize, int Step, int PictureSize, int PreviewSize);

// A copy of Fitted with the grid's tile edges: lines 2 pixels wide that invert the colours, the
// pixels where two lines cross showing the picture. Tiles of one pixel get no line, as they
// would be all line, and a 1 x 1 grid none at all. The strips no tile holds are hatched, the
// bands neighbours share shaded amber.
QImage DrawGridLines(const QImage& Fitted, const TTileGrid& Grid);

}  // namespace q

// The pictures of the tool bar's buttons, drawn in code.
#pragma once

#include <QIcon>
#include <QPixmap>

class QImage;

namespace q {

// Pure green (0, 255, 0) becomes transparent, as on the button faces.
QPixmap GlyphWithTransparentGreen(const QImage& Picture);
QPixmap OpenFolderGlyph();
QPixmap FloppyGlyph();
QPixmap GridGlyph();
// A glyph as a button's icon at every usual scaling (1x to 4x), each pixel of the map a square
// of whole screen pixels: pixel art stays sharp where a smoothed enlargement would blur it.
QIcon CrispIcon(const QPixmap& Glyph);

}  // namespace q

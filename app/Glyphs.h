// The pictures of the tool bar's buttons, drawn in code.
#pragma once

#include <QPixmap>

class QImage;

namespace q {

// Pure green (0, 255, 0) becomes transparent, as on the button faces.
QPixmap GlyphWithTransparentGreen(const QImage& Picture);
QPixmap OpenFolderGlyph();
QPixmap FloppyGlyph();

}  // namespace q

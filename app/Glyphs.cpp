// The pictures of the tool bar's flat buttons, an open folder, a floppy disk and a grid, drawn in
// code as 18 x 19 pixel maps on pure green, the colour that counts as transparent.
#include "app/Glyphs.h"

#include <QImage>

namespace q {

namespace {

// Turns maps of characters into button pictures. GlyphFromMap looks up each character's colour
// with KeyColour and paints an opaque image, then GlyphWithTransparentGreen clears the pixels left
// in the background green. CrispIcon wraps a finished glyph with enlarged copies for scaled
// screens.
constexpr int GlyphWidth = 18;
constexpr int GlyphHeight = 19;
// The colour the button pictures are drawn on; it never shows.
constexpr QRgb TransparentGreen = qRgb(0, 255, 0);

// GlyphFromMap reads 18 characters from each of the 19 rows without checking lengths, so a row
// must be kept at its full width when the drawing is edited.
const char* const FolderMap[GlyphHeight] = {
    "..................",
    "..................",
    "..................",
    "..kkkkk...........",
    ".kwwwwwk..........",
    ".kwoooookkkkkkk...",
    ".kwooooooooooook..",
    ".kwooooooooooook..",
    ".kwoooooooooooook.",
    ".kwooookkkkkkkkkkk",
    ".kwoookyyyyyyyyyyk",
    ".kwookyyyyyyyyyyk.",
    ".kwookyyyyyyyyyyk.",
    ".kwokyyyyyyyyyyk..",
    ".kwokyyyyyyyyyyk..",
    ".kwkyyyyyyyyyyk...",
    ".kkyyyyyyyyyyyk...",
    ".kkkkkkkkkkkkk....",
    "..................",
};

const char* const FloppyMap[GlyphHeight] = {
    "..................",
    ".kkkkkkkkkkkkkkkk.",
    ".knkwwwwwwwwwwknk.",
    ".knkwwwwwwwwwwknk.",
    ".knkwkkkkkkkkwknk.",
    ".knkwwwwwwwwwwknk.",
    ".knkwkkkkkkkkwknk.",
    ".knkwwwwwwwwwwknk.",
    ".knnkkkkkkkkkknnk.",
    ".knnnnnnnnnnnnnnk.",
    ".knnnnnnnnnnnnnnk.",
    ".knnnssssssssnnnk.",
    ".knnnsskkssssnnnk.",
    ".knnnsskkssssnnnk.",
    ".knnnsskkssssnnnk.",
    ".knnnssssssssnnnk.",
    ".kknnssssssssnnnk.",
    "..kkkkkkkkkkkkkkk.",
    "..................",
};

// A sheet cut in three by three with a ruler below: the grid's other settings.
const char* const GridMap[GlyphHeight] = {
    "..................",
    ".kkkkkkkkkkkkkkkk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kkkkkkkkkkkkkkkk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kkkkkkkkkkkkkkkk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kwwwwkwwwwkwwwwk.",
    ".kkkkkkkkkkkkkkkk.",
    "..................",
    ".yykyykyykyykyykyy",
    "..................",
};

QRgb KeyColour(char Key) {
    switch (Key) {
        case 'k': return qRgb(0, 0, 0);
        case 'w': return qRgb(255, 255, 255);
        case 'y': return qRgb(255, 255, 0);
        case 'o': return qRgb(128, 128, 0);
        case 'n': return qRgb(0, 0, 128);
        case 's': return qRgb(192, 192, 192);
        // The dot of the maps lands here, and so does a mistyped key, which shows up as a hole in
        // the picture.
        default: return TransparentGreen;
    }
}

QPixmap GlyphFromMap(const char* const Map[GlyphHeight]) {
    QImage Image(GlyphWidth, GlyphHeight, QImage::Format_RGB32);
    for (int Y = 0; Y < GlyphHeight; ++Y)
        for (int X = 0; X < GlyphWidth; ++X) Image.setPixel(X, Y, KeyColour(Map[Y][X]));
    return GlyphWithTransparentGreen(Image);
}

}  // namespace

QPixmap GlyphWithTransparentGreen(const QImage& Picture) {
    // This format gives the image an alpha channel and the 32-bit pixels that the QRgb cast below
    // relies on.
    QImage Result = Picture.convertToFormat(QImage::Format_ARGB32);
    for (int Y = 0; Y < Result.height(); ++Y) {
        auto* Line = reinterpret_cast<QRgb*>(Result.scanLine(Y));
        // Alpha is masked off before comparing, and the match is exact: (0, 255, 0) is cleared,
        // while (0, 254, 0) stays visible.
        for (int X = 0; X < Result.width(); ++X)
            if ((Line[X] & RGB_MASK) == (TransparentGreen & RGB_MASK)) Line[X] = qRgba(0, 255, 0, 0);
    }
    return QPixmap::fromImage(Result);
}

QIcon CrispIcon(const QPixmap& Glyph) {
    QIcon Icon(Glyph);
    for (int Scale = 2; Scale <= 4; ++Scale) {
        // FastTransformation repeats pixels without blending them, so no edge takes on a mixed
        // colour.
        QPixmap Larger = Glyph.scaled(Glyph.size() * Scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // The ratio keeps the logical size unchanged: at Scale 3 an 18 x 19 glyph has 54 x 57
        // pixels but still counts as 18 x 19.
        Larger.setDevicePixelRatio(Scale);
        Icon.addPixmap(Larger);
    }
    return Icon;
}

QPixmap OpenFolderGlyph() { return GlyphFromMap(FolderMap); }

QPixmap FloppyGlyph() { return GlyphFromMap(FloppyMap); }

QPixmap GridGlyph() { return GlyphFromMap(GridMap); }

}  // namespace q

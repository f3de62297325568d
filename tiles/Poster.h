// A poster's plan: a picture printed across sheets of paper, each sheet's share of the picture in
// pixels and where it lands on the sheet in millimetres, with every refusal before anything is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/PictureMetadata.h"
#include "platform/Text.h"
#include "platform/Types.h"
#include "tiles/Plan.h"

namespace q {

inline constexpr TText SPosterTooManySheets{
    N_("This poster would take %s sheets (%s across, %s down): at most %s are printed.")};
inline constexpr TText SPosterNoRoom{
    N_("A margin of %s mm and a glue strip of %s mm leave no picture on a sheet of %s × %s mm.")};
inline constexpr TText SPosterScale{
    N_("The picture would be printed at %s dpi: a poster is printed from %s to %s dpi.")};

// A sheet of paper, in millimetres, as named ("A4") or given ("200x300mm").
struct TPaper {
    std::string Name;
    double Width = 0;
    double Height = 0;
};

// "A4", "letter", "210x297mm", "8.5x11in" (case ignored): the paper, or nothing.
std::optional<TPaper> ParsePaper(const std::string& Text);
// The paper sizes known by name, for the help and the completion.
std::vector<std::string> PaperNames();
// "5mm", "1.5cm", "2in", "0": millimetres, or nothing; a length other than 0 needs its unit.
std::optional<double> ParseLength(const std::string& Text);

enum class TSheetOrientation { Auto, Portrait, Landscape };
// How the poster's size is given: the picture's pixels at a resolution, its width or height, or
// the sheets across and down it fills.
enum class TPosterSizing { Resolution, Width, Height, Pages };

struct TPosterOptions {
    static constexpr int MostSheets = 1000;
    static constexpr double LeastDpi = 10;
    static constexpr double MostDpi = 2400;
    static constexpr double DefaultDpi = 150;

    TPaper Paper{"A4", 210, 297};
    TSheetOrientation Orientation = TSheetOrientation::Auto;
    TPosterSizing Sizing = TPosterSizing::Resolution;
    double Dpi = 0;         // with Resolution: 0 takes the picture's own, else DefaultDpi
    double Length = 0;      // with Width or Height, in mm
    int Columns = 0;        // with Pages
    int Rows = 0;
    double Margin = 5;      // the printer's unprintable edge, mm
    double Glue = 10;       // the strip a sheet shares with its right and lower neighbours, mm
    bool Marks = true;
    bool Map = true;
};

// One sheet: its place, its neighbours and its share of the picture.
struct TPosterSheet {
    int Column = 0;
    int Row = 0;
    std::string Label;  // "A1": column letter, row number
    // The neighbours' labels, empty where there is none.
    std::string Left, Right, Above, Below;
    // The picture's whole pixels covering the sheet's part.
    TRect Pixels;
    // Where Pixels lands on the sheet, mm from its top left corner: it may begin before the
    // printable part and end after it, the drawing is clipped to it.
    double X = 0, Y = 0, Width = 0, Height = 0;
    // The part of the sheet the picture covers within the printable part, mm: what is kept when
    // the sheet is trimmed, its glue strips included.
    double KeepLeft = 0, KeepTop = 0, KeepRight = 0, KeepBottom = 0;
    // Whether the sheet carries a glue strip on its right side, on its bottom side.
    bool GlueRight = false, GlueBottom = false;
};

struct TPosterPlan {
    int PictureWidth = 0;
    int PictureHeight = 0;
    TPaper Paper;           // as named
    bool Landscape = false;
    double SheetWidth = 0;  // the paper as printed, mm
    double SheetHeight = 0;
    double Margin = 0;
    double Glue = 0;
    double Dpi = 0;         // the picture's pixels per inch on the poster
    double PosterWidth = 0; // the finished poster, mm
    double PosterHeight = 0;
    int Columns = 0;
    int Rows = 0;
    std::vector<TPosterSheet> Sheets;  // row by row

    int Count() const { return int(Sheets.size()); }
    double PrintableWidth() const { return SheetWidth - 2 * Margin; }
    double PrintableHeight() const { return SheetHeight - 2 * Margin; }
};

// "A", "B", … "Z", "AA", "AB"…: the letter of column Column (from 0).
std::string ColumnLetters(int Column);
// The picture's resolution in pixels per inch across, 0 when it has none.
double PictureDpi(const TResolution& Resolution);

// Lays the poster Options ask for over a picture of Width × Height whose own resolution is
// PictureDpi (0: none); raises ERefusal, naming the figures, for more than MostSheets sheets, a
// margin and glue leaving no picture on a sheet, or a scale out of LeastDpi…MostDpi.
TPosterPlan PlanPoster(const TPosterOptions& Options, int Width, int Height, double PictureDpi);

// A length in mm written to the tenth ("12.5"), without a trailing ".0".
std::string Millimetres(double Mm);

// The sheets' orientation in the user's words: "portrait" or "landscape".
std::string OrientationWords(const TPosterPlan& Plan);

// The poster's JSON description, keys in English as the tiles' manifest: the picture, the
// paper, the scale and every sheet (label, page of File, picture rectangle, place in mm to the
// tenth, neighbours); the sheets' pages follow the map's when there is one.
std::string PosterDescription(const TPosterPlan& Plan, const std::string& Picture, const std::string& File, bool Map);

// The poster's file: "<prefix>_poster.pdf" in the tiles' folder.
std::string PosterPath(const TExportOptions& Options);

}  // namespace q

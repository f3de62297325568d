// The poster's arithmetic: papers and lengths read from their names, the scale, the sheets across
// and down, and each sheet's pixels and place, all in millimetres with the picture's pixels at the scale.
#include "tiles/Poster.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace q {

namespace {

constexpr double MmPerInch = 25.4;
// A paper side and a length stay within what a printer or a wall takes, so that no figure
// overflows what follows.
constexpr double LeastPaperSide = 10, MostPaperSide = 5000, MostLength = 100000;
// Sheet counts and pixel edges are computed from sums of millimetres: a difference this small is
// rounding, not a sheet or a pixel more.
constexpr double Slack = 1e-6;

const TPaper KnownPapers[] = {
    {"A5", 148, 210},      {"A4", 210, 297},        {"A3", 297, 420},         {"A2", 420, 594},
    {"Letter", 215.9, 279.4}, {"Legal", 215.9, 355.6}, {"Tabloid", 279.4, 431.8},
};

std::string Lower(std::string S) {
    for (char& C : S) C = char(std::tolower(static_cast<unsigned char>(C)));
    return S;
}

// A positive decimal number without sign or exponent: "12", "8.5".
std::optional<double> Decimal(const std::string& S) {
    if (S.empty() || S.size() > 12 || S.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(S.begin(), S.end(), '.') > 1 || S.front() == '.' || S.back() == '.')
        return std::nullopt;
    double V = 0;
    const auto [End, Error] = std::from_chars(S.data(), S.data() + S.size(), V);
    if (Error != std::errc() || End != S.data() + S.size()) return std::nullopt;
    return V;
}

// Millimetres in one unit of Unit ("mm", "cm", "in"), 0 for an unknown unit.
double UnitLength(const std::string& Unit) {
    if (Unit == "mm") return 1;
    if (Unit == "cm") return 10;
    if (Unit == "in") return MmPerInch;
    return 0;
}

// The number of sheets of Step mm each after the first's Glue covering Length mm.
double SheetsFor(double Length, double Step, double Glue) {
    return std::max(1.0, std::ceil((Length - Glue) / Step - Slack));
}

struct TLayout {
    bool Landscape = false;
    double SheetWidth = 0, SheetHeight = 0;
    double Dpi = 0;
    double Columns = 0, Rows = 0;  // as counted, before they are known to fit an int
};

}  // namespace

std::optional<TPaper> ParsePaper(const std::string& Text) {
    const std::string Name = Lower(Text);
    for (const TPaper& P : KnownPapers)
        if (Lower(P.Name) == Name) return P;
    if (Name.size() < 3) return std::nullopt;
    const double Unit = UnitLength(Name.substr(Name.size() - 2));
    const size_t X = Name.find('x');
    if (Unit == 0 || X == std::string::npos) return std::nullopt;
    const std::optional<double> W = Decimal(Name.substr(0, X)), H = Decimal(Name.substr(X + 1, Name.size() - 2 - X - 1));
    if (!W || !H) return std::nullopt;
    TPaper P{Text, std::min(*W, *H) * Unit, std::max(*W, *H) * Unit};
    if (P.Width < LeastPaperSide || P.Height > MostPaperSide) return std::nullopt;
    return P;
}

std::vector<std::string> PaperNames() {
    std::vector<std::string> Names;
    for (const TPaper& P : KnownPapers) Names.push_back(P.Name);
    return Names;
}

std::optional<double> ParseLength(const std::string& Text) {
    const std::string S = Lower(Text);
    if (S == "0") return 0.0;
    if (S.size() < 3) return std::nullopt;
    const double Unit = UnitLength(S.substr(S.size() - 2));
    const std::optional<double> V = Decimal(S.substr(0, S.size() - 2));
    if (Unit == 0 || !V || *V * Unit > MostLength) return std::nullopt;
    return *V * Unit;
}

std::string ColumnLetters(int Column) {
    std::string Letters;
    for (int N = Column + 1; N > 0; N = (N - 1) / 26) Letters.insert(Letters.begin(), char('A' + (N - 1) % 26));
    return Letters;
}

double PictureDpi(const TResolution& R) {
    if (!R.Known()) return 0;
    switch (R.Unit) {
    case TResolutionUnit::PerInch:
        return R.X;
    case TResolutionUnit::PerCentimetre:
        return R.X * 2.54;
    case TResolutionUnit::PerMetre:
        return R.X * 0.0254;
    }
    return 0;
}

std::string OrientationWords(const TPosterPlan& Plan) { return Plan.Landscape ? Translate("landscape") : Translate("portrait"); }

std::string Millimetres(double Mm) {
    const long long Tenths = std::llround(Mm * 10);
    const long long Whole = std::llabs(Tenths);
    std::string Text = std::to_string(Whole / 10);
    if (Tenths < 0) Text.insert(Text.begin(), '-');
    if (Whole % 10 != 0) Text += '.' + std::to_string(Whole % 10);
    return Text;
}

std::string PosterPath(const TExportOptions& Options) {
    return Options.OutputFolder + (Options.CustomPrefix ? Options.PrefixText : PicturePrefix(Options.PictureFileName)) +
           "_poster.pdf";
}

TPosterPlan PlanPoster(const TPosterOptions& O, int Width, int Height, double OwnDpi) {
    // The paper's shorter side, either way it is turned.
    const double Printable = std::min(O.Paper.Width, O.Paper.Height) - 2 * O.Margin;
    if (Printable - O.Glue <= Slack)
        throw ERefusal(Format(SPosterNoRoom, {Millimetres(O.Margin), Millimetres(O.Glue), Millimetres(O.Paper.Width),
                                              Millimetres(O.Paper.Height)}));
    // The picture's own resolution only counts when a poster could be printed at it.
    if (OwnDpi < TPosterOptions::LeastDpi || OwnDpi > TPosterOptions::MostDpi) OwnDpi = 0;
    auto Lay = [&](bool Landscape) {
        TLayout L;
        L.Landscape = Landscape;
        L.SheetWidth = Landscape ? O.Paper.Height : O.Paper.Width;
        L.SheetHeight = Landscape ? O.Paper.Width : O.Paper.Height;
        const double StepX = L.SheetWidth - 2 * O.Margin - O.Glue, StepY = L.SheetHeight - 2 * O.Margin - O.Glue;
        switch (O.Sizing) {
        case TPosterSizing::Resolution:
            L.Dpi = O.Dpi > 0 ? O.Dpi : OwnDpi > 0 ? OwnDpi : TPosterOptions::DefaultDpi;
            break;
        case TPosterSizing::Width:
            L.Dpi = Width * MmPerInch / O.Length;
            break;
        case TPosterSizing::Height:
            L.Dpi = Height * MmPerInch / O.Length;
            break;
        case TPosterSizing::Pages: {
            // The largest poster the sheets hold: the first sheet's whole printable part, then a
            // step for each further one.
            const double Most = std::min((O.Columns * StepX + O.Glue) / Width, (O.Rows * StepY + O.Glue) / Height);
            L.Dpi = MmPerInch / Most;
            break;
        }
        }
        L.Columns = SheetsFor(Width * MmPerInch / L.Dpi, StepX, O.Glue);
        L.Rows = SheetsFor(Height * MmPerInch / L.Dpi, StepY, O.Glue);
        if (O.Sizing == TPosterSizing::Pages) {
            L.Columns = std::min(L.Columns, double(O.Columns));
            L.Rows = std::min(L.Rows, double(O.Rows));
        }
        return L;
    };
    TLayout L;
    if (O.Orientation != TSheetOrientation::Auto) {
        L = Lay(O.Orientation == TSheetOrientation::Landscape);
    } else {
        const TLayout Portrait = Lay(false), Landscape = Lay(true);
        // Sheets asked for: the larger poster (the lower resolution); a scale asked for: the fewer
        // sheets. Portrait when both are as good.
        const bool Better = O.Sizing == TPosterSizing::Pages
                                ? Landscape.Dpi < Portrait.Dpi * (1 - Slack)
                                : Landscape.Columns * Landscape.Rows < Portrait.Columns * Portrait.Rows;
        L = Better ? Landscape : Portrait;
    }
    auto Figure = [](double V) { return std::to_string(std::llround(V)); };
    if (!(L.Dpi >= TPosterOptions::LeastDpi - Slack && L.Dpi <= TPosterOptions::MostDpi + Slack))
        throw ERefusal(Format(SPosterScale, {Millimetres(L.Dpi), Figure(TPosterOptions::LeastDpi), Figure(TPosterOptions::MostDpi)}));
    if (L.Columns * L.Rows > TPosterOptions::MostSheets)
        throw ERefusal(Format(SPosterTooManySheets, {Figure(L.Columns * L.Rows), Figure(L.Columns), Figure(L.Rows),
                                                     std::to_string(TPosterOptions::MostSheets)}));

    TPosterPlan P;
    P.PictureWidth = Width;
    P.PictureHeight = Height;
    P.Paper = O.Paper;
    P.Landscape = L.Landscape;
    P.SheetWidth = L.SheetWidth;
    P.SheetHeight = L.SheetHeight;
    P.Margin = O.Margin;
    P.Glue = O.Glue;
    P.Dpi = L.Dpi;
    P.PosterWidth = Width * MmPerInch / L.Dpi;
    P.PosterHeight = Height * MmPerInch / L.Dpi;
    P.Columns = int(L.Columns);
    P.Rows = int(L.Rows);
    const double PixelsPerMm = L.Dpi / MmPerInch;
    const double StepX = P.PrintableWidth() - O.Glue, StepY = P.PrintableHeight() - O.Glue;
    // One side of a sheet: where its part begins and ends on the poster, the whole pixels that
    // cover it, and where the first of them lands on the sheet.
    struct TSpan {
        int First, End;
        double Start, Length;
        double Place;
    };
    auto Span = [&](int Index, double Step, double Printable, double Poster, int Pixels) {
        const double Start = Index * Step, Stop = std::min(Start + Printable, Poster);
        TSpan S;
        S.First = std::clamp(int(std::floor(Start * PixelsPerMm + Slack)), 0, Pixels - 1);
        S.End = std::clamp(int(std::ceil(Stop * PixelsPerMm - Slack)), S.First + 1, Pixels);
        S.Start = Start;
        S.Length = Stop - Start;
        S.Place = O.Margin + S.First / PixelsPerMm - Start;
        return S;
    };
    for (int Row = 0; Row < P.Rows; ++Row) {
        const TSpan Down = Span(Row, StepY, P.PrintableHeight(), P.PosterHeight, Height);
        for (int Column = 0; Column < P.Columns; ++Column) {
            const TSpan Across = Span(Column, StepX, P.PrintableWidth(), P.PosterWidth, Width);
            TPosterSheet S;
            S.Column = Column;
            S.Row = Row;
            auto Label = [](int C, int R) { return ColumnLetters(C) + std::to_string(R + 1); };
            S.Label = Label(Column, Row);
            if (Column > 0) S.Left = Label(Column - 1, Row);
            if (Column + 1 < P.Columns) S.Right = Label(Column + 1, Row);
            if (Row > 0) S.Above = Label(Column, Row - 1);
            if (Row + 1 < P.Rows) S.Below = Label(Column, Row + 1);
            S.Pixels = TRect{Across.First, Down.First, Across.End, Down.End};
            S.X = Across.Place;
            S.Y = Down.Place;
            S.Width = (Across.End - Across.First) / PixelsPerMm;
            S.Height = (Down.End - Down.First) / PixelsPerMm;
            S.KeepLeft = O.Margin;
            S.KeepTop = O.Margin;
            S.KeepRight = O.Margin + Across.Length;
            S.KeepBottom = O.Margin + Down.Length;
            S.GlueRight = O.Glue > 0 && Column + 1 < P.Columns;
            S.GlueBottom = O.Glue > 0 && Row + 1 < P.Rows;
            P.Sheets.push_back(std::move(S));
        }
    }
    return P;
}

std::string PosterDescription(const TPosterPlan& P, const std::string& Picture, const std::string& File, bool Map) {
    using TJson = nlohmann::ordered_json;
    // Millimetres to the tenth, as numbers.
    auto Mm = [](double V) { return std::round(V * 10) / 10; };
    TJson Sheets = TJson::array();
    for (int I = 0; I < P.Count(); ++I) {
        const TPosterSheet& S = P.Sheets[size_t(I)];
        TJson Neighbours = TJson::object();
        for (auto [Side, Label] : {std::pair{"left", &S.Left}, {"right", &S.Right}, {"above", &S.Above}, {"below", &S.Below}})
            if (!Label->empty()) Neighbours[Side] = *Label;
        Sheets.push_back({{"label", S.Label}, {"column", S.Column}, {"row", S.Row}, {"page", I + 1 + int(Map)},
                          {"x", S.Pixels.Left}, {"y", S.Pixels.Top}, {"width", S.Pixels.Width()}, {"height", S.Pixels.Height()},
                          {"left_mm", Mm(S.X)}, {"top_mm", Mm(S.Y)}, {"width_mm", Mm(S.Width)}, {"height_mm", Mm(S.Height)},
                          {"neighbours", std::move(Neighbours)}});
    }
    const TJson Poster = {
        {"picture", Picture},
        {"width", P.PictureWidth},
        {"height", P.PictureHeight},
        {"file", File},
        {"paper", P.Paper.Name},
        {"orientation", P.Landscape ? "landscape" : "portrait"},
        {"sheet_width_mm", Mm(P.SheetWidth)},
        {"sheet_height_mm", Mm(P.SheetHeight)},
        {"margin_mm", Mm(P.Margin)},
        {"glue_mm", Mm(P.Glue)},
        {"dpi", std::round(P.Dpi * 10) / 10},
        {"poster_width_mm", Mm(P.PosterWidth)},
        {"poster_height_mm", Mm(P.PosterHeight)},
        {"columns", P.Columns},
        {"rows", P.Rows},
        {"sheets", std::move(Sheets)},
    };
    return Poster.dump(2, ' ', false, TJson::error_handler_t::replace);
}

}  // namespace q

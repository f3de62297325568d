// The poster's plan: papers and lengths as written, the scale and orientation each way of sizing
// chooses, every refusal, and the sheets' pixels sharing exactly the glue strip.
#include <gtest/gtest.h>

#include <cmath>

#include "tiles/Poster.h"

using namespace q;

namespace {

TPosterOptions A4() { return TPosterOptions{}; }

TEST(PosterPlan, ReadsPapersAndLengths) {
    struct {
        const char* Text;
        double Width, Height;  // 0: refused
    } Papers[] = {{"A4", 210, 297},        {"a3", 297, 420},   {"LETTER", 215.9, 279.4}, {"tabloid", 279.4, 431.8},
                  {"300x200mm", 200, 300}, {"8.5x11in", 215.9, 279.4}, {"20x30cm", 200, 300},
                  {"A9", 0, 0},            {"210x297", 0, 0},  {"x297mm", 0, 0},         {"-210x297mm", 0, 0},
                  {"1x2mm", 0, 0},         {"1e3x2e3mm", 0, 0}, {"9000x9000mm", 0, 0}};
    for (const auto& P : Papers) {
        const std::optional<TPaper> Paper = ParsePaper(P.Text);
        EXPECT_EQ(bool(Paper), P.Width > 0) << P.Text;
        if (!Paper || P.Width == 0) continue;
        EXPECT_NEAR(Paper->Width, P.Width, 1e-9) << P.Text;
        EXPECT_NEAR(Paper->Height, P.Height, 1e-9) << P.Text;
    }
    struct {
        const char* Text;
        double Mm;  // < 0: refused
    } Lengths[] = {{"5mm", 5}, {"1.5cm", 15}, {"2in", 50.8}, {"120CM", 1200}, {"0", 0}, {"0mm", 0},
                   {"5", -1},  {"-5mm", -1},  {"5 mm", -1},  {"mm", -1},      {".5mm", -1}, {"5km", -1}, {"999999cm", -1}};
    for (const auto& L : Lengths) {
        const std::optional<double> Mm = ParseLength(L.Text);
        EXPECT_EQ(bool(Mm), L.Mm >= 0) << L.Text;
        if (Mm && L.Mm >= 0) {
            EXPECT_NEAR(*Mm, L.Mm, 1e-9) << L.Text;
        }
    }
}

TEST(PosterPlan, LabelsColumnsByLettersAndRowsByNumbers) {
    const std::pair<int, const char*> Letters[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
    for (auto [Column, Text] : Letters) EXPECT_EQ(ColumnLetters(Column), Text);
    TPosterOptions O = A4();
    O.Sizing = TPosterSizing::Pages;
    O.Columns = 3;
    O.Rows = 2;
    const TPosterPlan P = PlanPoster(O, 6000, 4000, 0);
    ASSERT_EQ(P.Count(), 6);
    const TPosterSheet& B1 = P.Sheets[1];
    EXPECT_EQ(B1.Label, "B1");
    EXPECT_EQ(B1.Left, "A1");
    EXPECT_EQ(B1.Right, "C1");
    EXPECT_EQ(B1.Above, "");
    EXPECT_EQ(B1.Below, "B2");
    EXPECT_EQ(P.Sheets[5].Label, "C2");
    EXPECT_FALSE(P.Sheets[5].GlueRight || P.Sheets[5].GlueBottom);
    EXPECT_TRUE(P.Sheets[0].GlueRight && P.Sheets[0].GlueBottom);
}

// How each way of sizing scales the picture and which way the sheets are turned.
TEST(PosterPlan, ScalesAndTurnsTheSheets) {
    struct TCase {
        const char* What;
        int Width, Height;
        double OwnDpi;
        TPosterSizing Sizing;
        double Value;  // dpi, or mm, or columns (rows in Rows)
        int Rows;
        TSheetOrientation Orientation;
        double Dpi;  // expected
        bool Landscape;
        int Columns, SheetRows;
    };
    const TCase Cases[] = {
        // Landscape A4 (277 × 190 mm steps) holds 3 × 2 sheets of 585 × 390 mm, portrait only 580 wide.
        {"3x2 A4", 6000, 4000, 0, TPosterSizing::Pages, 3, 2, TSheetOrientation::Auto, 6000 * 25.4 / 585, true, 3, 2},
        {"3x2 portrait", 6000, 4000, 0, TPosterSizing::Pages, 3, 2, TSheetOrientation::Portrait, 6000 * 25.4 / 580, false, 3, 2},
        // At 150 dpi, 1016 × 677.3 mm: 4 × 4 landscape sheets against 6 × 3 portrait.
        {"150 dpi", 6000, 4000, 0, TPosterSizing::Resolution, 0, 0, TSheetOrientation::Auto, 150, true, 4, 4},
        {"150 dpi portrait", 6000, 4000, 0, TPosterSizing::Resolution, 0, 0, TSheetOrientation::Portrait, 150, false, 6, 3},
        {"150 dpi standing", 4000, 6000, 0, TPosterSizing::Resolution, 0, 0, TSheetOrientation::Auto, 150, false, 4, 4},
        {"own 300 dpi", 6000, 4000, 300, TPosterSizing::Resolution, 0, 0, TSheetOrientation::Auto, 300, true, 2, 2},
        // 1524 × 1016 mm: 8 × 4 portrait sheets against 6 × 6 landscape ones.
        {"asked over own", 6000, 4000, 300, TPosterSizing::Resolution, 100, 0, TSheetOrientation::Auto, 100, false, 8, 4},
        {"own out of range", 6000, 4000, 1, TPosterSizing::Resolution, 0, 0, TSheetOrientation::Auto, 150, true, 4, 4},
        // 1200 × 800 mm: 7 × 3 portrait sheets against 5 × 5 landscape ones.
        {"120 cm wide", 6000, 4000, 0, TPosterSizing::Width, 1200, 0, TSheetOrientation::Auto, 127, false, 7, 3},
        {"80 cm high", 6000, 4000, 0, TPosterSizing::Height, 800, 0, TSheetOrientation::Auto, 127, false, 7, 3},
        // A picture that fills one sheet, or the sheets asked for half empty: no more sheets than
        // it needs.
        {"1 sheet", 1000, 1000, 0, TPosterSizing::Resolution, 300, 0, TSheetOrientation::Auto, 300, false, 1, 1},
        {"pages fewer", 1000, 100, 0, TPosterSizing::Pages, 2, 5, TSheetOrientation::Auto, 1000 * 25.4 / 564, true, 2, 1},
    };
    for (const TCase& C : Cases) {
        TPosterOptions O = A4();
        O.Sizing = C.Sizing;
        O.Orientation = C.Orientation;
        if (C.Sizing == TPosterSizing::Resolution) O.Dpi = C.Value;
        if (C.Sizing == TPosterSizing::Width || C.Sizing == TPosterSizing::Height) O.Length = C.Value;
        if (C.Sizing == TPosterSizing::Pages) O.Columns = int(C.Value), O.Rows = C.Rows;
        const TPosterPlan P = PlanPoster(O, C.Width, C.Height, C.OwnDpi);
        EXPECT_NEAR(P.Dpi, C.Dpi, 1e-6) << C.What;
        EXPECT_EQ(P.Landscape, C.Landscape) << C.What;
        EXPECT_EQ(P.Columns, C.Columns) << C.What;
        EXPECT_EQ(P.Rows, C.SheetRows) << C.What;
        EXPECT_EQ(P.Count(), C.Columns * C.SheetRows) << C.What;
        EXPECT_NEAR(P.PosterWidth, C.Width * 25.4 / C.Dpi, 1e-6) << C.What;
        EXPECT_DOUBLE_EQ(P.SheetWidth, C.Landscape ? 297 : 210) << C.What;
    }
}

TEST(PosterPlan, RefusesNamingTheFigures) {
    struct TCase {
        const char* What;
        TPosterOptions Options;
        const char* Message;
    };
    TPosterOptions TenDpi = A4(), Sharp = A4(), Blurred = A4(), NoRoom = A4(), Narrow = A4(), Wide = A4();
    TenDpi.Dpi = 10;
    Sharp.Dpi = 2401;
    Blurred.Sizing = TPosterSizing::Width;
    Blurred.Length = 20000;
    NoRoom.Margin = 100;
    NoRoom.Glue = 10;
    Narrow.Margin = 0;
    Narrow.Glue = 210;
    // A paper given wider than high: its shorter side is the one that runs out.
    Wide.Paper = {"300x200mm", 300, 200};
    Wide.Margin = 95;
    const TCase Cases[] = {
        // 15.24 × 10.16 m: 55 × 54 landscape sheets, fewer than 81 × 37 portrait ones.
        {"10 dpi", TenDpi, "Cette affiche prendrait 2970 feuilles (55 en largeur, 54 en hauteur) : au plus 1000 sont imprimées."},
        {"2401 dpi", Sharp, "L'image serait imprimée à 2401 ppp : une affiche s'imprime de 10 à 2400 ppp."},
        {"7.62 dpi", Blurred, "L'image serait imprimée à 7.6 ppp : une affiche s'imprime de 10 à 2400 ppp."},
        {"margin", NoRoom, "Une marge de 100 mm et une bande de collage de 10 mm ne laissent aucune image sur une feuille de 210 × 297 mm."},
        {"glue", Narrow, "Une marge de 0 mm et une bande de collage de 210 mm ne laissent aucune image sur une feuille de 210 × 297 mm."},
        {"wide paper", Wide, "Une marge de 95 mm et une bande de collage de 10 mm ne laissent aucune image sur une feuille de 300 × 200 mm."},
    };
    for (const TCase& C : Cases) {
        try {
            PlanPoster(C.Options, 6000, 4000, 0);
            ADD_FAILURE() << C.What << " was not refused";
        } catch (const ERefusal& Refusal) {
            EXPECT_EQ(Refusal.Message(), C.Message) << C.What;
        }
    }
}

// The glue arithmetic: each sheet's pixels begin where its printable part begins on the poster
// (the first pixel up to one pixel before it), neighbours share the glue strip's pixels, and the
// sheets together cover every pixel.
TEST(PosterPlan, NeighboursShareTheGlueStrip) {
    for (double Glue : {0.0, 10.0, 8.5}) {
        for (double Margin : {0.0, 5.0}) {
            TPosterOptions O = A4();
            O.Sizing = TPosterSizing::Pages;
            O.Columns = 3;
            O.Rows = 2;
            O.Glue = Glue;
            O.Margin = Margin;
            const int Width = 6000, Height = 4000;
            const TPosterPlan P = PlanPoster(O, Width, Height, 0);
            const double PerMm = P.Dpi / 25.4;
            const double StepX = P.PrintableWidth() - Glue, StepY = P.PrintableHeight() - Glue;
            for (const TPosterSheet& S : P.Sheets) {
                SCOPED_TRACE(S.Label + " glue " + std::to_string(Glue) + " margin " + std::to_string(Margin));
                // Where the first pixel lands against where the sheet's part begins.
                EXPECT_LE(S.X, Margin + 1e-9);
                EXPECT_GT(S.X, Margin - 1 / PerMm);
                EXPECT_NEAR(S.X - Margin, S.Pixels.Left / PerMm - S.Column * StepX, 1e-9);
                EXPECT_NEAR(S.Y - Margin, S.Pixels.Top / PerMm - S.Row * StepY, 1e-9);
                EXPECT_NEAR(S.Width, S.Pixels.Width() / PerMm, 1e-9);
                // The pixels cover the part kept, and no more than a pixel past it.
                EXPECT_GE(S.X + S.Width, S.KeepRight - 1e-9);
                EXPECT_LT(S.X + S.Width, S.KeepRight + 1 / PerMm);
                EXPECT_LE(S.KeepRight, P.SheetWidth - Margin + 1e-9);
                if (S.Column + 1 < P.Columns) {
                    const TPosterSheet& Right = P.Sheets[size_t(S.Row * P.Columns + S.Column + 1)];
                    EXPECT_NEAR(S.Pixels.Right - Right.Pixels.Left, Glue * PerMm, 2.0);
                    EXPECT_EQ(Right.Pixels.Top, S.Pixels.Top);
                } else {
                    EXPECT_EQ(S.Pixels.Right, Width);
                }
                if (S.Row + 1 < P.Rows) {
                    const TPosterSheet& Below = P.Sheets[size_t((S.Row + 1) * P.Columns + S.Column)];
                    EXPECT_NEAR(S.Pixels.Bottom - Below.Pixels.Top, Glue * PerMm, 2.0);
                } else {
                    EXPECT_EQ(S.Pixels.Bottom, Height);
                }
                if (S.Column == 0) {
                    EXPECT_EQ(S.Pixels.Left, 0);
                }
                if (S.Row == 0) {
                    EXPECT_EQ(S.Pixels.Top, 0);
                }
            }
        }
    }
}

TEST(PosterPlan, WritesMillimetresToTheTenth) {
    EXPECT_EQ(Millimetres(5), "5");
    EXPECT_EQ(Millimetres(12.345), "12.3");
    EXPECT_EQ(Millimetres(12.96), "13");
    EXPECT_EQ(Millimetres(-0.44), "-0.4");
    EXPECT_EQ(Millimetres(215.9), "215.9");
}

}  // namespace

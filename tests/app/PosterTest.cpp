// The poster's pieces of the window: the sheets drawn over the preview, outlined where their
// pixels say, the glue tinted, the labels only on shares that hold them.
#include <set>

#include "app/PosterSheets.h"
#include "tests/app/WindowTest.h"
#include "tiles/Poster.h"

namespace q::test {

namespace {

// A light pattern, so that no pixel of it is as dark as a label's text.
QImage LightPicture(int W, int H) {
    QImage Image(W, H, QImage::Format_RGB32);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) Image.setPixel(X, Y, qRgb(150 + X % 100, 150 + Y % 100, 120));
    return Image;
}

TPosterPlan Plan(int Across, int Down, double Glue, int Width, int Height) {
    TPosterOptions O;
    O.Sizing = TPosterSizing::Pages;
    O.Columns = Across;
    O.Rows = Down;
    O.Glue = Glue;
    O.Orientation = TSheetOrientation::Portrait;
    return PlanPoster(O, Width, Height, 0);
}

int Scaled(int Pixel, int PictureSize, int PreviewSize) {
    return int((2 * int64_t(Pixel) * PreviewSize + PictureSize) / (2 * int64_t(PictureSize)));
}

// Preview positions on one side: those the 2-pixel lines at the shares' inner edges cover, and
// those of the strips neighbours share. First(I) is the I-th sheet along the side.
struct TSideMarks {
    std::set<int> Line, Glue;
};
template <class TFirst>
TSideMarks Marks(int Count, TFirst First, bool Across, int PictureSize, int PreviewSize) {
    TSideMarks M;
    for (int I = 0; I + 1 < Count; ++I) {
        const TRect &Share = First(I), &Next = First(I + 1);
        const int End = Scaled(Across ? Share.Right : Share.Bottom, PictureSize, PreviewSize);
        const int Start = Scaled(Across ? Next.Left : Next.Top, PictureSize, PreviewSize);
        for (int P : {End - 1, End, Start - 1, Start}) M.Line.insert(P);
        for (int P = Start; P < End; ++P) M.Glue.insert(P);
    }
    return M;
}

}  // namespace

class TPosterTest : public QObject {
    Q_OBJECT

private slots:
    void SheetsOutlinedWhereTheirPixelsSay() {
        // A 600 x 400 picture shown at 300 x 200, on 3 x 2 sheets that share 10 mm strips.
        const QImage Fitted = LightPicture(300, 200);
        const TPosterPlan P = Plan(3, 2, 10, 600, 400);
        QCOMPARE(P.Count(), 6);
        const QImage Shown = DrawPosterSheets(Fitted, P);
        QCOMPARE(Shown.size(), Fitted.size());
        QCOMPARE(Shown.format(), QImage::Format_RGB32);
        const TSideMarks Across =
            Marks(P.Columns, [&](int I) { return P.Sheets[size_t(I)].Pixels; }, true, 600, 300);
        const TSideMarks Down =
            Marks(P.Rows, [&](int I) { return P.Sheets[size_t(I * P.Columns)].Pixels; }, false, 400, 200);
        QVERIFY(!Across.Glue.empty() && !Down.Glue.empty());
        // Along the top row and the left column, away from the other side's marks and labels.
        auto Check = [&](const TSideMarks& Side, int Size, auto At) {
            for (int I = 0; I < Size; ++I) {
                const QRgb Was = At(Fitted, I), Is = At(Shown, I);
                const bool Line = Side.Line.count(I) > 0, Glue = Side.Glue.count(I) > 0;
                if (Line && !Glue)
                    QCOMPARE(Is, Was ^ 0x00FFFFFFu);
                else if (Glue && !Line)
                    QVERIFY2(qBlue(Is) > qBlue(Was) && qRed(Is) < qRed(Was), qPrintable(QString::number(I)));
                else if (!Line)
                    QCOMPARE(Is, Was);
            }
        };
        Check(Across, 300, [](const QImage& I, int X) { return I.pixel(X, 3); });
        Check(Down, 200, [](const QImage& I, int Y) { return I.pixel(3, Y); });
        // A label's dark text at the centre of every share.
        for (const TPosterSheet& S : P.Sheets) {
            const int Cx = (S.Pixels.Left + S.Pixels.Right) / 4, Cy = (S.Pixels.Top + S.Pixels.Bottom) / 4;
            bool Text = false;
            for (int Y = Cy - 8; Y <= Cy + 8; ++Y)
                for (int X = Cx - 8; X <= Cx + 8; ++X) Text |= qGray(Shown.pixel(X, Y)) < 80;
            QVERIFY2(Text, S.Label.c_str());
        }
        // A preview of a screen of twice the density keeps its ratio.
        QImage Dense = Fitted;
        Dense.setDevicePixelRatio(2);
        const QImage DenseShown = DrawPosterSheets(Dense, P);
        QCOMPARE(DenseShown.devicePixelRatio(), 2.0);
        QCOMPARE(DenseShown.size(), Fitted.size());
    }

    void TinySharesGetLinesButNoLabel() {
        // 10 x 10 sheets without glue over a 60 x 40 preview: shares of about 6 pixels.
        const QImage Fitted = LightPicture(60, 40);
        const TPosterPlan P = Plan(10, 10, 0, 6000, 4000);
        const QImage Shown = DrawPosterSheets(Fitted, P);
        const TSideMarks Across =
            Marks(P.Columns, [&](int I) { return P.Sheets[size_t(I)].Pixels; }, true, 6000, 60);
        const TSideMarks Down =
            Marks(P.Rows, [&](int I) { return P.Sheets[size_t(I * P.Columns)].Pixels; }, false, 4000, 40);
        QVERIFY(Across.Line.size() >= size_t(2 * (P.Columns - 1)));
        for (int Y = 0; Y < 40; ++Y)
            for (int X = 0; X < 60; ++X) {
                const bool Inverted = Across.Line.count(X) != Down.Line.count(Y);
                QCOMPARE(Shown.pixel(X, Y), Inverted ? Fitted.pixel(X, Y) ^ 0x00FFFFFFu : Fitted.pixel(X, Y));
            }
    }
};

Q_REGISTER_WINDOW_TEST(TPosterTest)

}  // namespace q::test

#include "PosterTest.moc"

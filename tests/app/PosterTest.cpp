// The poster's pieces of the window: the sheets drawn over the preview where their pixels say, and
// the strip of controls whose options follow them and come back from the settings.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <set>

#include "app/PosterPart.h"
#include "app/PosterSheets.h"
#include "tests/app/WindowTest.h"
#include "tiles/Poster.h"

namespace q::test {

namespace {

// A light pattern, so that no pixel of it is as dark as a label's text.
QImage LightPicture(int W, int H) {
    QImage Image(W, H, QImage::Format_RGB32);
    // Red and green run from 150 to 249 and blue stays at 120, so the darkest pixel has a qGray of
    // 145, far above the 80 under which the label check counts a pixel as text.
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) Image.setPixel(X, Y, qRgb(150 + X % 100, 150 + Y % 100, 120));
    return Image;
}

TPosterPlan Plan(int Across, int Down, double Glue, int Width, int Height) {
    // Sizing by pages makes Columns and Rows decide the sheets; the options not set here, paper
    // and margin among them, keep their defaults.
    TPosterOptions O;
    O.Sizing = TPosterSizing::Pages;
    O.Columns = Across;
    O.Rows = Down;
    O.Glue = Glue;
    O.Orientation = TSheetOrientation::Portrait;
    return PlanPoster(O, Width, Height, 0);
}

int Scaled(int Pixel, int PictureSize, int PreviewSize) {
    // Rounds to the nearest preview pixel, halves upwards, in integers: pixel 205 of 600 shown on
    // 300 is 102.5 and gives 123600 / 1200 = 103. The 64-bit product keeps large pictures from
    // overflowing.
    return int((2 * int64_t(Pixel) * PreviewSize + PictureSize) / (2 * int64_t(PictureSize)));
}

// Preview positions on one side: those the 2-pixel lines at the shares' inner edges cover, and
// those of the strips neighbours share. First(I) is the I-th sheet along the side.
struct TSideMarks {
    // The sets may overlap, since a line's inner pixel lies on the glue strip; sets also merge the
    // repeated positions of two edges that meet.
    std::set<int> Line, Glue;
};
template <class TFirst>
TSideMarks Marks(int Count, TFirst First, bool Across, int PictureSize, int PreviewSize) {
    TSideMarks M;
    // Only boundaries between two neighbours count, so the outer edges of the poster get no mark
    // and a single sheet gives empty sets.
    for (int I = 0; I + 1 < Count; ++I) {
        // First may return a rectangle by value; binding it to a const reference keeps the
        // temporary alive through this pass.
        const TRect &Share = First(I), &Next = First(I + 1);
        // End is where this share stops, exclusive, and Start is where the next one begins, before
        // End when they share glue. With End 105 and Start 95, the lines cover 94, 95, 104 and 105
        // and the glue covers 95 to 104; without glue the two meet and the strip is empty.
        const int End = Scaled(Across ? Share.Right : Share.Bottom, PictureSize, PreviewSize);
        const int Start = Scaled(Across ? Next.Left : Next.Top, PictureSize, PreviewSize);
        for (int P : {End - 1, End, Start - 1, Start}) M.Line.insert(P);
        for (int P = Start; P < End; ++P) M.Glue.insert(P);
    }
    return M;
}

}  // namespace

// The drawing tests work out from the plan which preview positions must change, then compare the
// drawn image with the untouched one pixel by pixel. The others drive the controls of TPosterPart
// and read the result back through Options() and the Changed signal.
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
                // A line alone inverts the colour exactly and glue alone is only required to turn
                // bluer and less red, while a pixel under neither is unchanged. Where both fall on
                // one pixel the result depends on how they combine, so it is not checked.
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
            // The sum of two edges over 2 is the centre in picture pixels, and the preview is half
            // that size, hence 4: a share from 0 to 200 has its centre at preview pixel 50.
            const int Cx = (S.Pixels.Left + S.Pixels.Right) / 4, Cy = (S.Pixels.Top + S.Pixels.Bottom) / 4;
            bool Text = false;
            for (int Y = Cy - 8; Y <= Cy + 8; ++Y)
                for (int X = Cx - 8; X <= Cx + 8; ++X) Text |= qGray(Shown.pixel(X, Y)) < 80;
            QVERIFY2(Text, S.Label.c_str());
        }
        // A preview of a screen of twice the density keeps its ratio.
        QImage Dense = Fitted;
        // The ratio is only a tag on the image: its pixels stay 300 x 200, so the drawn copy must
        // keep both the ratio and that size.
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
        // Nine inner boundaries of two pixels each make at least 18 positions; this keeps the
        // comparison below from passing on an empty set of lines.
        QVERIFY(Across.Line.size() >= size_t(2 * (P.Columns - 1)));
        for (int Y = 0; Y < 40; ++Y)
            for (int X = 0; X < 60; ++X) {
                // Where a vertical and a horizontal line cross, the pixel is inverted twice and
                // returns to its own colour, so exactly one of the two must cover it.
                const bool Inverted = Across.Line.count(X) != Down.Line.count(Y);
                // Every pixel of the preview is compared, so a label drawn anywhere would fail
                // here.
                QCOMPARE(Shown.pixel(X, Y), Inverted ? Fitted.pixel(X, Y) ^ 0x00FFFFFFu : Fitted.pixel(X, Y));
            }
    }

    void OptionsFollowTheControls() {
        TPosterPart Part;
        QSignalSpy Changed(&Part, &TPosterPart::Changed);
        const TPosterOptions Defaults = Part.Options();
        QCOMPARE(QString::fromStdString(Defaults.Paper.Name), QStringLiteral("A4"));
        QCOMPARE(Defaults.Sizing, TPosterSizing::Pages);
        Part.Paper->setCurrentText(QStringLiteral("A3"));
        Part.Orientation->setCurrentIndex(2);
        Part.Across->setValue(4);
        Part.Down->setValue(3);
        Part.Margin->setValue(3.5);
        Part.Glue->setValue(0);
        Part.Marks->setChecked(false);
        Part.Map->setChecked(false);
        // One signal for each of the eight controls set above. Qt's widgets signal only a real
        // change, so each value must differ from its default for the count to hold.
        QCOMPARE(Changed.count(), 8);
        TPosterOptions O = Part.Options();
        // The paper keeps its upright measures, 297 x 420, even in landscape; the turn is carried
        // by Orientation alone.
        QCOMPARE(O.Paper.Width, 297.0);
        QCOMPARE(O.Paper.Height, 420.0);
        QCOMPARE(O.Orientation, TSheetOrientation::Landscape);
        QCOMPARE(O.Sizing, TPosterSizing::Pages);
        QCOMPARE(O.Columns, 4);
        QCOMPARE(O.Rows, 3);
        QCOMPARE(O.Margin, 3.5);
        QCOMPARE(O.Glue, 0.0);
        QVERIFY(!O.Marks && !O.Map);
        // By width: the centimetres become the millimetres the plan takes.
        Part.Sizing->setCurrentIndex(1);
        Part.Width->setValue(120);
        // The eight before, plus the sizing and the width.
        QCOMPARE(Changed.count(), 10);
        O = Part.Options();
        QCOMPARE(O.Sizing, TPosterSizing::Width);
        QCOMPARE(O.Length, 1200.0);
        // Every control says what it does, and the strip fits a narrow window on two lines.
        for (QWidget* W : std::initializer_list<QWidget*>{Part.Paper, Part.Orientation, Part.Sizing, Part.Across, Part.Down,
                                                          Part.Width, Part.Margin, Part.Glue, Part.Marks, Part.Map})
            QVERIFY(!W->toolTip().isEmpty());
        QVERIFY2(Part.minimumSizeHint().width() <= 420, qPrintable(QString::number(Part.minimumSizeHint().width())));
        QVERIFY2(Part.sizeHint().height() <= 70, qPrintable(QString::number(Part.sizeHint().height())));
    }

    void ChoicesComeBackFromTheSettings() {
        QTemporaryDir Folder;
        // A file of its own in a temporary folder keeps this test apart from the settings the
        // window uses.
        QSettings Settings(Folder.filePath(QStringLiteral("poster.ini")), QSettings::IniFormat);
        TPosterPart Saved;
        Saved.Paper->setCurrentText(QStringLiteral("Letter"));
        Saved.Orientation->setCurrentIndex(1);
        Saved.Sizing->setCurrentIndex(1);
        Saved.Width->setValue(87);
        Saved.Across->setValue(5);
        Saved.Margin->setValue(0);
        Saved.Glue->setValue(12.5);
        Saved.Map->setChecked(false);
        Saved.SaveChoices(Settings);
        TPosterPart Restored;
        QSignalSpy Changed(&Restored, &TPosterPart::Changed);
        Restored.RestoreChoices(Settings);
        // Restoring announces itself once for the whole set, however many controls it moves.
        QCOMPARE(Changed.count(), 1);
        const TPosterOptions A = Saved.Options(), B = Restored.Options();
        QCOMPARE(B.Paper.Name, A.Paper.Name);
        QCOMPARE(B.Orientation, A.Orientation);
        QCOMPARE(B.Sizing, A.Sizing);
        QCOMPARE(B.Length, A.Length);
        // Read from the control, as the sizing in force is by width: the number of columns must be
        // kept even while it does not decide the size.
        QCOMPARE(Restored.Across->value(), 5);
        QCOMPARE(B.Margin, A.Margin);
        QCOMPARE(B.Glue, A.Glue);
        QCOMPARE(B.Marks, A.Marks);
        QCOMPARE(B.Map, A.Map);

        // Values out of place leave the defaults.
        QSettings Odd(Folder.filePath(QStringLiteral("odd.ini")), QSettings::IniFormat);
        // One bad value for each key: unknown names, a zero, a fraction where a whole number is
        // due, a negative, a number too large and a word in place of a number. The first pair is
        // spelled out to give the list its type.
        for (auto [Key, Value] : {std::pair{"Poster/Paper", QVariant(QStringLiteral("A9"))},
                                  {"Poster/Orientation", QVariant(QStringLiteral("sideways"))},
                                  {"Poster/Sizing", QVariant(QStringLiteral("height"))},
                                  {"Poster/Across", QVariant(0)},
                                  {"Poster/Down", QVariant(QStringLiteral("2.5"))},
                                  {"Poster/WidthCm", QVariant(-5)},
                                  {"Poster/MarginMm", QVariant(500)},
                                  {"Poster/GlueMm", QVariant(QStringLiteral("wide"))}})
            Odd.setValue(QLatin1String(Key), Value);
        // Fresh is never restored and supplies the defaults to compare with, so the test holds no
        // copy of them.
        TPosterPart Fresh, Kept;
        QSignalSpy Unchanged(&Kept, &TPosterPart::Changed);
        Kept.RestoreChoices(Odd);
        // Nothing was accepted, so nothing changed and no signal is due.
        QCOMPARE(Unchanged.count(), 0);
        const TPosterOptions D = Fresh.Options(), K = Kept.Options();
        QCOMPARE(K.Paper.Name, D.Paper.Name);
        QCOMPARE(K.Orientation, D.Orientation);
        QCOMPARE(K.Sizing, D.Sizing);
        QCOMPARE(K.Columns, D.Columns);
        QCOMPARE(K.Rows, D.Rows);
        // Compared on the controls, since the default sizing is by pages and the width is not in
        // force.
        QCOMPARE(Kept.Width->value(), Fresh.Width->value());
        QCOMPARE(K.Margin, D.Margin);
        QCOMPARE(K.Glue, D.Glue);
    }
};

Q_REGISTER_WINDOW_TEST(TPosterTest)

}  // namespace q::test

#include "PosterTest.moc"

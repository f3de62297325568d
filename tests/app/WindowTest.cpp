// Shared pieces of the window's tests.
#include "tests/app/WindowTest.h"

#include <QTimer>
#include <QToolButton>

#include "app/Depart.h"
#include "app/ImageView.h"
#include "app/Partage.h"
#include "platform/Bitmap.h"

namespace q::test {

// Paints a repeatable pattern, finds where the shown preview inverts the fitted one, and answers
// the modal dialog a save opens. Pattern channels wrap at 256: red is 255 at X = 36 and 6 at X =
// 37. Inverted positions come out ascending, the order Lines relies on.
TColor PatternColour(int X, int Y) { return RGB(uint8_t(X * 7 + 3), uint8_t(Y * 13 + 5), uint8_t(X * 3 + Y * 5 + 40)); }

QString WritePatternPicture(const QString& Folder, const QString& Name, int W, int H) {
    TBitmap Bitmap(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) Bitmap.SetPixel(X, Y, PatternColour(X, Y));
    const QString Path = Folder + QLatin1Char('/') + Name;
    Bitmap.SaveToFile(Path.toStdString());
    return Path;
}

QList<int> InvertedColumns(const TDepart& Depart, int Y) {
    QList<int> Result;
    const QImage& Shown = Depart.IM->Picture();
    // With equal alpha only colour bits survive the XOR: 0xFF102030 against 0xFFEFDFCF gives
    // 0x00FFFFFF, an exact inversion.
    for (int X = 0; X < Shown.width(); ++X)
        if ((Shown.pixel(X, Y) ^ Depart.Fitted.pixel(X, Y)) == 0xFFFFFFu) Result << X;
    return Result;
}

QList<int> InvertedRows(const TDepart& Depart, int X) {
    QList<int> Result;
    const QImage& Shown = Depart.IM->Picture();
    for (int Y = 0; Y < Shown.height(); ++Y)
        if ((Shown.pixel(X, Y) ^ Depart.Fitted.pixel(X, Y)) == 0xFFFFFFu) Result << Y;
    return Result;
}

// {3, 4, 5, 9} gives 2, since only 3 and 9 start a run; an empty list gives 0.
int Lines(const QList<int>& Positions) {
    int Count = 0;
    for (int I = 0; I < Positions.size(); ++I)
        if (I == 0 || Positions[I] != Positions[I - 1] + 1) ++Count;
    return Count;
}

bool ClickSave(TDepart& Depart, const std::function<void(Tpartage&)>& Answer, bool WaitForExport) {
    return SaveBy(Depart, [&] { Depart.SpeedButton2->click(); }, Answer, WaitForExport);
}

bool SaveBy(TDepart& Depart, const std::function<void()>& Press, const std::function<void(Tpartage&)>& Answer,
            bool WaitForExport) {
    bool Shown = false;
    QTimer Waiter;
    Waiter.setSingleShot(true);
    QObject::connect(&Waiter, &QTimer::timeout, [&] {
        Tpartage& Dialog = *Depart.partage;
        Shown = Dialog.isVisible();
        if (!Shown) return;
        Answer(Dialog);
        if (Dialog.isVisible()) Dialog.reject();
    });
    // Started before Press, which blocks while the modal dialog is up; the dialog's own event loop
    // then fires the timer.
    Waiter.start(0);
    Press();
    // Running out of the 120 seconds only warns; the result still tells just whether the dialog
    // was visible.
    if (WaitForExport && !QTest::qWaitFor([&] { return !Depart.Exporting(); }, 120000)) qWarning("export still running");
    return Shown;
}

}  // namespace q::test

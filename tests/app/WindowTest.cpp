// Shared pieces of the window's tests.
#include "tests/app/WindowTest.h"

#include <QTimer>
#include <QToolButton>

#include "app/Depart.h"
#include "app/Partage.h"
#include "platform/Bitmap.h"

namespace q::test {

TColor PatternColour(int X, int Y) { return RGB(uint8_t(X * 7 + 3), uint8_t(Y * 13 + 5), uint8_t(X * 3 + Y * 5 + 40)); }

QString WritePatternPicture(const QString& Folder, const QString& Name, int W, int H) {
    TBitmap Bitmap(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) Bitmap.SetPixel(X, Y, PatternColour(X, Y));
    const QString Path = Folder + QLatin1Char('/') + Name;
    Bitmap.SaveToFile(Path.toStdString());
    return Path;
}

bool ClickSave(TDepart& Depart, const std::function<void(Tpartage&)>& Answer, bool WaitForExport) {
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
    Waiter.start(0);
    Depart.SpeedButton2->click();
    if (WaitForExport && !QTest::qWaitFor([&] { return !Depart.Exporting(); }, 120000)) qWarning("export still running");
    return Shown;
}

}  // namespace q::test

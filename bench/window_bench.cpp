// Times the window against the command line's road on the same pictures, on Qt's offscreen
// platform: a counter click on a 1 and a 24 megapixel picture, a load up to the first fitted
// preview, and a 10 x 10 export. Ends with one line of ratios.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/Application.h"
#include "app/Depart.h"
#include "app/ImageView.h"
#include "app/Messages.h"
#include "app/Partage.h"
#include "app/UpDown.h"
#include "jpeg/Jpeg.h"
#include "platform/Bitmap.h"
#include "tiles/Export.h"
#include "tiles/WorkingImage.h"

using namespace q;

namespace {

// Questions ("replace the tiles?") are answered yes, messages printed.
class TAnswerYes : public TMessenger {
public:
    void ShowMessage(QWidget*, const QString& Text) override { std::fprintf(stderr, "%s\n", qPrintable(Text)); }
    bool Ask(QWidget*, const QString&) override { return true; }
};

// A photograph-like picture: smooth gradients under sensor-like noise, which costs a codec what
// a photograph does.
TBitmap MakePicture(int W, int H) {
    TBitmap Bitmap(W, H, pf24bit);
    uint32_t Seed = 12345;
    auto Noise = [&Seed] {
        Seed = Seed * 1664525u + 1013904223u;
        return int(Seed >> 27) - 16;
    };
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* P = Bitmap.ScanLine(Y);
        for (int X = 0; X < W; ++X, P += 3) {
            P[0] = uint8_t(std::clamp(X * 200 / W + 20 + Noise(), 0, 255));
            P[1] = uint8_t(std::clamp(Y * 200 / H + 20 + Noise(), 0, 255));
            P[2] = uint8_t(std::clamp(((X / 37 + Y / 23) % 7) * 30 + 20 + Noise(), 0, 255));
        }
    }
    return Bitmap;
}

QString SaveJpeg(const TBitmap& Bitmap, const QString& Path) {
    TJPEGImage Jpeg;
    Jpeg.Assign(Bitmap);
    Jpeg.SaveToFile(Path.toStdString());
    return Path;
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

double Milliseconds(const std::function<void()>& Work) {
    QElapsedTimer Timer;
    Timer.start();
    Work();
    return double(Timer.nsecsElapsed()) / 1e6;
}

// Median time from a counter click to the repainted preview.
double ClickTime(TDepart& Depart, const QString& Picture) {
    Depart.OpenPicture(Picture);
    std::vector<double> Times;
    for (int I = 0; I < 40; ++I)
        Times.push_back(Milliseconds([&] {
            Depart.cols->Step(I % 2 == 0 ? +1 : -1);
            Depart.IM->repaint();
        }));
    return Median(Times);
}

void RemoveTiles(const QString& Folder) {
    for (const QString& Name : QDir(Folder).entryList({QStringLiteral("photo_*")}, QDir::Files)) QFile::remove(Folder + "/" + Name);
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication App(argc, argv);
    TAnswerYes Answers;
    SetMessenger(&Answers);
    QTemporaryDir Folder;
    std::printf("pictures in %s\n", qPrintable(Folder.path()));
    const QString Small = SaveJpeg(MakePicture(1000, 1000), Folder.path() + "/small.jpg");
    const QString Photo = SaveJpeg(MakePicture(6000, 4000), Folder.path() + "/photo.jpg");

    TDepart Depart;
    Depart.show();
    if (!QTest::qWaitForWindowExposed(&Depart)) return 1;

    const double ClickSmall = ClickTime(Depart, Small);
    const double ClickLarge = ClickTime(Depart, Photo);
    std::printf("click to repaint: 1 MP %.3f ms, 24 MP %.3f ms\n", ClickSmall, ClickLarge);

    std::vector<double> WindowLoads, LineLoads;
    for (int I = 0; I < 5; ++I) {
        LineLoads.push_back(Milliseconds([&] { LoadWorkingImage(Photo.toStdString()); }));
        WindowLoads.push_back(Milliseconds([&] {
            Depart.OpenPicture(Photo);
            Depart.IM->repaint();
        }));
    }
    const double WindowLoad = Median(WindowLoads);
    const double LineLoad = Median(LineLoads);
    std::printf("6000 x 4000 JPEG to the first preview: window %.0f ms, command line's decode %.0f ms\n", WindowLoad,
                LineLoad);

    // The same 10 x 10 export, by the save button and by the export the command line runs: JPEG
    // tiles three times, PNG tiles (seconds of work) once.
    Depart.cols->SetPosition(10);
    Depart.ligs->SetPosition(10);
    auto Export = [&](const char* Writer, QRadioButton* Button, int Runs) {
        std::vector<double> WindowExports, LineExports;
        for (int I = 0; I < Runs; ++I) {
            RemoveTiles(Folder.path());
            TExportOptions Options;
            Options.Columns = Options.Rows = 10;
            Options.Writer = GetTileWriters().Find(Writer);
            Options.PictureFileName = Photo.toStdString();
            Options.OutputFolder = Folder.path().toStdString() + "/";
            LineExports.push_back(Milliseconds([&] { ExportTiles(*Depart.WorkingBitmap, Options); }));
            RemoveTiles(Folder.path());
            // Timed from "LANCER" to the end, as the command line's export has no dialog.
            QElapsedTimer Timer;
            QTimer::singleShot(0, [&] {
                Button->click();
                Timer.start();
                Depart.partage->SpeedButton1->click();
            });
            Depart.SpeedButton2->click();
            // Waited for in an idle event loop, so that the waiting takes no core from the export.
            QEventLoop Idle;
            QTimer Check;
            QObject::connect(&Check, &QTimer::timeout, [&] {
                if (!Depart.Exporting()) Idle.quit();
            });
            Check.start(1);
            Idle.exec();
            WindowExports.push_back(double(Timer.nsecsElapsed()) / 1e6);
        }
        std::printf("10 x 10 %s export: window %.0f ms, command line's export %.0f ms\n", Writer, Median(WindowExports),
                    Median(LineExports));
        return Median(WindowExports) / Median(LineExports);
    };
    const double JpegRatio = Export("jpg", Depart.partage->Rjpg, 3);
    const double PngRatio = Export("png", Depart.partage->Rpng, 1);
    SetMessenger(nullptr);
    std::printf("ratios: click 24 MP / 1 MP %.2f (%.2f ms), load window / command line %.2f, export window / command "
                "line %.2f (JPEG) %.2f (PNG)\n",
                ClickLarge / ClickSmall, ClickLarge, WindowLoad / LineLoad, JpegRatio, PngRatio);
    return 0;
}

// Times the window against the command line on the same pictures, on Qt's offscreen platform:
// a counter click on a 1 and a 24 megapixel picture, a load up to the first fitted preview, and
// a 10 x 10 export in each tile format (WebP too), from the click on LANCER to the notice of its end, against
// the command line making the same tiles from the file. Ends with one line of ratios. The window
// keeps its settings in a folder of its own, so that the user's are left alone. Cores that run at
// different speeds (a virtual machine's) skew the load's ratio: pinning the bench to one core
// with taskset compares like with like.
// usage: window_bench [QUADRILLETTE_CLI]   (default: quadrillette-cli beside the bench's folder)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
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

// Waits in an idle event loop until Done, so that the waiting takes no core from the work.
void WaitUntil(const std::function<bool()>& Done) {
    QEventLoop Idle;
    QTimer Check;
    QObject::connect(&Check, &QTimer::timeout, [&] {
        if (Done()) Idle.quit();
    });
    Check.start(1);
    Idle.exec();
}

// Whether Process ends well within Milliseconds; if not, what it said, or why it did not start,
// goes to standard error.
bool RanWell(QProcess& Process, int Milliseconds) {
    if (Process.waitForFinished(Milliseconds) && Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0)
        return true;
    const QByteArray Said = Process.readAllStandardError().trimmed();
    std::fprintf(stderr, "%s: %s\n", qPrintable(Process.program()),
                 Said.isEmpty() ? qPrintable(Process.errorString()) : Said.constData());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir Settings;
    qputenv("XDG_CONFIG_HOME", Settings.path().toLocal8Bit());
    TApplication App(argc, argv);
    const QString Cli = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                 : QCoreApplication::applicationDirPath() + QStringLiteral("/../quadrillette-cli");
    {
        // Nothing is timed unless the command line runs to be compared with.
        QProcess Version;
        Version.start(Cli, {QStringLiteral("--version")});
        if (!RanWell(Version, 60000)) return 1;
    }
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

    // The same 10 x 10 export, from the click on LANCER to the notice in the status bar, and by
    // the command line from its start to its end, the picture read from the file.
    Depart.OpenPicture(Photo);
    Depart.cols->SetPosition(10);
    Depart.ligs->SetPosition(10);
    bool CliFailed = false;
    auto Export = [&](const char* Writer, QRadioButton* Button, int Runs) {
        std::vector<double> WindowExports, LineExports;
        for (int I = 0; I < Runs; ++I) {
            RemoveTiles(Folder.path());
            LineExports.push_back(Milliseconds([&] {
                QProcess Line;
                Line.start(Cli, {Photo, QStringLiteral("--grid"), QStringLiteral("10x10"), QStringLiteral("-f"),
                                 QString::fromLatin1(Writer), QStringLiteral("-q"), QStringLiteral("-o"), Folder.path()});
                if (!RanWell(Line, 600000)) CliFailed = true;
            }));
            RemoveTiles(Folder.path());
            QElapsedTimer Timer;
            QTimer::singleShot(0, [&] {
                Button->click();
                Timer.start();
                Depart.partage->SpeedButton1->click();
            });
            Depart.SpeedButton2->click();
            WaitUntil([&] { return !Depart.Exporting() && !Depart.ExportReport->isHidden(); });
            WindowExports.push_back(double(Timer.nsecsElapsed()) / 1e6);
        }
        std::printf("10 x 10 %s export: window %.0f ms, command line %.0f ms\n", Writer, Median(WindowExports),
                    Median(LineExports));
        return Median(WindowExports) / Median(LineExports);
    };
    const double JpegRatio = Export("jpg", Depart.partage->Rjpg, 5);
    const double PngRatio = Export("png", Depart.partage->Rpng, 3);
    const double GifRatio = Export("gif", Depart.partage->Rgif, 3);
    const double BmpRatio = Export("bmp", Depart.partage->Rbmp, 5);
    const double WebpRatio = Export("webp", Depart.partage->Rwebp, 3);
    SetMessenger(nullptr);
    // A command line that did not run leaves nothing to compare with.
    if (CliFailed) return 1;
    std::printf("ratios: click 24 MP / 1 MP %.2f (%.2f ms), load window / command line %.2f, export window / command "
                "line %.2f (JPEG) %.2f (PNG) %.2f (GIF) %.2f (BMP) %.2f (WebP)\n",
                ClickLarge / ClickSmall, ClickLarge, WindowLoad / LineLoad, JpegRatio, PngRatio, GifRatio, BmpRatio, WebpRatio);
    return 0;
}

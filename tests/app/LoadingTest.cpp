// The loading steps seen through a probe format registered for the test: a picture that draws
// only part of itself (transparent elsewhere) and one that fails only while it is drawn.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QProgressBar>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "app/Depart.h"
#include "app/ImageView.h"
#include "app/UpDown.h"
#include "formats/Picture.h"
#include "jpeg/Jpeg.h"
#include "app/PictureDialog.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "tests/app/WindowTest.h"

namespace q::test {

namespace {

constexpr TColor ProbeColour = RGB(250, 10, 10);
constexpr const char* SProbeBroken = "Données de sonde corrompues";

// Lets a "held" probe's read end.
std::atomic<bool> ProbeReleased{false};

// The file holds "W H hole" (paints its left half only), "W H fail" (fails when drawn) or
// "W H held" (reads, reporting its progress, until released).
class TProbeGraphic : public TGraphic {
    Q_GRAPHIC_CLASS(TProbeGraphic)
public:
    void Draw(TCanvas& Canvas, const TRect& R) override {
        if (FFails) throw EInvalidGraphic(SProbeBroken);
        for (int Y = R.Top; Y < R.Bottom; ++Y)
            for (int X = R.Left; X < R.Left + FWidth / 2; ++X) Canvas.SetPixel(X, Y, ProbeColour);
    }
    bool GetEmpty() const override { return false; }
    int GetWidth() const override { return FWidth; }
    int GetHeight() const override { return FHeight; }
    void SetWidth(int Value) override { FWidth = Value; }
    void SetHeight(int Value) override { FHeight = Value; }
    void LoadFromStream(TStream& Stream) override {
        const std::vector<uint8_t> Bytes = Stream.ReadRest(64);
        std::istringstream Text(std::string(Bytes.begin(), Bytes.end()));
        std::string Mode;
        Text >> FWidth >> FHeight >> Mode;
        FFails = Mode == "fail";
        FTransparent = true;
        while (Mode == "held" && !ProbeReleased) {
            Progress(this, psRunning, 50, false, {}, "");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void SaveToStream(TStream&) override {}

private:
    int FWidth = 0;
    int FHeight = 0;
    bool FFails = false;
};

}  // namespace

Q_GRAPHIC_CLASS_IMPL(TProbeGraphic, TGraphic)

class TLoadingTest : public QObject {
    Q_OBJECT
    QTemporaryDir Folder;

    QString WriteProbe(const QString& Name, const QByteArray& Content) {
        const QString Path = Folder.path() + QLatin1Char('/') + Name;
        QFile File(Path);
        if (File.open(QIODevice::WriteOnly)) File.write(Content);
        return Path;
    }

private slots:
    void initTestCase() {
        if (!GetFileFormats().FindExt("probe")) GetFileFormats().Add("probe", "Sonde", 0, TProbeGraphic::StaticClass());
    }

    // The new picture is drawn on white, as the command line draws it: nothing of the picture
    // loaded before shows through its transparent pixels, nor reaches its tiles.
    void TransparentPixelsOfANewPictureAreWhite() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("photo.bmp"), 40, 30));
        Depart.OpenPicture(WriteProbe(QStringLiteral("half.probe"), "20 50 hole"));
        QCOMPARE(Messages.Shown, QStringList());
        const TBitmap& Working = *Depart.WorkingBitmap;
        QCOMPARE(Working.Width(), 20);
        QCOMPARE(Working.Height(), 50);
        QCOMPARE(Working.PixelFormat(), pf24bit);
        QCOMPARE(Working.GetPixel(3, 40), ProbeColour);           // drawn
        QCOMPARE(Working.GetPixel(15, 7), clWhite);  // inside the old photo's place too
        QCOMPARE(Working.GetPixel(15, 40), clWhite);
        // The preview shows the new picture: 20 x 50 fitted into 154 x 384, (15, 7) at (116, 54).
        QCOMPARE(Depart.IM->Picture().pixel(116, 54) & 0xFFFFFF, 0xFFFFFFu);
    }

    // The open dialog starts where the last picture was opened, in this run or an earlier one;
    // before any, in the pictures folder when there is one, else at home.
    void OpenDialogStartsInTheLastFolder() {
        TMessageRecorder Messages;
        QSettings().remove(QStringLiteral("LastFolder"));
        const QString Pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QCOMPARE(StartingFolder(), QFileInfo(Pictures).isDir() ? Pictures : QDir::homePath());
        QTemporaryDir Here;
        {
            TDepart Depart;
            Depart.OpenPicture(WritePatternPicture(Here.path(), QStringLiteral("vue.bmp"), 8, 8));
        }
        QCOMPARE(StartingFolder(), Here.path());
        QCOMPARE(Messages.Shown, QStringList());
    }

    // A load runs beside the window, which goes on answering (the counters, a timer) while the
    // open and save buttons wait; Escape stops it and keeps the picture shown, and so does the
    // stop button; a load let through replaces the picture.
    void LoadingLeavesTheWindowAnsweringAndStops_data() {
        QTest::addColumn<bool>("ByButton");
        QTest::newRow("Escape") << false;
        QTest::newRow("stop button") << true;
    }
    void LoadingLeavesTheWindowAnsweringAndStops() {
        QFETCH(bool, ByButton);
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.show();
        Depart.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&Depart));
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("photo.bmp"), 40, 30));
        const QString Held = WriteProbe(QStringLiteral("held.probe"), "12 8 held");
        ProbeReleased = false;
        bool Loading = false, ButtonsWait = false, BarShown = false;
        QTimer::singleShot(100, &Depart, [&] {
            Loading = Depart.Loading();
            ButtonsWait = !Depart.SpeedButton1->isEnabled() && !Depart.SpeedButton2->isEnabled();
            BarShown = Depart.ProgressBar1->isVisible() && Depart.StopButton->isVisible();
            Depart.cols->Step(+1);
            if (ByButton) Depart.StopButton->click();
            else QTest::keyClick(&Depart, Qt::Key_Escape);
        });
        Depart.OpenPicture(Held);
        QVERIFY(Loading && ButtonsWait && BarShown);
        QCOMPARE(Messages.Shown, QStringList());
        QCOMPARE(Depart.PictureWidth, 40);
        QCOMPARE(Depart.WorkingBitmap->GetPixel(15, 7), PatternColour(15, 7));
        QCOMPARE(Lines(InvertedColumns(Depart, 0)), 1);
        QCOMPARE(Depart.StatusBar1->currentMessage(), QString::fromUtf8("Chargement arrêté : held.probe n'est pas ouvert"));
        QVERIFY(Depart.SpeedButton1->isEnabled() && Depart.SpeedButton2->isEnabled() && !Depart.Loading());
        QVERIFY(Depart.ProgressBar1->isHidden() && Depart.StopButton->isHidden());
        QTimer::singleShot(100, &Depart, [] { ProbeReleased = true; });
        Depart.OpenPicture(Held);
        QCOMPARE(Depart.PictureWidth, 12);
        QCOMPARE(Depart.PictureHeight, 8);
    }

    // A picture read in spite of damage is shown, with a word naming it and the damage; an
    // intact one says nothing.
    void DamageIsSaidWithThePicture() {
        TMessageRecorder Messages;
        TDepart Depart;
        TBitmap Source(64, 64, pf24bit);
        for (int Y = 0; Y < 64; ++Y)
            for (int X = 0; X < 64; ++X) Source.SetPixel(X, Y, PatternColour(X, Y));
        TJPEGImage Jpeg;
        Jpeg.Assign(Source);
        const QString Whole = Folder.path() + QStringLiteral("/entiere.jpg");
        Jpeg.SaveToFile(Whole.toStdString());
        Depart.OpenPicture(Whole);
        QCOMPARE(Messages.Shown, QStringList());
        QFile File(Whole);
        QVERIFY(File.open(QIODevice::ReadOnly));
        const QByteArray Bytes = File.readAll();
        const QString Cut = WriteProbe(QStringLiteral("coupee.jpg"), Bytes.left(Bytes.size() / 2));
        Depart.OpenPicture(Cut);
        QVERIFY(Depart.PictureLoaded);
        QCOMPARE(Depart.OD->FileName(), Cut);
        QCOMPARE(Messages.Shown, QStringList{QString::fromUtf8("coupee.jpg : l'image est tronquée ; sa partie manquante est grise")});
    }

    // A picture that fails while it is drawn leaves the picture loaded before whole: the tiles are
    // cut from what the preview shows.
    void PictureFailingWhileDrawnKeepsThePreviousOne() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("photo.bmp"), 40, 30));
        const QRect Fitted = Depart.IM->geometry();
        Depart.OpenPicture(WriteProbe(QStringLiteral("broken.probe"), "12 8 fail"));
        QCOMPARE(Messages.Shown, QStringList{QString::fromUtf8(SProbeBroken)});
        QCOMPARE(Depart.WorkingBitmap->Width(), 40);
        QCOMPARE(Depart.WorkingBitmap->Height(), 30);
        QCOMPARE(Depart.WorkingBitmap->GetPixel(15, 7), PatternColour(15, 7));
        QCOMPARE(Depart.Fitted.size(), Fitted.size());
        QCOMPARE(Depart.IM->geometry(), Fitted);
        QVERIFY(Depart.PictureLoaded);
    }
};

Q_REGISTER_WINDOW_TEST(TLoadingTest)

}  // namespace q::test

#include "LoadingTest.moc"

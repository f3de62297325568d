// The progress bar in the status bar: an export counts the tiles written of the total and a load
// follows what its codec reports; the bar is placed and painted as it moves and hidden after.
#include <QDir>
#include <algorithm>
#include <QFile>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/Depart.h"
#include "app/Partage.h"
#include "app/UpDown.h"
#include "formats/Picture.h"
#include "jpeg/Jpeg.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"
#include "tests/app/WindowTest.h"

namespace q::test {

namespace {

// A picture format that reports 25, 50 and 75 percent while it reads.
class TPacedGraphic : public TGraphic {
    Q_GRAPHIC_CLASS(TPacedGraphic)
public:
    void Draw(TCanvas&, const TRect&) override {}
    bool GetEmpty() const override { return false; }
    int GetWidth() const override { return 8; }
    int GetHeight() const override { return 6; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void LoadFromStream(TStream&) override {
        Progress(this, psStarting, 0, false, {}, "");
        for (uint8_t Percent : {25, 50, 75}) Progress(this, psRunning, Percent, false, {}, "");
        Progress(this, psEnding, 100, false, {}, "");
    }
    void SaveToStream(TStream&) override {}
};

struct TStep {
    int Value;
    int Maximum;
    bool Placed;  // visible with room in the status bar
    QString Text;
};

}  // namespace

Q_GRAPHIC_CLASS_IMPL(TPacedGraphic, TGraphic)

class TProgressTest : public QObject {
    Q_OBJECT
    QTemporaryDir Folder;

    static void Record(TDepart& Depart, std::vector<TStep>& Steps) {
        QProgressBar* Bar = Depart.ProgressBar1;
        connect(Bar, &QProgressBar::valueChanged, Bar, [&Steps, Bar](int Value) {
            Steps.push_back({Value, Bar->maximum(), Bar->isVisible() && Bar->width() > 0 && Bar->height() > 0, Bar->text()});
        });
    }

private slots:
    void initTestCase() {
        if (!GetFileFormats().FindExt("paced")) GetFileFormats().Add("paced", "Sonde lente", 0, TPacedGraphic::StaticClass());
    }

    void ExportCountsTheTiles() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Depart));
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("vue.bmp"), 30, 20));
        Depart.cols->SetPosition(3);
        Depart.ligs->SetPosition(2);
        std::vector<TStep> Steps;
        Record(Depart, Steps);
        QVERIFY(ClickSave(Depart, [](Tpartage& D) { D.SpeedButton1->click(); }));
        QCOMPARE(Messages.Shown, QStringList());
        QCOMPARE(QDir(Folder.path()).entryList({QStringLiteral("vue*")}, QDir::Files).size(), 7);
        std::vector<int> Values;
        for (const TStep& Step : Steps) {
            QCOMPARE(Step.Maximum, 6);
            QVERIFY(Step.Placed);
            Values.push_back(Step.Value);
        }
        // Updates may be merged while the window is busy, never reordered; the last one is shown.
        QCOMPARE(Values.front(), 0);
        QCOMPARE(Values.back(), 6);
        QVERIFY(std::is_sorted(Values.begin(), Values.end()));
        QCOMPARE(Steps.back().Text, QStringLiteral("6 / 6"));
        QVERIFY(Depart.ProgressBar1->isHidden());
    }

    void LoadFollowsTheCodec() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Depart));
        const QString Path = Folder.path() + QStringLiteral("/lent.paced");
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("x");
        File.close();
        std::vector<TStep> Steps;
        Record(Depart, Steps);
        Depart.OpenPicture(Path);
        QCOMPARE(Messages.Shown, QStringList());
        std::vector<int> Values;
        for (const TStep& Step : Steps) {
            QCOMPARE(Step.Maximum, 100);
            QVERIFY(Step.Placed);
            Values.push_back(Step.Value);
        }
        // Read beside the window, whose updates may be merged, never reordered.
        QCOMPARE(Values.front(), 0);
        QVERIFY(std::is_sorted(Values.begin(), Values.end()));
        for (int Value : Values) QVERIFY(Value == 0 || Value == 25 || Value == 50 || Value == 75);
        QCOMPARE(Steps.back().Text, QString::number(Values.back()) + QStringLiteral(" %"));
        QVERIFY(Depart.ProgressBar1->isHidden());
        QVERIFY(Depart.PictureLoaded);
    }

    // The JPEG decoder reports its start, then its rows at most twice a second; the decoding
    // happens while the picture is drawn, which must still reach the bar.
    void JpegLoadShowsTheBar() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Depart));
        TBitmap Source(64, 64, pf24bit);
        TJPEGImage Jpeg;
        Jpeg.Assign(Source);
        const QString Path = Folder.path() + QStringLiteral("/grand.jpg");
        Jpeg.SaveToFile(Path.toStdString());
        std::vector<TStep> Steps;
        Record(Depart, Steps);
        Depart.OpenPicture(Path);
        QCOMPARE(Messages.Shown, QStringList());
        QVERIFY(!Steps.empty());
        QCOMPARE(Steps.front().Value, 0);
        for (const TStep& Step : Steps) QVERIFY(Step.Placed);
        QVERIFY(Depart.ProgressBar1->isHidden());
    }
};

Q_REGISTER_WINDOW_TEST(TProgressTest)

}  // namespace q::test

#include "ProgressTest.moc"

// The grid bar: tiles by size, gutters shared or left between neighbours, the lossless cut of a
// JPEG picture, the poster; what the preview shows is what the export writes, and the choices
// outlast the run.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/Depart.h"
#include "app/GridBar.h"
#include "app/ImageView.h"
#include "app/Partage.h"
#include "app/PosterPart.h"
#include "app/UpDown.h"
#include "jpeg/Jpeg.h"
#include "platform/Bitmap.h"
#include "tests/app/WindowTest.h"

namespace q::test {

namespace {

QStringList FilesIn(const QString& Folder) { return QDir(Folder).entryList(QDir::Files, QDir::Name); }

void Launch(Tpartage& Dialog) { Dialog.SpeedButton1->click(); }

TBitmap ReadTile(const QString& Path) {
    TBitmap Tile;
    Tile.LoadFromFile(Path.toStdString());
    Tile.SetPixelFormat(pf24bit);
    return Tile;
}

// The bytes of the first quantization table segment of a JPEG file.
QByteArray QuantizationTables(const QString& Path) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) return {};
    const QByteArray Bytes = File.readAll();
    const qsizetype At = Bytes.indexOf(QByteArray("\xFF\xDB", 2));
    if (At < 0 || At + 4 > Bytes.size()) return {};
    const int Length = (uchar(Bytes[At + 2]) << 8) | uchar(Bytes[At + 3]);
    return Bytes.mid(At, Length + 2);
}

}  // namespace

class TGridBarTest : public QObject {
    Q_OBJECT
    QTemporaryDir Folder;
    std::unique_ptr<TMessageRecorder> Messages;
    std::unique_ptr<TDepart> Depart;
    int FolderCount = 0;

    QString NewFolder() {
        const QString Sub = Folder.path() + QLatin1Char('/') + QString::number(++FolderCount);
        QDir().mkpath(Sub);
        return Sub;
    }

private slots:
    void init() {
        Messages = std::make_unique<TMessageRecorder>();
        Depart = std::make_unique<TDepart>();
    }
    void cleanup() {
        Depart.reset();
        Messages.reset();
    }

    // By count or by size, tiles meeting, sharing pixels or apart: the preview draws an edge for
    // each tile side, shades what lies between neighbours, and the export cuts those very tiles.
    void GuttersAreDrawnAndCutAsShown_data() {
        QTest::addColumn<bool>("BySize");
        QTest::addColumn<int>("Side");
        QTest::addColumn<int>("Overlap");
        QTest::addColumn<bool>("Percent");
        QTest::addColumn<QSize>("Tile");
        QTest::addColumn<int>("Step");
        QTest::addColumn<QString>("Info");
        // 300 x 200 picture; the 3 x 2 counts of the tool bar.
        QTest::newRow("by size, meeting") << true << 100 << 0 << false << QSize(100, 100) << 100
                                          << QString::fromUtf8("6 tuiles de 100 × 100 pixels");
        QTest::newRow("by count, sharing 12 pixels") << false << 0 << 12 << false << QSize(108, 106) << 96
                                                     << QString::fromUtf8("6 tuiles de 108 × 106 pixels");
        QTest::newRow("by size, 10 pixels apart") << true << 90 << -10 << false << QSize(90, 90) << 100
                                                  << QString::fromUtf8("6 tuiles de 90 × 90 pixels ; 10 colonnes et 10 rangées de pixels laissées de côté");
        QTest::newRow("by count, sharing 10 %") << false << 0 << 10 << true << QSize(107, 105) << 96
                                                << QString::fromUtf8("6 tuiles de 107 × 105 pixels ; 1 colonne et 1 rangée de pixels laissées de côté");
    }
    void GuttersAreDrawnAndCutAsShown() {
        QFETCH(bool, BySize);
        QFETCH(int, Side);
        QFETCH(int, Overlap);
        QFETCH(bool, Percent);
        QFETCH(QSize, Tile);
        QFETCH(int, Step);
        QFETCH(QString, Info);
        const QString Sub = NewFolder();
        Depart->OpenPicture(WritePatternPicture(Sub, QStringLiteral("vue.bmp"), 300, 200));
        Depart->cols->SetPosition(3);
        Depart->ligs->SetPosition(2);
        Depart->SpeedButton4->click();
        TGridBar& Bar = *Depart->GridBar;
        QVERIFY(!Bar.isHidden());
        Bar.BySize->setChecked(BySize);
        Bar.TileWidth->setValue(Side);
        Bar.TileHeight->setValue(Side);
        Bar.OverlapUnit->setCurrentIndex(Percent ? 0 : 1);
        Bar.Overlap->setValue(Overlap);
        // By size, the counts are the plan's: the counters wait.
        QCOMPARE(Depart->Edit1->isEnabled(), !BySize);
        QCOMPARE(Depart->GridInfo->text(), Info);
        // Tiles that meet have one edge between them, others two.
        const int EdgesAcross = Overlap == 0 ? 2 : 4;
        QCOMPARE(Lines(InvertedColumns(*Depart, 0)), EdgesAcross);
        // Between the first two columns, away from the lines, the picture is shaded (a shared band
        // wholly, a gap by a hatch), not inverted; inside a tile it shows as it is.
        const int Between = Overlap == 0 ? Step + 20 : (Step + Tile.width()) / 2;
        const int X = Between * Depart->Fitted.width() / 300 - 4, Y = Depart->Fitted.height() / 4;
        int Shaded = 0;
        for (int I = 0; I < 8; ++I) {
            const QRgb Shown = Depart->IM->Picture().pixel(X + I, Y), Clean = Depart->Fitted.pixel(X + I, Y);
            QVERIFY((Shown ^ Clean) != 0xFFFFFFu);
            Shaded += Shown != Clean;
        }
        QCOMPARE(Shaded, Overlap == 0 ? 0 : Overlap > 0 ? 8 : 4);

        QVERIFY(ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList());
        QCOMPARE(FilesIn(Sub).size(), 7);
        const TBitmap Second = ReadTile(Sub + QStringLiteral("/vue_01.bmp"));
        QCOMPARE(QSize(Second.Width(), Second.Height()), Tile);
        QCOMPARE(Second.GetPixel(0, 0), PatternColour(Step, 0));
        QCOMPARE(Second.GetPixel(Tile.width() - 1, Tile.height() - 1), PatternColour(Step + Tile.width() - 1, Tile.height() - 1));
    }

    // A grid the plan refuses draws no line and says why in the status bar.
    void ARefusedGridSaysWhy() {
        const QString Sub = NewFolder();
        Depart->OpenPicture(WritePatternPicture(Sub, QStringLiteral("vue.bmp"), 300, 200));
        Depart->cols->SetPosition(2);
        Depart->SpeedButton4->click();
        Depart->GridBar->BySize->setChecked(true);
        Depart->GridBar->TileWidth->setValue(400);
        QCOMPARE(Depart->GridInfo->text(),
                 QString::fromUtf8("Tuiles de 400 × 256 plus grandes que l'image de 300 × 200 pixels : aucune tuile entière."));
        QCOMPARE(Lines(InvertedColumns(*Depart, 0)), 0);
        Depart->GridBar->BySize->setChecked(false);
        QCOMPARE(Lines(InvertedColumns(*Depart, 0)), 1);
    }

    // A JPEG picture's tiles are cut from its blocks: the grid keeps to them on the preview as
    // in the files, whose tables are the picture's own whatever the quality set, and the format
    // is JPEG. Another picture offers no lossless cut.
    void LosslessTilesKeepToTheBlocks() {
        const QString Sub = NewFolder();
        TBitmap Picture(300, 200, pf24bit);
        for (int Y = 0; Y < 200; ++Y)
            for (int X = 0; X < 300; ++X) Picture.SetPixel(X, Y, PatternColour(X, Y));
        TJPEGEncodeSettings Settings;
        Settings.Quality = 93;
        const std::vector<uint8_t> Bytes = EncodeJpeg(Picture, Settings);
        const QString Path = Sub + QStringLiteral("/photo.jpg");
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(reinterpret_cast<const char*>(Bytes.data()), qsizetype(Bytes.size()));
        File.close();

        Depart->OpenPicture(Path);
        Depart->cols->SetPosition(3);
        Depart->ligs->SetPosition(2);
        TGridBar& Bar = *Depart->GridBar;
        QVERIFY(Bar.Lossless->isEnabled());
        Bar.Lossless->setChecked(true);
        // Snapped to blocks of 16 x 16 (colours sampled by half).
        QCOMPARE(Depart->GridInfo->text(),
                 QString::fromUtf8("6 tuiles de 96 × 96 pixels ; 12 colonnes et 8 rangées de pixels laissées de côté"));
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) {
            QVERIFY(D.Rjpg->isChecked());
            QVERIFY(!D.GroupBox3->isEnabled());
            D.SpeedButton1->click();
        }));
        QCOMPARE(Messages->Shown, QStringList());
        QCOMPARE(FilesIn(Sub).size(), 7);
        const QString Tile = Sub + QStringLiteral("/photo_04.jpg");
        QCOMPARE(QuantizationTables(Tile), QuantizationTables(Path));
        QFile Cut(Tile);
        QVERIFY(Cut.open(QIODevice::ReadOnly));
        const QByteArray CutBytes = Cut.readAll();
        const TJPEGHeader Header = ReadJpegHeader(std::vector<uint8_t>(CutBytes.begin(), CutBytes.end()));
        QCOMPARE(QSize(Header.Width, Header.Height), QSize(96, 96));

        Depart->OpenPicture(WritePatternPicture(Sub, QStringLiteral("vue.bmp"), 300, 200));
        QVERIFY(!Bar.Lossless->isEnabled());
        QCOMPARE(Depart->GridInfo->text(), QString::fromUtf8("6 tuiles de 100 × 100 pixels"));
    }

    // A poster shows its sheets on the preview and their figures in the status bar; the save
    // button writes its PDF beside the picture without the tiles' dialog, asking before it
    // replaces one, and the tiles come back when the poster is left.
    void APosterIsShownThenWritten() {
        const QString Sub = NewFolder();
        Depart->OpenPicture(WritePatternPicture(Sub, QStringLiteral("vue.bmp"), 300, 200));
        Depart->cols->SetPosition(3);
        Depart->SpeedButton4->click();
        TGridBar& Bar = *Depart->GridBar;
        const int TilesBar = Bar.height();
        Bar.Poster->setChecked(true);
        QVERIFY(!Bar.PosterPart->isHidden());
        QVERIFY(Bar.height() > TilesBar);
        QVERIFY(!Bar.BySize->isEnabled());
        QVERIFY(!Depart->Edit1->isEnabled());
        Bar.PosterPart->Across->setValue(3);
        Bar.PosterPart->Down->setValue(2);
        QVERIFY2(Depart->GridInfo->text().startsWith(QString::fromUtf8("6 feuilles A4 ")), qPrintable(Depart->GridInfo->text()));
        QVERIFY(Depart->IM->Picture() != Depart->Fitted);

        QVERIFY(!ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList());
        QCOMPARE(FilesIn(Sub), (QStringList{"vue.bmp", "vue_poster.pdf"}));
        QFile Pdf(Sub + QStringLiteral("/vue_poster.pdf"));
        QVERIFY(Pdf.open(QIODevice::ReadOnly));
        QCOMPARE(Pdf.read(5), QByteArray("%PDF-"));
        Pdf.close();
        QVERIFY2(Depart->ExportReport->text().contains(QString::fromUtf8("6 feuilles A4")), qPrintable(Depart->ExportReport->text()));

        // Asked before replacing it; "No" leaves it as it is.
        const QDateTime Written = QFileInfo(Pdf).lastModified();
        Messages->Answer = false;
        QVERIFY(!ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Asked.size(), 1);
        QCOMPARE(QFileInfo(Pdf).lastModified(), Written);

        Bar.Poster->setChecked(false);
        QCOMPARE(Lines(InvertedColumns(*Depart, 0)), 2);
        QVERIFY(Depart->Edit1->isEnabled());
    }

    // The bar and its choices are given back at the next run.
    void ChoicesOutlastTheRun() {
        QSettings().clear();
        Depart->SpeedButton4->click();
        Depart->GridBar->BySize->setChecked(true);
        Depart->GridBar->TileWidth->setValue(512);
        Depart->GridBar->OverlapUnit->setCurrentIndex(1);
        Depart->GridBar->Overlap->setValue(-250);
        Depart->SaveSettings();
        TDepart Next;
        Next.RestoreSettings();
        QVERIFY(Next.SpeedButton4->isChecked());
        QVERIFY(!Next.GridBar->isHidden());
        QVERIFY(Next.GridBar->BySize->isChecked());
        QCOMPARE(Next.GridBar->TileWidth->value(), 512);
        QCOMPARE(Next.GridBar->OverlapUnit->currentIndex(), 1);
        QCOMPARE(Next.GridBar->Overlap->value(), -250);
        QSettings().clear();
    }
};

Q_REGISTER_WINDOW_TEST(TGridBarTest)

}  // namespace q::test

#include "GridBarTest.moc"

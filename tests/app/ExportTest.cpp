// The save button and the options dialog: the messages and their order, the cancel paths, the
// dialog's enabling rules and its memory between showings, and the tiles a launch writes.
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/Depart.h"
#include "app/Partage.h"
#include "app/UpDown.h"
#include "formats/Picture.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "tests/app/WindowTest.h"
#include "tiles/Export.h"

namespace q::test {

namespace {

const QString SingleHole = QString::fromUtf8("Une quadrillette à un seul trou ?");
const QString NothingToCut = QString::fromUtf8("Pas d'image à mouliner...");

QStringList FilesIn(const QString& Folder) { return QDir(Folder).entryList(QDir::Files, QDir::Name); }

void Launch(Tpartage& Dialog) { Dialog.SpeedButton1->click(); }

}  // namespace

class TExportTest : public QObject {
    Q_OBJECT
    QTemporaryDir Folder;
    std::unique_ptr<TMessageRecorder> Messages;
    std::unique_ptr<TDepart> Depart;

    // A fresh window with a 300 x 200 picture vue.bmp loaded from a folder of its own.
    QString LoadPicture(const QString& Name = QStringLiteral("vue.bmp"), int W = 300, int H = 200) {
        const QString Sub = Folder.path() + QLatin1Char('/') + QString::number(++FolderCount);
        QDir().mkpath(Sub);
        Depart->OpenPicture(WritePatternPicture(Sub, Name, W, H));
        return Sub;
    }
    int FolderCount = 0;

private slots:
    void init() {
        Messages = std::make_unique<TMessageRecorder>();
        Depart = std::make_unique<TDepart>();
    }
    void cleanup() {
        Depart.reset();
        Messages.reset();
    }

    void OneByOneGridAnswersFirst() {
        QVERIFY(!ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList{SingleHole});
        LoadPicture();
        Messages->Shown.clear();
        QVERIFY(!ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList{SingleHole});
    }

    void NoPictureNeverShowsTheDialog() {
        Depart->Edit1->setText(QStringLiteral("2"));  // a typed count is read by the save button
        QVERIFY(!ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList{NothingToCut});
    }

    void EmptyCustomPrefixIsAnsweredLaunchedOrNot_data() {
        QTest::addColumn<int>("Closing");  // 0 LANCER, 1 ANNULER, 2 close box
        QTest::newRow("launched") << 0;
        QTest::newRow("cancelled") << 1;
        QTest::newRow("close box") << 2;
    }
    void EmptyCustomPrefixIsAnsweredLaunchedOrNot() {
        QFETCH(int, Closing);
        const QString Sub = LoadPicture();
        Depart->cols->Step(+1);
        QVERIFY(ClickSave(*Depart, [&](Tpartage& D) {
            D.Rautre->click();
            D.Lautre->clear();
            if (Closing == 0) D.SpeedButton1->click();
            else if (Closing == 1) D.SpeedButton2->click();
            else D.close();
        }));
        QCOMPARE(Messages->Shown, QStringList{NothingToCut});
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("vue.bmp")});
    }

    void CancellingIsSilent() {
        const QString Sub = LoadPicture();
        Depart->cols->Step(+1);
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) { D.SpeedButton2->click(); }));
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) { D.close(); }));
        QVERIFY(!Depart->partage->LaunchRequested);
        QCOMPARE(Messages->Shown, QStringList());
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("vue.bmp")});
    }

    void LaunchWritesCleanTilesRowByRow() {
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 302, 201);
        Depart->cols->SetPosition(3);
        Depart->ligs->Step(+1);  // 3 x 2, lines drawn in the preview
        QVERIFY(ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList());
        QCOMPARE(FilesIn(Sub), (QStringList{"vue.bmp", "vue_00.bmp", "vue_01.bmp", "vue_02.bmp", "vue_03.bmp",
                                            "vue_04.bmp", "vue_05.bmp"}));
        // Tile 4 is column 1 of row 1: x 100-199, y 100-199, without the preview's lines.
        TBitmap Tile;
        Tile.LoadFromFile((Sub + QStringLiteral("/vue_04.bmp")).toStdString());
        QCOMPARE(Tile.Width(), 100);
        QCOMPARE(Tile.Height(), 100);
        for (auto [X, Y] : {std::pair{0, 0}, {99, 99}, {0, 99}, {50, 0}})
            QCOMPARE(Tile.GetPixel(X, Y), PatternColour(100 + X, 100 + Y));
    }

    void CustomPrefixAndCoordinates() {
        const QString Sub = LoadPicture(QStringLiteral("scan.old.bmp"), 40, 40);
        Depart->cols->Step(+1);
        Depart->ligs->Step(+1);
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) {
            D.Rxy->click();
            D.Rautre->click();
            QCOMPARE(D.Lautre->text(), QStringLiteral("Image"));
            D.SpeedButton1->click();
        }));
        QCOMPARE(FilesIn(Sub), (QStringList{"Image_00_00.bmp", "Image_00_01.bmp", "Image_01_00.bmp", "Image_01_01.bmp",
                                            "scan.old.bmp"}));
        // The dialog kept its choices; back to the picture's name.
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) {
            QVERIFY(D.Rxy->isChecked());
            QVERIFY(D.Rautre->isChecked());
            D.Rnom->click();
            D.Rlin->click();
            D.SpeedButton1->click();
        }));
        QVERIFY(FilesIn(Sub).contains(QStringLiteral("scan.old_03.bmp")));
        QCOMPARE(Messages->Shown, QStringList());
    }

    void TilesFollowTheLastChosenFile() {
        LoadPicture();
        Depart->cols->Step(+1);
        QTemporaryDir Other;
        const QString Refused = Other.path() + QStringLiteral("/notes.txt");
        Depart->OpenPicture(Refused);
        Messages->Shown.clear();
        QVERIFY(ClickSave(*Depart, Launch));
        QCOMPARE(FilesIn(Other.path()), (QStringList{"notes_00.bmp", "notes_01.bmp"}));
    }

    void EveryFormatWritesItsTiles_data() {
        QTest::addColumn<int>("Button");  // in the order BMP, JPG, GIF, PNG
        QTest::addColumn<QString>("Extension");
        QTest::addColumn<int>("Tolerance");  // largest mean difference per channel
        QTest::newRow("BMP") << 0 << QStringLiteral(".bmp") << 0;
        QTest::newRow("JPG") << 1 << QStringLiteral(".jpg") << 16;
        QTest::newRow("GIF") << 2 << QStringLiteral(".gif") << 1;  // octree merges a few close colours
        QTest::newRow("PNG") << 3 << QStringLiteral(".png") << 0;
    }
    void EveryFormatWritesItsTiles() {
        QFETCH(int, Button);
        QFETCH(QString, Extension);
        QFETCH(int, Tolerance);
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 40, 10);
        Depart->cols->Step(+1);
        QVERIFY(ClickSave(*Depart, [Button](Tpartage& D) {
            QRadioButton* Buttons[] = {D.Rbmp, D.Rjpg, D.Rgif, D.Rpng};
            Buttons[Button]->click();
            D.SpeedButton1->click();
        }));
        QCOMPARE(Messages->Shown, QStringList());
        QCOMPARE(FilesIn(Sub), (QStringList{"vue.bmp", "vue_00" + Extension, "vue_01" + Extension}));
        // The second tile read back as the program reads pictures: x 20-39 of the picture.
        TPicture Picture;
        Picture.LoadFromFile((Sub + QStringLiteral("/vue_01") + Extension).toStdString());
        QCOMPARE(Picture.Width(), 20);
        QCOMPARE(Picture.Height(), 10);
        TBitmap Tile(20, 10, pf24bit);
        Tile.Canvas().Draw(0, 0, Picture.Graphic());
        int64_t Difference = 0;
        for (int Y = 0; Y < 10; ++Y)
            for (int X = 0; X < 20; ++X) {
                const TColor Got = Tile.GetPixel(X, Y);
                const TColor Want = PatternColour(20 + X, Y);
                Difference += std::abs(GetRValue(Got) - GetRValue(Want)) + std::abs(GetGValue(Got) - GetGValue(Want)) +
                              std::abs(GetBValue(Got) - GetBValue(Want));
            }
        QVERIFY2(Difference <= int64_t(Tolerance) * 20 * 10 * 3, qPrintable(QString::number(Difference)));
    }

    void UnwritableFolderEndsTheExportWithItsMessage() {
        const QString Sub = LoadPicture();
        Depart->cols->Step(+1);
        Depart->OutputFolder = (Sub + QStringLiteral("/missing/")).toStdString();
        QVERIFY(ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList{QString::fromUtf8("Impossible de créer le fichier %1/missing/vue_00.bmp").arg(Sub)});
    }

    // Tiles of no pixel are refused before the dialog opens; nothing is written.
    void AGridFinerThanThePictureIsRefusedAtOnce() {
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 40, 30);
        Depart->cols->SetPosition(41);
        QVERIFY(!ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList{QString::fromUtf8("Grille trop fine (41 × 1) pour une image de 40 × 30 "
                                                                "pixels : les tuiles seraient vides.")});
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("vue.bmp")});
    }

    // A prefix that makes the first tile's name the picture's: refused, the picture kept as it was.
    void ATileNamedLikeThePictureIsRefused() {
        const QString Sub = LoadPicture(QStringLiteral("p_00.bmp"), 40, 30);
        const QString Picture = Sub + QStringLiteral("/p_00.bmp");
        QFile In(Picture);
        QVERIFY(In.open(QIODevice::ReadOnly));
        const QByteArray Original = In.readAll();
        In.close();
        Depart->cols->Step(+1);
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) {
            D.Rautre->click();
            D.Lautre->setText(QStringLiteral("p"));
            D.SpeedButton1->click();
        }));
        QCOMPARE(Messages->Shown,
                 QStringList{QString::fromUtf8("Impossible de créer le fichier %1 : c'est l'image à découper").arg(Picture)});
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("p_00.bmp")});
        QVERIFY(In.open(QIODevice::ReadOnly));
        QCOMPARE(In.readAll(), Original);
    }

    void DialogEnablingAndMemory() {
        Tpartage& D = *Depart->partage;
        QVERIFY(!D.isVisible());
        QVERIFY(D.Rlin->isChecked() && D.Rnom->isChecked() && D.Rbmp->isChecked());
        QVERIFY(!D.Lautre->isEnabled());
        QVERIFY(!D.TB->isEnabled());
        QCOMPARE(D.TB->value(), 85);
        QCOMPARE(D.Label3->text(), QStringLiteral("85"));
        D.Rautre->click();
        QVERIFY(D.Lautre->isEnabled());
        D.Rnom->click();
        QVERIFY(!D.Lautre->isEnabled());
        D.Rjpg->click();
        QVERIFY(D.TB->isEnabled());
        D.TB->setValue(40);
        QCOMPARE(D.Label3->text(), QStringLiteral("40"));
        D.Rpng->click();
        QVERIFY(!D.TB->isEnabled());
        QCOMPARE(D.Label3->text(), QStringLiteral("40"));
        D.Rjpg->click();
        QVERIFY(D.TB->isEnabled());
        QCOMPARE(D.TB->value(), 40);
        QTest::keyClick(D.TB, Qt::Key_Home);
        QCOMPARE(D.Label3->text(), QStringLiteral("0"));
        QTest::keyClick(D.TB, Qt::Key_PageUp);
        QCOMPARE(D.TB->value(), 2);
        QTest::keyClick(D.TB, Qt::Key_Right);
        QCOMPARE(D.TB->value(), 3);

        TExportOptions Options;
        D.ReadChoices(Options);
        QCOMPARE(Options.Writer, GetTileWriters().Find("jpg"));
        QCOMPARE(Options.WriterOptions.JpegQuality, 3);
        QVERIFY(!Options.CustomPrefix);
    }

    void DialogLayout() {
        Tpartage& D = *Depart->partage;
        QCOMPARE(D.windowTitle(), QStringLiteral("Quadrillette"));
        QCOMPARE(D.size(), QSize(346, 274));
        const QList<QPair<QWidget*, QRect>> Places = {
            {D.Label1, QRect(8, 8, 337, 25)},     {D.GroupBox2, QRect(8, 32, 161, 73)},  {D.Rlin, QRect(8, 24, 129, 17)},
            {D.Rxy, QRect(8, 48, 137, 17)},       {D.GroupBox1, QRect(176, 40, 161, 105)}, {D.Rnom, QRect(8, 24, 129, 17)},
            {D.Rautre, QRect(8, 48, 129, 17)},    {D.Lautre, QRect(24, 72, 121, 24)},    {D.GroupBox3, QRect(8, 112, 161, 153)},
            {D.Rbmp, QRect(8, 24, 57, 17)},       {D.Rgif, QRect(80, 24, 57, 17)},       {D.Rjpg, QRect(8, 48, 57, 17)},
            {D.Rpng, QRect(80, 48, 57, 17)},      {D.Label2, QRect(16, 72, 129, 16)},    {D.TB, QRect(8, 88, 145, 25)},
            {D.Label3, QRect(56, 120, 49, 25)},   {D.SpeedButton1, QRect(176, 152, 161, 81)},
            {D.SpeedButton2, QRect(176, 240, 161, 25)},
        };
        for (const auto& [Control, Place] : Places) QCOMPARE(Control->geometry(), Place);
        QCOMPARE(D.Rlin->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(D.Rlin->font().pixelSize(), 13);
        QCOMPARE(D.SpeedButton2->palette().color(QPalette::ButtonText), QColor(128, 0, 0));
        QCOMPARE(D.SpeedButton1->font().pixelSize(), 27);
    }
};

Q_REGISTER_WINDOW_TEST(TExportTest)

}  // namespace q::test

#include "ExportTest.moc"

// Loading a picture into the window: the fit of the preview in the client panel, the grid drawn
// with an inverting pen into the preview only, and the loads that are refused or fail.
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>

#include "app/Depart.h"
#include "app/ImageView.h"
#include "app/PreviewImage.h"
#include "app/UpDown.h"
#include "platform/Bitmap.h"
#include "tests/app/WindowTest.h"

namespace q::test {

class TPreviewTest : public QObject {
    Q_OBJECT
    QTemporaryDir Folder;

private slots:
    void FitsIntoThePanel_data() {
        QTest::addColumn<int>("W");
        QTest::addColumn<int>("H");
        QTest::addColumn<QRect>("Expected");
        QTest::newRow("400x300 height limited") << 400 << 300 << QRect(88, 2, 512, 384);
        QTest::newRow("300x400 rounds 287.99999 up") << 300 << 400 << QRect(200, 2, 288, 384);
        QTest::newRow("1000x100 width limited") << 1000 << 100 << QRect(2, 160, 684, 68);
        QTest::newRow("same ratio as the panel goes to height") << 688 << 388 << QRect(4, 2, 681, 384);
        QTest::newRow("small picture is enlarged") << 10 << 10 << QRect(152, 2, 384, 384);
    }
    void FitsIntoThePanel() {
        QFETCH(int, W);
        QFETCH(int, H);
        QFETCH(QRect, Expected);
        TMessageRecorder Messages;
        TDepart Depart;
        QCOMPARE(Depart.P2->geometry(), QRect(0, 36, 688, 388));
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("fit.bmp"), W, H));
        QCOMPARE(Messages.Shown, QStringList());
        QCOMPARE(Depart.IM->geometry(), Expected);
        QVERIFY(Depart.PictureLoaded);
    }

    void HalvesRoundToEven() {
        // Wide pictures in tall panels: the width is the panel's less 4, the height the product.
        const TRect R = FitPreview(4, 1, 9, 104);  // width 5, height 1.25 -> 1
        QCOMPARE(R.Width(), 5);
        QCOMPARE(R.Height(), 1);
        const TRect Half = FitPreview(2, 1, 9, 104);  // width 5, height 2.5 -> 2 (even)
        QCOMPARE(Half.Height(), 2);
        const TRect HalfUp = FitPreview(2, 1, 11, 104);  // width 7, height 3.5 -> 4 (even)
        QCOMPARE(HalfUp.Height(), 4);
    }

    void ResizeRefitsWithOneSetOfLines() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("resize.bmp"), 400, 300));
        Depart.cols->Step(+1);
        Depart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Depart));
        Depart.resize(500, 300);  // panel 500 x 238
        QTRY_COMPARE(Depart.P2->size(), QSize(500, 238));
        QCOMPARE(Depart.P2->size(), QSize(500, 238));
        QCOMPARE(Depart.IM->geometry(), QRect(94, 2, 312, 234));
        // The preview is made anew at the control's size, the edge at x = 200 falling on 156.
        QCOMPARE(Depart.Fitted.size(), QSize(312, 234));
        QCOMPARE(InvertedColumns(Depart, 10), (QList<int>{155, 156}));
        // A window shrunk as far as it goes still shows the picture and its lines.
        Depart.resize(3, 64);
        QTRY_COMPARE(Depart.size(), Depart.minimumSize());
        QVERIFY(Depart.IM->width() > 100 && Depart.IM->height() > 50);
        QCOMPARE(Lines(InvertedColumns(Depart, 10)), 1);
        Depart.resize(500, 300);
        QTRY_COMPARE(Depart.IM->geometry(), QRect(94, 2, 312, 234));
        QCOMPARE(InvertedColumns(Depart, 10), (QList<int>{155, 156}));
    }

    void GridInvertsThePreviewOnly() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("grid.bmp"), 301, 40));
        // 301 x 40 is shown at 684 x 91; nothing is drawn for a 1 x 1 grid.
        QCOMPARE(Depart.IM->Picture(), Depart.Fitted);
        Depart.cols->Step(+1);
        Depart.cols->Step(+1);
        Depart.ligs->Step(+1);
        // Tiles of 100 x 20: edges at x = 100 and 200 shown at 227 and 454, y = 20 at 46, each
        // line 2 pixels wide.
        QCOMPARE(InvertedColumns(Depart, 5), (QList<int>{226, 227, 453, 454}));
        QCOMPARE(InvertedRows(Depart, 5), (QList<int>{45, 46}));
        // Where the lines cross, the pixels are inverted twice and show the picture.
        const QImage& Shown = Depart.IM->Picture();
        for (int X : {226, 227, 453, 454})
            for (int Y : {45, 46}) QCOMPARE(Shown.pixel(X, Y), Depart.Fitted.pixel(X, Y));
        // The working image stays clean.
        for (int X : {99, 100, 200}) QCOMPARE(Depart.WorkingBitmap->GetPixel(X, 5), PatternColour(X, 5));
        // Going back to 1 x 1 by the arrows removes every line.
        Depart.cols->Step(-1);
        Depart.cols->Step(-1);
        Depart.ligs->Step(-1);
        QCOMPARE(Depart.IM->Picture(), Depart.Fitted);
    }

    // However much the picture is reduced, each of the C - 1 and R - 1 edges shows as a line of
    // its own.
    void EveryLineShowsAtAnySize_data() {
        QTest::addColumn<int>("W");
        QTest::addColumn<int>("H");
        QTest::addColumn<int>("Columns");
        QTest::addColumn<int>("Rows");
        QTest::newRow("screenshot 3 x 2") << 1920 << 1080 << 3 << 2;
        QTest::newRow("photo 3 x 2") << 4000 << 3000 << 3 << 2;
        QTest::newRow("photo 10 x 10") << 4000 << 3000 << 10 << 10;
        QTest::newRow("100 x 100") << 1500 << 1000 << 100 << 100;
        QTest::newRow("tiles of 2 pixels") << 10 << 9 << 5 << 4;
    }
    void EveryLineShowsAtAnySize() {
        QFETCH(int, W);
        QFETCH(int, H);
        QFETCH(int, Columns);
        QFETCH(int, Rows);
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("big.bmp"), W, H));
        Depart.cols->SetPosition(Columns);
        Depart.ligs->SetPosition(Rows);
        Depart.colsClick();
        QCOMPARE(Messages.Shown, QStringList());
        // Counted along the first row and the first column of the preview, which no line of the
        // other direction crosses.
        QCOMPARE(Lines(InvertedColumns(Depart, 0)), Columns - 1);
        QCOMPARE(Lines(InvertedRows(Depart, 0)), Rows - 1);
    }

    // Each preview pixel is the mean of the pixels it covers when the picture is reduced, the
    // nearest pixel when it is enlarged.
    void FittingAveragesOrRepeats() {
        TBitmap Picture(4, 2, pf24bit);
        const TColor Colours[2][4] = {{RGB(0, 0, 0), RGB(100, 10, 1), RGB(7, 7, 7), RGB(9, 9, 9)},
                                      {RGB(200, 30, 3), RGB(100, 20, 4), RGB(255, 255, 255), RGB(1, 1, 1)}};
        for (int Y = 0; Y < 2; ++Y)
            for (int X = 0; X < 4; ++X) Picture.SetPixel(X, Y, Colours[Y][X]);
        const QImage Reduced = FitImage(Picture, 2, 1);
        QCOMPARE(Reduced.pixel(0, 0), qRgb(100, 15, 2));  // (0+100+200+100)/4, (0+10+30+20)/4, (0+1+3+4)/4
        QCOMPARE(Reduced.pixel(1, 0), qRgb(68, 68, 68));   // (7+9+255+1)/4
        const QImage Enlarged = FitImage(Picture, 8, 4);
        QCOMPARE(Enlarged.pixel(2, 0), qRgb(100, 10, 1));
        QCOMPARE(Enlarged.pixel(3, 3), qRgb(100, 20, 4));
        QCOMPARE(Enlarged.pixel(7, 2), qRgb(1, 1, 1));
        // Reduced across, enlarged down.
        const QImage Mixed = FitImage(Picture, 1, 4);
        QCOMPARE(Mixed.pixel(0, 0), qRgb(29, 7, 4));  // (0+100+7+9)/4 rounded
        QCOMPARE(Mixed.pixel(0, 3), qRgb(139, 77, 66));

        // A preview large enough to be fitted in bands of rows, by threads: each pixel is the
        // one colour of its 4 x 4 block of the picture, whatever band it falls in.
        TBitmap Large(2400, 1600, pf24bit);
        auto BlockColour = [](int X, int Y) { return qRgb(X * 7 % 256, Y * 5 % 256, (X + Y) % 256); };
        for (int Y = 0; Y < 1600; ++Y) {
            uint8_t* Row = Large.ScanLine(Y);
            for (int X = 0; X < 2400; ++X) {
                const QRgb C = BlockColour(X / 4, Y / 4);
                Row[3 * X] = uint8_t(qBlue(C));
                Row[3 * X + 1] = uint8_t(qGreen(C));
                Row[3 * X + 2] = uint8_t(qRed(C));
            }
        }
        const QImage Fitted = FitImage(Large, 600, 400);
        int Wrong = 0;
        for (int Y = 0; Y < 400; ++Y)
            for (int X = 0; X < 600; ++X) Wrong += Fitted.pixel(X, Y) != BlockColour(X, Y);
        QCOMPARE(Wrong, 0);
    }

    // Tiles of one pixel get no lines; the columns no tile holds are hatched, never inverted.
    void TilesOfOnePixelGetNoLines() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.Edit1->setText(QStringLiteral("5"));
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("narrow.bmp"), 9, 9));
        const QImage& Shown = Depart.IM->Picture();
        for (int Y : {0, Shown.height() / 2}) QCOMPARE(InvertedColumns(Depart, Y), QList<int>());
        // Columns 5 to 8 of the picture fill no tile: the right 4/9 of the preview is hatched.
        const int Edge = (2 * 5 * Shown.width() + 9) / 18;
        for (int X = 0; X < Shown.width(); ++X) {
            bool Hatched = false;
            for (int Y = 0; Y < 8; ++Y) Hatched |= Shown.pixel(X, Y) != Depart.Fitted.pixel(X, Y);
            QCOMPARE(Hatched, X >= Edge);
        }
        QCOMPARE(Depart.GridInfo->text(), QString::fromUtf8("5 tuiles de 1 × 9 pixels ; 4 colonnes de pixels laissées de côté"));
    }

    // The box takes digits only, up to what the picture allows; the grid follows each count as it
    // is typed, so the preview never shows another grid than the one that would be cut.
    void TypedCountsShowAsTheyAreTyped() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Depart));
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("typing.bmp"), 300, 30));
        Depart.Edit1->setFocus();
        Depart.Edit1->selectAll();
        QTest::keyClicks(Depart.Edit1, QStringLiteral("3x"));
        QCOMPARE(Depart.Edit1->text(), QStringLiteral("3"));
        QCOMPARE(Lines(InvertedColumns(Depart, 0)), 2);
        // A fourth digit, or a count above 100, is not taken, and the status bar says why.
        Depart.Edit1->selectAll();
        QTest::keyClicks(Depart.Edit1, QStringLiteral("1001"));
        QCOMPARE(Depart.Edit1->text(), QStringLiteral("100"));
        QCOMPARE(Lines(InvertedColumns(Depart, 0)), 99);
        Depart.Edit1->selectAll();
        QTest::keyClicks(Depart.Edit1, QStringLiteral("101"));
        QCOMPARE(Depart.Edit1->text(), QStringLiteral("10"));
        QCOMPARE(Depart.StatusBar1->currentMessage(), QStringLiteral("Au plus 100 colonnes"));
        QCOMPARE(Lines(InvertedColumns(Depart, 0)), 9);
        QTest::keyClick(Depart.Edit1, Qt::Key_Tab);
        QCOMPARE(Depart.cols->Position(), 10);
        // The picture is 30 pixels high: 31 rows are refused with that reason, by typing or by arrow.
        Depart.Edit2->setFocus();
        Depart.Edit2->selectAll();
        QTest::keyClicks(Depart.Edit2, QStringLiteral("31"));
        QCOMPARE(Depart.Edit2->text(), QStringLiteral("3"));
        QCOMPARE(Depart.StatusBar1->currentMessage(), QString::fromUtf8("L'image a 30 pixels de haut : au plus 30 lignes"));
        Depart.ligs->SetPosition(30);
        Depart.StatusBar1->clearMessage();
        QTest::keyClick(Depart.Edit2, Qt::Key_Up);
        QCOMPARE(Depart.ligs->Position(), 30);
        QCOMPARE(Depart.StatusBar1->currentMessage(), QString::fromUtf8("L'image a 30 pixels de haut : au plus 30 lignes"));
        // A box left with no count, or 0, shows the count in force again.
        Depart.Edit1->setFocus();
        Depart.Edit1->selectAll();
        QTest::keyClicks(Depart.Edit1, QStringLiteral("0"));
        Depart.Edit2->setFocus();
        QCOMPARE(Depart.Edit1->text(), QStringLiteral("10"));
        QCOMPARE(Lines(InvertedColumns(Depart, 0)), 9);
        // A smaller picture brings the counts within it.
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("small.bmp"), 6, 4));
        QCOMPARE(Depart.cols->Position(), 6);
        QCOMPARE(Depart.ligs->Position(), 4);
        QCOMPARE(Depart.GridInfo->text(), QString::fromUtf8("24 tuiles de 1 × 1 pixels"));
    }

    // "100" is shown whole in its box.
    void ThreeDigitsFitTheBox() {
        TDepart Depart;
        Depart.cols->SetPosition(100);
        const QFontMetrics Metrics(Depart.Edit1->font());
        QVERIFY(Metrics.horizontalAdvance(QStringLiteral("100")) <= Depart.Edit1->width() - 4);
        Depart.cols->SetPosition(7);
        QCOMPARE(Depart.Edit1->font().pixelSize(), 19);
    }

    void NothingMovesBeforeTheFirstLoad() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.cols->Step(+1);
        Depart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Depart));
        Depart.resize(500, 300);
        QTRY_COMPARE(Depart.P2->size(), QSize(500, 238));
        QCOMPARE(Depart.IM->geometry(), QRect(40, 24, 185, 185));
        QVERIFY(Depart.IM->Picture().isNull());
        QCOMPARE(Messages.Shown, QStringList());
    }

    void FailedLoadsKeepThePicture_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QByteArray>("Content");
        QTest::addColumn<QString>("Message");
        QTest::newRow("unregistered extension") << QStringLiteral("notes.TXT") << QByteArray("hello")
                                                << QStringLiteral("Extension de fichier graphique inconnue (.TXT)");
        QTest::newRow("no extension") << QStringLiteral("scan") << QByteArray("x")
                                      << QStringLiteral("Extension de fichier graphique inconnue (.)");
        QTest::newRow("missing file") << QStringLiteral("absent.bmp") << QByteArray()
                                      << QStringLiteral("Impossible d'ouvrir le fichier %1 : aucun fichier ou dossier de ce nom");
        QTest::newRow("invalid content") << QStringLiteral("bad.bmp") << QByteArray("BMnot a bitmap at all........")
                                         << QString::fromUtf8("Image bitmap incorrecte");
    }
    void FailedLoadsKeepThePicture() {
        QFETCH(QString, Name);
        QFETCH(QByteArray, Content);
        QFETCH(QString, Message);
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("first.bmp"), 40, 30));
        const QRect Fitted = Depart.IM->geometry();
        QTemporaryDir Other;
        const QString Path = Other.path() + QLatin1Char('/') + Name;
        if (!Content.isEmpty()) {
            QFile File(Path);
            QVERIFY(File.open(QIODevice::WriteOnly));
            File.write(Content);
        }
        Depart.OpenPicture(Path);
        QCOMPARE(Messages.Shown, QStringList{Message.contains(QStringLiteral("%1")) ? Message.arg(Path) : Message});
        QCOMPARE(Depart.WorkingBitmap->Width(), 40);
        QCOMPARE(Depart.WorkingBitmap->GetPixel(7, 3), PatternColour(7, 3));
        QCOMPARE(Depart.IM->geometry(), Fitted);
        // The folder and the file name already follow the refused file.
        QCOMPARE(QString::fromStdString(Depart.OutputFolder), Other.path() + QLatin1Char('/'));
    }

    void EmptyPictureIsRefusedWithoutFailing() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("kept.bmp"), 40, 30));
        const QString Empty = Folder.path() + QStringLiteral("/empty.bmp");
        QFile(Empty).open(QIODevice::WriteOnly);  // 0 bytes read as an empty bitmap
        Depart.OpenPicture(Empty);
        QCOMPARE(Messages.Shown, QStringList{EmptyPictureMessage(Empty)});
        QCOMPARE(Depart.WorkingBitmap->Width(), 40);
        QVERIFY(Depart.PictureLoaded);

        TDepart Fresh;
        Fresh.OpenPicture(Empty);
        QVERIFY(!Fresh.PictureLoaded);
    }

    void ImageKeepsTheChannels() {
        TBitmap Bitmap(2, 1, pf24bit);
        Bitmap.SetPixel(0, 0, RGB(10, 20, 30));
        Bitmap.SetPixel(1, 0, RGB(200, 100, 50));
        const QImage Image = BitmapToImage(Bitmap);
        QCOMPARE(Image.pixel(0, 0), qRgb(10, 20, 30));
        QCOMPARE(Image.pixel(1, 0), qRgb(200, 100, 50));
    }
};

Q_REGISTER_WINDOW_TEST(TPreviewTest)

}  // namespace q::test

#include "PreviewTest.moc"

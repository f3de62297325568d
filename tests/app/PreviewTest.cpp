// Loading a picture into the window: the fit of the preview in the client panel, the grid drawn
// with an inverting pen into the preview only, and the loads that are refused or fail.
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/Depart.h"
#include "app/ImageView.h"
#include "app/UpDown.h"
#include "platform/Bitmap.h"
#include "tests/app/WindowTest.h"

namespace q::test {

namespace {

TColor Inverted(TColor C) { return ~C & 0xFFFFFF; }

// Columns whose every pixel (outside horizontal lines) is inverted, found by scanning row Y.
QList<int> InvertedColumns(const TBitmap& Preview, int Y) {
    QList<int> Result;
    for (int X = 0; X < Preview.Width(); ++X)
        if (Preview.GetPixel(X, Y) == Inverted(PatternColour(X, Y))) Result << X;
    return Result;
}

}  // namespace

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
        QCOMPARE(InvertedColumns(Depart.Preview, 10), (QList<int>{199, 200}));
        // A window shrunk below the margins shows nothing and keeps going.
        Depart.resize(3, 64);
        QTRY_COMPARE(Depart.P2->size(), QSize(3, 2));
        QCOMPARE(Depart.IM->size(), QSize(0, 0));
        QCOMPARE(InvertedColumns(Depart.Preview, 10), (QList<int>{199, 200}));
    }

    void GridInvertsThePreviewOnly() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("grid.bmp"), 301, 40));
        // Nothing is drawn for a 1 x 1 grid.
        QCOMPARE(InvertedColumns(Depart.Preview, 5), QList<int>());
        Depart.cols->Step(+1);
        Depart.cols->Step(+1);
        Depart.ligs->Step(+1);
        // Lines of width 2 at x = 100 and 200 (tile width 100) and y = 20 (tile height 20).
        QCOMPARE(InvertedColumns(Depart.Preview, 5), (QList<int>{99, 100, 199, 200}));
        for (int X : {0, 50, 300}) {
            QCOMPARE(Depart.Preview.GetPixel(X, 19), Inverted(PatternColour(X, 19)));
            QCOMPARE(Depart.Preview.GetPixel(X, 20), Inverted(PatternColour(X, 20)));
            QCOMPARE(Depart.Preview.GetPixel(X, 21), PatternColour(X, 21));
        }
        // Where the lines cross, the pixels are inverted twice and show the picture.
        for (int X : {99, 100, 199, 200})
            for (int Y : {19, 20}) QCOMPARE(Depart.Preview.GetPixel(X, Y), PatternColour(X, Y));
        // The working image stays clean, and the control shows the preview.
        for (int X : {99, 100, 200}) QCOMPARE(Depart.WorkingBitmap->GetPixel(X, 5), PatternColour(X, 5));
        const QImage Shown = Depart.IM->Picture();
        QCOMPARE(Shown.size(), QSize(301, 40));
        QCOMPARE(Shown.pixel(100, 5) & 0xFFFFFF, qRgb(GetRValue(Inverted(PatternColour(100, 5))), GetGValue(Inverted(PatternColour(100, 5))),
                                                      GetBValue(Inverted(PatternColour(100, 5)))) & 0xFFFFFF);
        // Going back to 1 x 1 by the arrows removes every line.
        Depart.cols->Step(-1);
        Depart.cols->Step(-1);
        Depart.ligs->Step(-1);
        QCOMPARE(InvertedColumns(Depart.Preview, 5), QList<int>());
        QCOMPARE(Depart.Preview.GetPixel(10, 20), PatternColour(10, 20));
    }

    void TilesOfOnePixelGetNoLines() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.Edit1->setText(QStringLiteral("5"));
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("narrow.bmp"), 9, 9));
        QCOMPARE(InvertedColumns(Depart.Preview, 4), QList<int>());
    }

    void TypingRedrawsNothingUntilAnArrow() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.OpenPicture(WritePatternPicture(Folder.path(), QStringLiteral("typing.bmp"), 300, 30));
        Depart.Edit1->setText(QStringLiteral("3"));
        QCOMPARE(InvertedColumns(Depart.Preview, 5), QList<int>());
        Depart.ligs->Step(+1);  // any arrow redraws with the typed count
        QCOMPARE(InvertedColumns(Depart.Preview, 5), (QList<int>{99, 100, 199, 200}));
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
                                      << QStringLiteral("Impossible d'ouvrir le fichier %1");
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

// Loading by dropping files on the window, and the title that names the loaded picture: a drop
// takes the open dialog's path, so the dialog's file and the tiles' folder follow the picture.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>

#include "app/Depart.h"
#include "app/PictureDialog.h"
#include "tests/app/WindowTest.h"

namespace q::test {

namespace {

// Sends drag and drop events to a TDepart window and checks what it loaded, its title, its status
// bar note and its output folder. Drop() builds the URL list, requires the window to accept the
// drag, then delivers the drop, and the slots look at the window as soon as it returns. Sub()
// gives the slots named folders under one temporary directory, so the files of one case don't turn
// up in another.
const QString Untitled = QStringLiteral("Quadrillette");

// Data lives on this function's stack, which is enough because sendEvent delivers before it
// returns; posted events would outlive it. A QVERIFY that fails here leaves this helper alone: the
// failure is recorded, the drop is not sent and the calling slot goes on.
void Drop(TDepart& Depart, const QStringList& Paths) {
    QMimeData Data;
    QList<QUrl> Urls;
    for (const QString& Path : Paths) Urls << QUrl::fromLocalFile(Path);
    Data.setUrls(Urls);
    QDragEnterEvent Enter(QPoint(300, 200), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&Depart, &Enter);
    // Qt delivers a real drop just to a widget that accepted the drag. sendEvent goes round that
    // rule, so it is checked by hand.
    QVERIFY(Enter.isAccepted());
    QDropEvent Dropped(QPointF(300, 200), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&Depart, &Dropped);
}

}  // namespace

class TDropTest : public QObject {
    Q_OBJECT
    QTemporaryDir Folder;

    // mkpath makes missing parents and is content with a folder that exists, so asking twice for
    // "t" gives the same folder.
    QString Sub(const QString& Name) {
        const QString Path = Folder.path() + QLatin1Char('/') + Name;
        QDir().mkpath(Path);
        return Path;
    }

private slots:
    void TitleNamesTheLoadedPicture() {
        TMessageRecorder Messages;
        TDepart Depart;
        QCOMPARE(Depart.windowTitle(), Untitled);
        Depart.OpenPicture(WritePatternPicture(Sub(QStringLiteral("t")), QStringLiteral("vue.bmp"), 300, 200));
        QCOMPARE(Depart.windowTitle(), QString::fromUtf8("Quadrillette — vue.bmp (300 × 200)"));
        // A failed load keeps the picture, so the title stays too.
        const QString Broken = Sub(QStringLiteral("t")) + QStringLiteral("/casse.bmp");
        QFile File(Broken);
        QVERIFY(File.open(QIODevice::WriteOnly));
        // The bitmap signature followed by plain text: the file opens but has no usable header, so
        // the load fails with one message.
        File.write("BMnot a picture");
        File.close();
        Depart.OpenPicture(Broken);
        QCOMPARE(Messages.Shown.size(), 1);
        QCOMPARE(Depart.windowTitle(), QString::fromUtf8("Quadrillette — vue.bmp (300 × 200)"));
    }

    void DroppedPictureLoadsLikeTheDialog() {
        TMessageRecorder Messages;
        TDepart Depart;
        const QString Here = Sub(QStringLiteral("one"));
        const QString Picture = WritePatternPicture(Here, QStringLiteral("vue.bmp"), 30, 20);
        Drop(Depart, {Picture});
        // Success is silent: neither a message here nor a status bar note below for a single file.
        QCOMPARE(Messages.Shown, QStringList());
        QVERIFY(Depart.PictureLoaded);
        QCOMPARE(Depart.WorkingBitmap->Width(), 30);
        QCOMPARE(Depart.WorkingBitmap->GetPixel(5, 7), PatternColour(5, 7));
        QCOMPARE(Depart.OD->FileName(), QFileInfo(Picture).absoluteFilePath());
        // OutputFolder ends with a slash, ready for a file name to be put after it.
        QCOMPARE(QString::fromStdString(Depart.OutputFolder), QFileInfo(Here).absoluteFilePath() + QLatin1Char('/'));
        QCOMPARE(Depart.StatusBar1->currentMessage(), QString());
    }

    void SeveralFilesOrAFolderLoadTheFirstPicture_data() {
        QTest::addColumn<bool>("AsFolder");
        QTest::newRow("several files") << false;
        QTest::newRow("a folder") << true;
    }
    void SeveralFilesOrAFolderLoadTheFirstPicture() {
        QFETCH(bool, AsFolder);
        TMessageRecorder Messages;
        TDepart Depart;
        const QString Here = Sub(AsFolder ? QStringLiteral("folder") : QStringLiteral("files"));
        // Named to sort before the pictures and dropped first in the list, so the window has to
        // pass over a file that is no picture.
        QFile Notes(Here + QStringLiteral("/a-notes.txt"));
        QVERIFY(Notes.open(QIODevice::WriteOnly));
        Notes.close();
        const QString First = WritePatternPicture(Here, QStringLiteral("b.bmp"), 12, 9);
        // Its width of 40 tells it apart from the first picture's 12, so the width check below
        // shows which one was loaded.
        const QString Second = WritePatternPicture(Here, QStringLiteral("c.bmp"), 40, 40);
        Drop(Depart, AsFolder ? QStringList{Here} : QStringList{Notes.fileName(), First, Second});
        QCOMPARE(Messages.Shown, QStringList());
        QCOMPARE(Depart.WorkingBitmap->Width(), 12);
        QCOMPARE(Depart.OD->FileName(), QFileInfo(First).absoluteFilePath());
        // A folder is one dropped item, yet it gives the same note as several files.
        QCOMPARE(Depart.StatusBar1->currentMessage(),
                 QString::fromUtf8("Plusieurs fichiers déposés : seule l'image b.bmp est chargée"));
        QCOMPARE(Depart.windowTitle(), QString::fromUtf8("Quadrillette — b.bmp (12 × 9)"));
    }

    void DropWithoutPictureChangesNothing() {
        TMessageRecorder Messages;
        TDepart Depart;
        const QString Here = Sub(QStringLiteral("none"));
        QFile Notes(Here + QStringLiteral("/notes.txt"));
        QVERIFY(Notes.open(QIODevice::WriteOnly));
        Notes.close();
        // Drop() requires the drag to be accepted even for a text file, so the refusal comes after
        // the drop, as a status bar note and not a message box.
        Drop(Depart, {Notes.fileName()});
        QCOMPARE(Messages.Shown, QStringList());
        QVERIFY(!Depart.PictureLoaded);
        QVERIFY(Depart.OutputFolder.empty());
        QCOMPARE(Depart.StatusBar1->currentMessage(), QString::fromUtf8("Aucune image parmi les fichiers déposés"));
        // The note goes with the next picture loaded.
        Drop(Depart, {WritePatternPicture(Here, QStringLiteral("vue.bmp"), 8, 8)});
        QVERIFY(Depart.PictureLoaded);
        QCOMPARE(Depart.StatusBar1->currentMessage(), QString());
    }
};

Q_REGISTER_WINDOW_TEST(TDropTest)

}  // namespace q::test

#include "DropTest.moc"

// The save button and the options dialog: the messages and their order, the cancel paths, the
// dialog's enabling rules and its memory between showings, and the tiles a launch writes.
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QApplication>
#include <QTemporaryDir>
#include <QToolButton>
#include <QSet>
#include <QSettings>
#include <QMenu>
#include <QSpinBox>
#include <QCheckBox>
#include <QAction>
#include <QUrl>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWheelEvent>
#include <QProgressBar>
#include <algorithm>

#include "app/Depart.h"
#include "app/Partage.h"
#include "app/PictureDialog.h"
#include "app/UpDown.h"
#include "formats/Picture.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "tests/app/WindowTest.h"
#include "tiles/Export.h"

namespace q::test {

namespace {

// Drives the main window TDepart and its options dialog Tpartage from the loading of a picture to
// the tiles on disk, and compares files, messages and status texts. init() gives every slot and
// data row a new recorder and window, and LoadPicture a new numbered folder, so counting the files
// of a folder is a reliable check. A typical slot loads a picture, sets the grid, hands ClickSave
// a callback that works the dialog while it is shown, and then reads the folder back. The order
// matters: loading sets the output folder, and the grid must have left 1 x 1 for the dialog to
// open.
const QString SingleHole = QString::fromUtf8("Une quadrillette à un seul trou ?");
const QString NothingToCut = QString::fromUtf8("Pas d'image à mouliner...");

// Subfolders are left out and names come sorted, so expected lists are written in name order. A
// folder that does not exist gives an empty list.
QStringList FilesIn(const QString& Folder) { return QDir(Folder).entryList(QDir::Files, QDir::Name); }

// The plainest callback for ClickSave and SaveBy: it launches with the choices as the dialog holds
// them.
void Launch(Tpartage& Dialog) { Dialog.SpeedButton1->click(); }

}  // namespace

class TExportTest : public QObject {
    Q_OBJECT
    QTemporaryDir Folder;
    // Declared before Depart, so that even without cleanup() the window would be destroyed first
    // and the recorder after it.
    std::unique_ptr<TMessageRecorder> Messages;
    std::unique_ptr<TDepart> Depart;

    // A fresh window with a 300 x 200 picture vue.bmp loaded from a folder of its own.
    QString LoadPicture(const QString& Name = QStringLiteral("vue.bmp"), int W = 300, int H = 200) {
        // The number goes up with each call, so a slot that loads two pictures, or a loop over
        // cases, gets a folder holding just the one picture.
        const QString Sub = Folder.path() + QLatin1Char('/') + QString::number(++FolderCount);
        QDir().mkpath(Sub);
        Depart->OpenPicture(WritePatternPicture(Sub, Name, W, H));
        return Sub;
    }
    // Not set back by init(): Folder lasts as long as the test object, and a number used again
    // would mix the tiles of two slots.
    int FolderCount = 0;

private slots:
    // Qt Test calls init() and cleanup() by name around each slot, and around each row of a slot
    // with data. The recorder is made first so that it is there while the window is built.
    void init() {
        Messages = std::make_unique<TMessageRecorder>();
        Depart = std::make_unique<TDepart>();
    }
    void cleanup() {
        // The window goes before the recorder, the reverse of init(), so that a message during its
        // destruction would still find the recorder.
        Depart.reset();
        Messages.reset();
    }

    void OneByOneGridAnswersFirst() {
        LoadPicture();
        // The counters start at 1 x 1. The answer comes before any dialog, so Launch is not called
        // and ClickSave returns false.
        QVERIFY(!ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList{SingleHole});
    }

    // The save button, and its key, wait for a picture.
    void NoPictureNeverShowsTheDialog() {
        // Two columns rule out the answer given to a 1 x 1 grid, so what is tested below is the
        // missing picture alone.
        Depart->Edit1->setText(QStringLiteral("2"));
        QVERIFY(!Depart->SpeedButton2->isEnabled());
        QVERIFY(!ClickSave(*Depart, Launch));
        Depart->show();
        Depart->activateWindow();
        // A shortcut works in an active window only; without this wait, a key that did nothing
        // would prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(Depart.get()));
        QVERIFY(!SaveBy(*Depart, [&] { QTest::keyClick(Depart.get(), Qt::Key_S, Qt::ControlModifier); }, Launch));
        QCOMPARE(Messages->Shown, QStringList());
        LoadPicture();
        QVERIFY(Depart->SpeedButton2->isEnabled());
    }

    // Every way of setting the counts shows the grid before anything is written, and the tiles
    // written are the grid shown: typed and ended by Return, Tab or a click elsewhere, arrows,
    // the wheel, typed and saved at once by the button or its key, all in quick succession.
    void TypingPathsCutTheGridShown() {
        // Selecting the old text first makes the keys replace it: typing 6 over 1 gives 6, not 16
        // or 61.
        auto Type = [](QLineEdit* Box, const QString& Keys) {
            Box->setFocus();
            Box->selectAll();
            QTest::keyClicks(Box, Keys);
        };
        // Qt counts 120 units of angle for one notch of a wheel, so 3 notches send 360 and -1
        // sends -120, a step down.
        auto Wheel = [](QWidget* Target, int Notches) {
            QWheelEvent Event(QPointF(5, 5), Target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120 * Notches),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(Target, &Event);
        };
        // The key goes to the window and not to the box being edited, as the number typed there
        // may not have been ended yet.
        auto CtrlS = [this] { QTest::keyClick(Depart.get(), Qt::Key_S, Qt::ControlModifier); };
        // Columns and Rows are the grid expected after Set has run. SaveByKey comes last with a
        // default, so rows that leave it out save by the button.
        struct TCase {
            const char* Name;
            std::function<void(TDepart&)> Set;
            int Columns, Rows;
            bool SaveByKey = false;
        };
        // Each count is traced from a fresh 1 x 1 grid. In the wheel case, 3 notches up take the
        // columns from 1 to 4, and 2 up then 1 down take the rows from 1 to 2.
        const TCase Cases[] = {
            {"6 Return", [&](TDepart& D) { Type(D.Edit1, "6"), QTest::keyClick(D.Edit1, Qt::Key_Return); }, 6, 1},
            {"8 Return 6 Tab",
             [&](TDepart& D) {
                 // The second number is typed into the same box right after Return, so the 8
                 // already taken over must give way to the 6.
                 Type(D.Edit1, "8"), QTest::keyClick(D.Edit1, Qt::Key_Return);
                 Type(D.Edit1, "6"), QTest::keyClick(D.Edit1, Qt::Key_Tab);
             },
             6, 1},
            {"5 then a click in the rows",
             [&](TDepart& D) { Type(D.Edit1, "5"), QTest::mouseClick(D.Edit2, Qt::LeftButton); }, 5, 1},
            {"arrow keys and buttons",
             [&](TDepart& D) {
                 D.Edit1->setFocus();
                 for (int I = 0; I < 3; ++I) QTest::keyClick(D.Edit1, Qt::Key_Up);
                 // A click in the upper half of the ligs control steps up, taking the rows from 1
                 // to 2; the three Up keys before it took the columns from 1 to 4.
                 QTest::mouseClick(D.ligs, Qt::LeftButton, Qt::NoModifier, QPoint(8, 4));
             },
             4, 2},
            {"wheel", [&](TDepart& D) { Wheel(D.Edit1, 3), Wheel(D.ligs, 2), Wheel(D.ligs, -1); }, 4, 2},
            {"7 and the save button at once", [&](TDepart& D) { Type(D.Edit1, "7"); }, 7, 1},
            {"9 and Ctrl+S at once", [&](TDepart& D) { Type(D.Edit1, "9"); }, 9, 1, true},
            {"all in quick succession",
             [&](TDepart& D) {
                 // No event loop runs between the steps. The columns go 8, 6, then two wheel
                 // notches up to 8; the rows are typed as 4 and the Down key makes them 3, hence 8
                 // x 3.
                 Type(D.Edit1, "8"), QTest::keyClick(D.Edit1, Qt::Key_Return), Type(D.Edit1, "6");
                 QTest::keyClick(D.Edit1, Qt::Key_Tab), Type(D.Edit2, "4"), QTest::keyClick(D.Edit2, Qt::Key_Down);
                 Wheel(D.Edit1, 2);
             },
             8, 3, true},
        };
        for (const TCase& Case : Cases) {
            // Every case needs the grid back at 1 x 1, so the window made by init() or by the case
            // before is replaced.
            Depart = std::make_unique<TDepart>();
            Depart->show();
            Depart->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(Depart.get()));
            const QString Sub = LoadPicture();
            Case.Set(*Depart);
            // Counted from the lines drawn in the preview and not from the counters: 5 lines part
            // 6 columns, so one is added. The 0 x 0 of a missing grid cannot come out; no lines
            // mean 1 x 1.
            const int Columns = Lines(InvertedColumns(*Depart, 0)) + 1, Rows = Lines(InvertedRows(*Depart, 0)) + 1;
            QVERIFY2(Columns == Case.Columns && Rows == Case.Rows,
                     qPrintable(QStringLiteral("%1: %2 x %3 shown").arg(Case.Name).arg(Columns).arg(Rows)));
            QVERIFY2(Case.SaveByKey ? SaveBy(*Depart, CtrlS, Launch) : ClickSave(*Depart, Launch), Case.Name);
            // The extra one is the picture itself, which lies in the same folder: an 8 x 3 grid
            // leaves 25 files.
            QVERIFY2(FilesIn(Sub).size() == 1 + Columns * Rows,
                     qPrintable(QStringLiteral("%1: %2").arg(Case.Name, FilesIn(Sub).join(QLatin1Char(' ')))));
            QCOMPARE(Messages->Shown, QStringList());
        }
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
        // A second column, so that the 1 x 1 answer does not come before the dialog.
        Depart->cols->Step(+1);
        // Closing can be captured by reference because the callback runs before ClickSave returns.
        QVERIFY(ClickSave(*Depart, [&](Tpartage& D) {
            D.Rautre->click();
            D.Lautre->clear();
            if (Closing == 0) D.SpeedButton1->click();
            else if (Closing == 1) D.SpeedButton2->click();
            else D.close();
        }));
        // The empty prefix is answered once whichever way the dialog was closed, and the folder
        // still holds the picture alone.
        QCOMPARE(Messages->Shown, QStringList{NothingToCut});
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("vue.bmp")});
    }

    void CancellingIsSilent() {
        const QString Sub = LoadPicture();
        Depart->cols->Step(+1);
        // ClickSave returns true whenever the dialog was shown, even if it was then cancelled;
        // that nothing was launched is told by LaunchRequested and by the folder.
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) { D.SpeedButton2->click(); }));
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) { D.close(); }));
        QVERIFY(!Depart->partage->LaunchRequested);
        QCOMPARE(Messages->Shown, QStringList());
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("vue.bmp")});
    }

    void LaunchWritesCleanTilesRowByRow() {
        // The sides don't divide evenly: 302 / 3 and 201 / 2 both give 100, and the 2 columns and
        // 1 row of pixels left over belong to no tile.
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
        // Three corners and a point of the top edge: there a cut shifted by one pixel, or a
        // preview line that got into the tile, would show first.
        for (auto [X, Y] : {std::pair{0, 0}, {99, 99}, {0, 99}, {50, 0}})
            QCOMPARE(Tile.GetPixel(X, Y), PatternColour(100 + X, 100 + Y));
        // The end is said in the status bar, as a link to the folder.
        QVERIFY(!Depart->ExportReport->isHidden());
        // The link's address is percent-encoded, while the text the user reads keeps the plain
        // path.
        QCOMPARE(Depart->ExportReport->text(), QStringLiteral("<a href=\"%1\">%2</a>")
                                                   .arg(QUrl::fromLocalFile(Sub).toString(QUrl::FullyEncoded),
                                                        QString::fromUtf8("6 tuiles de 100 × 100 écrites dans ") + Sub));
    }

    // A picture too large to be held is previewed from a reduced copy made while reading and cut
    // by reading the file again: the same tiles as from the whole picture.
    void APictureReadRowByRowIsCutFromItsFile() {
        // Set before loading, since the load chooses its road by this limit; at 0 even this small
        // picture is read row by row.
        Depart->StreamFromPixels = 0;
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 302, 201);
        // A name in StreamedFile proves that the streamed road was taken; otherwise the checks
        // below would pass on a picture held whole.
        QVERIFY(!Depart->StreamedFile.empty());
        // The true width, not that of the reduced copy in Fitted, because the grid is laid over
        // the picture in the file.
        QCOMPARE(Depart->PictureWidth, 302);
        QVERIFY(Depart->windowTitle().contains(QStringLiteral("302")));
        QVERIFY(!Depart->Fitted.isNull());
        Depart->cols->SetPosition(3);
        Depart->ligs->Step(+1);
        QVERIFY(ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList());
        // The picture and its 3 x 2 tiles; tile 4 is then sampled at the same points as in the
        // slot that cuts from memory.
        QCOMPARE(FilesIn(Sub).size(), 7);
        TBitmap Tile;
        Tile.LoadFromFile((Sub + QStringLiteral("/vue_04.bmp")).toStdString());
        QCOMPARE(Tile.Width(), 100);
        for (auto [X, Y] : {std::pair{0, 0}, {99, 99}, {0, 99}, {50, 0}})
            QCOMPARE(Tile.GetPixel(X, Y), PatternColour(100 + X, 100 + Y));
    }

    // The export runs beside the event loop: the dialog is gone, the bar moves and the buttons
    // wait; the stop button or Escape ends it after the tile being written, and the tiles
    // written stay.
    void ExportRunsInTheBackgroundAndStops_data() {
        QTest::addColumn<bool>("ByKey");
        QTest::newRow("Arrêter") << false;
        QTest::newRow("Escape") << true;
    }
    void ExportRunsInTheBackgroundAndStops() {
        QFETCH(bool, ByKey);
        Depart->show();
        Depart->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Depart.get()));
        // 10 x 10 tiles of 200 x 200 pixels give the export enough work to be stopped on the way.
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 2000, 2000);
        Depart->cols->SetPosition(10);
        Depart->ligs->SetPosition(10);
        // The last argument keeps ClickSave from waiting for the end of the export, so the checks
        // that follow see it running.
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) {
            D.Rpng->click();
            D.SpeedButton1->click();
        }, false));
        QVERIFY(Depart->Exporting());
        QVERIFY(!Depart->partage->isVisible());
        QVERIFY(!Depart->SpeedButton1->isEnabled());
        QVERIFY(!Depart->SpeedButton2->isEnabled());
        QVERIFY(Depart->StopButton->isVisible());
        // The event loop runs here until one tile is counted; a stop before that could leave none,
        // and the lower bound below would fail.
        QTRY_VERIFY(Depart->ProgressBar1->value() >= 1);
        // Escape works wherever the keyboard went when the dialog closed.
        if (ByKey) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Depart.get(), Qt::Key_Escape);
        else Depart->StopButton->click();
        // Stopping is not immediate, as the tile in hand is finished first, so the wait gets a
        // minute instead of Qt's usual few seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!Depart->Exporting(), 60000);
        const int Written = FilesIn(Sub).size() - 1;
        // 100 would mean that the export finished before the stop reached it. The picture has
        // already been taken off the count.
        QVERIFY2(Written >= 1 && Written < 100, qPrintable(QString::number(Written)));
        // Every file besides the picture is a .png tile, so the stop leaves nothing behind under
        // another name.
        QCOMPARE(FilesIn(Sub).filter(QStringLiteral(".png")).size(), Written);
        QVERIFY(Depart->ExportReport->text().contains(
            QString::fromUtf8("Arrêté : %1 tuiles sur 100, de 200 × 200, écrites dans ").arg(Written)));
        QVERIFY(Depart->SpeedButton2->isEnabled());
        QVERIFY(Depart->StopButton->isHidden());
        QCOMPARE(Messages->Shown, QStringList());
    }

    // Tiles already there are replaced only once the user agrees, asked once for all of them.
    void ExistingTilesAreReplacedWhenAllowed() {
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 40, 30);
        Depart->cols->Step(+1);
        QVERIFY(ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Asked, QStringList());
        // One tile is cut down to the three bytes "old", so its size alone tells later whether it
        // was written again.
        QFile Old(Sub + QStringLiteral("/vue_01.bmp"));
        QVERIFY(Old.open(QIODevice::WriteOnly));
        Old.write("old");
        Old.close();
        // The recorder gives this answer to questions in place of the user.
        Messages->Answer = false;
        QVERIFY(ClickSave(*Depart, Launch));
        // Both tiles are counted in a single question; a refusal keeps all of them, as the three
        // bytes below show.
        QCOMPARE(Messages->Asked,
                 QStringList{QString::fromUtf8("2 fichiers existent déjà dans %1. Les remplacer ?").arg(Sub)});
        QCOMPARE(QFileInfo(Old.fileName()).size(), 3);
        Messages->Answer = true;
        QVERIFY(ClickSave(*Depart, Launch));
        // The list still holds the question from the refused run, so 2 means one question for each
        // export.
        QCOMPARE(Messages->Asked.size(), 2);
        QVERIFY(QFileInfo(Old.fileName()).size() > 3);
        QCOMPARE(Messages->Shown, QStringList());
    }

    // Return launches from anywhere in the dialog; Escape cancels.
    void ReturnLaunchesEscapeCancels_data() {
        QTest::addColumn<int>("Key");
        QTest::addColumn<bool>("Written");
        QTest::newRow("Return") << int(Qt::Key_Return) << true;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    }
    void ReturnLaunchesEscapeCancels() {
        QFETCH(int, Key);
        QFETCH(bool, Written);
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 40, 30);
        Depart->cols->Step(+1);
        // The key is sent to the prefix box, since a text field with the focus is where Return or
        // Escape could be swallowed before the dialog sees it.
        QVERIFY(ClickSave(*Depart, [Key](Tpartage& D) {
            D.Rautre->click();
            D.Lautre->setFocus();
            QTest::keyClick(D.Lautre, Qt::Key(Key));
        }));
        // The picture with its two tiles makes 3 files; after Escape the picture stands alone.
        QCOMPARE(FilesIn(Sub).size(), Written ? 3 : 1);
    }

    // Tab goes through the dialog as it reads: numbering, prefix, format, LANCER, ANNULER.
    void TabFollowsTheLayout() {
        Tpartage& D = *Depart->partage;
        // Tab passes over disabled controls, so the custom prefix and JPEG are chosen first to
        // bring the prefix box and the quality slider into the round.
        D.Rautre->click();
        D.Rjpg->click();
        D.show();
        QVERIFY(QTest::qWaitForWindowActive(&D));
        D.Rlin->setFocus();
        QList<QWidget*> Visited{D.Rlin};
        // The count is bounded so that a tab order that never comes back to Rlin ends in a failed
        // check and not in an endless loop.
        for (int I = 0; I < 16 && Visited.size() < 20; ++I) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Visited << QApplication::focusWidget();
            if (Visited.back() == D.Rlin) break;
        }
        // Each control maps to its place in the reading order.
        auto Place = [&](QWidget* W) {
            // The three group boxes are told by the parent of the control, the buttons by
            // themselves. Any other control gives -1, which breaks the rising order, as the list
            // starts at 0.
            if (W->parentWidget() == D.GroupBox2) return 0;
            if (W->parentWidget() == D.GroupBox1) return 1;
            if (W->parentWidget() == D.GroupBox3) return 2;
            return W == D.SpeedButton1 ? 3 : W == D.SpeedButton2 ? 4 : W == D.MoreButton ? 5 : -1;
        };
        QList<int> Places;
        for (QWidget* W : Visited) Places << Place(W);
        // The last entry is Rlin again, with place 0, and is left out of the order. Equal
        // neighbours are allowed, since a group may hold several stops.
        QVERIFY2(std::is_sorted(Places.begin(), Places.end() - 1), qPrintable(QString::number(Places.size())));
        const QList<int> Before = Places.mid(0, Places.size() - 1);
        // Six different values mean that places 0 to 5 were all reached; a sorted list alone would
        // not notice a group that Tab skips.
        QCOMPARE(QSet<int>(Before.begin(), Before.end()).size(), 6);
        QCOMPARE(Visited.back(), D.Rlin);
        D.hide();
    }

    void CustomPrefixAndCoordinates() {
        // Two dots in the name: just the last extension is taken off, so the tiles made further
        // down begin with "scan.old".
        const QString Sub = LoadPicture(QStringLiteral("scan.old.bmp"), 40, 40);
        Depart->cols->Step(+1);
        Depart->ligs->Step(+1);
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) {
            D.Rxy->click();
            D.Rautre->click();
            QCOMPARE(D.Lautre->text(), QStringLiteral("Image"));
            D.SpeedButton1->click();
        }));
        // Rxy writes two numbers of two digits, one for each direction, where the plain numbering
        // writes one.
        QCOMPARE(FilesIn(Sub), (QStringList{"Image_00_00.bmp", "Image_00_01.bmp", "Image_01_00.bmp", "Image_01_01.bmp",
                                            "scan.old.bmp"}));
        // The dialog kept its choices; back to the picture's name.
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) {
            // Checked inside the second showing, before anything is clicked, so what is seen is
            // what the first launch left.
            QVERIFY(D.Rxy->isChecked());
            QVERIFY(D.Rautre->isChecked());
            D.Rnom->click();
            D.Rlin->click();
            D.SpeedButton1->click();
        }));
        // The 2 x 2 grid is numbered 0 to 3 again, so the last tile ends in _03.
        QVERIFY(FilesIn(Sub).contains(QStringLiteral("scan.old_03.bmp")));
        QCOMPARE(Messages->Shown, QStringList());
    }

    void TilesFollowTheLastChosenFile() {
        LoadPicture();
        Depart->cols->Step(+1);
        QTemporaryDir Other;
        // The file is never made, so opening it is sure to fail.
        const QString Refused = Other.path() + QStringLiteral("/notes.txt");
        Depart->OpenPicture(Refused);
        // The failed load has left its message; it is cleared here so that it does not mix with
        // those of the export.
        Messages->Shown.clear();
        QVERIFY(ClickSave(*Depart, Launch));
        // The picture loaded before is the one cut, but the tiles take the folder and the name of
        // the file chosen last, even though it could not be read.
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
            // The Button column is an index into this array, so its order must stay that of the
            // rows above.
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
        // Drawing onto a 24-bit bitmap brings every format, palette pictures included, to the same
        // kind of pixels before they are compared.
        Tile.Canvas().Draw(0, 0, Picture.Graphic());
        int64_t Difference = 0;
        for (int Y = 0; Y < 10; ++Y)
            for (int X = 0; X < 20; ++X) {
                const TColor Got = Tile.GetPixel(X, Y);
                const TColor Want = PatternColour(20 + X, Y);
                Difference += std::abs(GetRValue(Got) - GetRValue(Want)) + std::abs(GetGValue(Got) - GetGValue(Want)) +
                              std::abs(GetBValue(Got) - GetBValue(Want));
            }
        // The bound is a sum over 20 x 10 pixels of 3 channels, 600 values: JPG may differ by 9600
        // in all, GIF by 600, BMP and PNG by nothing.
        QVERIFY2(Difference <= int64_t(Tolerance) * 20 * 10 * 3, qPrintable(QString::number(Difference)));
    }

    void UnwritableFolderEndsTheExportWithItsMessage() {
        const QString Sub = LoadPicture();
        Depart->cols->Step(+1);
        // Set after the load, which would have replaced it. This folder is not made on the way,
        // unlike one typed in the dialog's own field.
        Depart->OutputFolder = (Sub + QStringLiteral("/missing/")).toStdString();
        QVERIFY(ClickSave(*Depart, Launch));
        // Two tiles were due but one message comes: the export ends at the first file it cannot
        // create.
        QCOMPARE(Messages->Shown, QStringList{QString::fromUtf8("Impossible de créer le fichier %1/missing/vue_00.bmp : aucun fichier ou dossier de ce nom").arg(Sub)});
    }

    // A grid finer than the picture cannot be set: the counters stop at its sides.
    void AGridFinerThanThePictureIsRefusedAtOnce() {
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 40, 30);
        // One more than the picture's 40 pixels of width; the counter stops at 40 instead of
        // raising an error.
        Depart->cols->SetPosition(41);
        Depart->ligs->Step(+1);
        QVERIFY(ClickSave(*Depart, Launch));
        QCOMPARE(Messages->Shown, QStringList());
        // 40 x 2 tiles, each one pixel wide, and the picture: 81 files.
        QCOMPARE(FilesIn(Sub).size(), 1 + 40 * 2);
    }

    // A prefix that makes the first tile's name the picture's: refused, the picture kept as it was.
    void ATileNamedLikeThePictureIsRefused() {
        const QString Sub = LoadPicture(QStringLiteral("p_00.bmp"), 40, 30);
        const QString Picture = Sub + QStringLiteral("/p_00.bmp");
        QFile In(Picture);
        QVERIFY(In.open(QIODevice::ReadOnly));
        // All the bytes are kept, since a picture written over by its own first tile could still
        // have the same name and be readable.
        const QByteArray Original = In.readAll();
        In.close();
        Depart->cols->Step(+1);
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) {
            D.Rautre->click();
            // The prefix "p", the number "_00" and ".bmp" make exactly the picture's own name.
            D.Lautre->setText(QStringLiteral("p"));
            D.SpeedButton1->click();
        }));
        QCOMPARE(Messages->Shown,
                 QStringList{QString::fromUtf8("Impossible de créer le fichier %1 : c'est l'image à découper").arg(Picture)});
        // The second tile, p_01.bmp, would harm nothing, but it is not written either: the refusal
        // is for the whole export.
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("p_00.bmp")});
        QVERIFY(In.open(QIODevice::ReadOnly));
        QCOMPARE(In.readAll(), Original);
    }

    // A prefix holding "/" would lead the tiles out of their folder: refused, nothing written.
    void APrefixLeavingTheFolderIsRefused() {
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 40, 30);
        Depart->cols->Step(+1);
        QVERIFY(ClickSave(*Depart, [](Tpartage& D) {
            D.Rautre->click();
            D.Lautre->setText(QStringLiteral("../b"));
            D.SpeedButton1->click();
        }));
        // The expected text is taken from the program's own message, so this check does not depend
        // on its wording or its translation.
        QCOMPARE(Messages->Shown, QStringList{QString::fromUtf8(SPrefixLeavesFolder.Translated())});
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("vue.bmp")});
        // From the picture's folder, "../b" leads here, so a tile that got out would be seen. The
        // numbered folders are not files and don't count.
        QCOMPARE(FilesIn(Folder.path()), QStringList());
    }

    void DialogEnablingAndMemory() {
        Tpartage& D = *Depart->partage;
        QVERIFY(!D.isVisible());
        // The choices of a new dialog: running numbers, the picture's name as prefix, and BMP, for
        // which the quality slider has no use.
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
        // Leaving JPEG disables the slider but keeps its value, so coming back finds 40 and not
        // the 85 it began with.
        QCOMPARE(D.Label3->text(), QStringLiteral("40"));
        D.Rjpg->click();
        QVERIFY(D.TB->isEnabled());
        QCOMPARE(D.TB->value(), 40);
        // The keys show the slider's steps: Home goes to 0, PageUp adds 2 and Right adds 1, which
        // gives the 3 read into the options below.
        QTest::keyClick(D.TB, Qt::Key_Home);
        QCOMPARE(D.Label3->text(), QStringLiteral("0"));
        QTest::keyClick(D.TB, Qt::Key_PageUp);
        QCOMPARE(D.TB->value(), 2);
        QTest::keyClick(D.TB, Qt::Key_Right);
        QCOMPARE(D.TB->value(), 3);

        TExportOptions Options;
        D.ReadChoices(Options);
        // The pointer itself is compared: the options refer to the registry's own writer and not
        // to a copy of it.
        QCOMPARE(Options.Writer, GetTileWriters().Find("jpg"));
        QCOMPARE(Options.WriterOptions.JpegQuality, 3);
        QVERIFY(!Options.CustomPrefix);

        // The quality applies to JPEG and WebP, the compression to PNG alone; WebP is one of the
        // five formats though its button sits in the other part.
        QVERIFY(!D.PngLevel->isEnabled());
        D.Rwebp->click();
        // Qt unchecks radio buttons by itself among children of one parent. Rwebp has another
        // parent than Rjpg, so the dialog must do it, and this has to hold in both directions.
        QVERIFY(!D.Rjpg->isChecked());
        QVERIFY(D.TB->isEnabled() && !D.PngLevel->isEnabled());
        QCOMPARE(D.Label2->text(), QString::fromUtf8("Qualité WebP"));
        D.Rpng->click();
        QVERIFY(!D.Rwebp->isChecked());
        QVERIFY(!D.TB->isEnabled() && D.PngLevel->isEnabled());
        // The label goes back to JPEG for any format but WebP, even while the slider under it is
        // disabled.
        QCOMPARE(D.Label2->text(), QString::fromUtf8("Qualité JPEG"));
        D.Rgif->click();
        QVERIFY(!D.TB->isEnabled() && !D.PngLevel->isEnabled());
    }

    // The other part's choices reach the tiles: WebP at its quality, the digits, the tiles of one
    // colour left out (the others keep their numbers), a folder of their own made when missing.
    void OtherOptionsReachTheTiles() {
        const QString Sub = LoadPicture(QStringLiteral("vue.bmp"), 40, 30);
        {
            // The right half white: tiles 1 and 3 of the 2 x 2 grid are of one colour.
            TBitmap Picture;
            Picture.LoadFromFile((Sub + QStringLiteral("/vue.bmp")).toStdString());
            for (int Y = 0; Y < 30; ++Y)
                for (int X = 20; X < 40; ++X) Picture.SetPixel(X, Y, clWhite);
            Picture.SaveToFile((Sub + QStringLiteral("/vue.bmp")).toStdString());
            // The file has changed under the window, which still holds the pixels of the first
            // load, so it is opened again.
            Depart->OpenPicture(Sub + QStringLiteral("/vue.bmp"));
        }
        Depart->cols->SetPosition(2);
        Depart->ligs->SetPosition(2);
        // Two levels that don't exist yet, so the export has to make the parent as well.
        const QString Out = Sub + QStringLiteral("/tuiles/ici");
        QVERIFY(ClickSave(*Depart, [&](Tpartage& D) {
            D.MoreButton->click();
            D.Rwebp->click();
            D.TB->setValue(100);
            D.Digits->setValue(3);
            D.SkipUniform->setChecked(true);
            D.Manifest->setChecked(true);
            D.Folder->setText(Out);
            D.SpeedButton1->click();
        }));
        QCOMPARE(Messages->Shown, QStringList());
        // The numbers 001 and 003 are missing and not closed up, so a tile's number still tells
        // its place in the grid.
        QCOMPARE(FilesIn(Out), (QStringList{"vue_000.webp", "vue_002.webp", "vue_tiles.json"}));
        // The manifest names every tile, those of one colour marked as left out.
        QFile Json(Out + QStringLiteral("/vue_tiles.json"));
        QVERIFY(Json.open(QIODevice::ReadOnly));
        // A missing key gives an undefined value and in the end an empty array, so a malformed
        // manifest fails at the size check and does not crash.
        const QJsonArray Tiles = QJsonDocument::fromJson(Json.readAll())["pictures"][0]["tiles"].toArray();
        QCOMPARE(Tiles.size(), 4);
        QStringList Described;
        for (const QJsonValue& Tile : Tiles)
            Described << Tile["file"].toString() + (Tile["skipped"].toBool() ? QStringLiteral(" skipped") : QString());
        QCOMPARE(Described, (QStringList{"vue_000.webp", "vue_001.webp skipped", "vue_002.webp", "vue_003.webp skipped"}));
        QVERIFY2(Depart->ExportReport->text().contains(
                     QString::fromUtf8("2 tuiles de 20 × 15 écrites dans %1 ; 2 tuiles d'une seule couleur laissées de côté").arg(Out)),
                 qPrintable(Depart->ExportReport->text()));
        // With a folder of its own chosen, nothing is written beside the picture, not even the
        // manifest.
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("vue.bmp")});
        // Quality 100 is WebP's lossless coding.
        QFile Tile(Out + QStringLiteral("/vue_002.webp"));
        QVERIFY(Tile.open(QIODevice::ReadOnly));
        const QByteArray Head = Tile.read(16);
        // A RIFF file has its mark in bytes 0-3, a size in bytes 4-7 that is not compared, then
        // "WEBP" and the name of the first chunk; "VP8L" is the lossless one.
        QCOMPARE(Head.mid(0, 4), QByteArray("RIFF"));
        QCOMPARE(Head.mid(8, 8), QByteArray("WEBPVP8L"));
    }

    // The grid and the dialog's choices outlast the run: kept when the window closes, given back
    // to the next; the open button's list holds the pictures last opened that are still there.
    void ChoicesAndRecentPicturesOutlastTheRun() {
        // Settings outlive a window, so what other slots have stored must go first; they are
        // cleared again at the end for the slots that follow.
        QSettings().clear();
        const QString First = LoadPicture(QStringLiteral("a.bmp")) + QStringLiteral("/a.bmp");
        const QString Second = LoadPicture(QStringLiteral("b.bmp")) + QStringLiteral("/b.bmp");
        Depart->OpenPicture(First);
        // The pictures were opened in the order a, b, a: opening one again moves it to the front
        // and does not list it twice.
        QCOMPARE(RecentPictures(), (QStringList{First, Second}));
        Depart->cols->SetPosition(4);
        Depart->ligs->SetPosition(3);
        Tpartage& Dialog = *Depart->partage;
        Dialog.Rgif->setChecked(true);
        Dialog.Rxy->setChecked(true);
        Dialog.Rautre->setChecked(true);
        Dialog.Lautre->setText(QString::fromUtf8("pièce"));
        Dialog.TB->setValue(70);
        // Closing the window is what stores the grid and the choices, so it has to come after all
        // the settings above.
        Depart->close();

        TDepart Next;
        QCOMPARE(Next.cols->Position(), 1);  // only the program restores
        Next.RestoreSettings();
        QCOMPARE(Next.cols->Position(), 4);
        QCOMPARE(Next.ligs->Position(), 3);
        TExportOptions Options;
        Next.partage->ReadChoices(Options);
        QCOMPARE(QString::fromStdString(Options.Writer->Name), QStringLiteral("gif"));
        QCOMPARE(Options.Numbering, TNumbering::ColumnRow);
        QVERIFY(Options.CustomPrefix);
        QCOMPARE(QString::fromStdString(Options.PrefixText), QString::fromUtf8("pièce"));
        QCOMPARE(Options.WriterOptions.JpegQuality, 70);
        // Restoring the custom prefix must also enable its text box, as a click on the button
        // would.
        QVERIFY(Next.partage->Lautre->isEnabled());

        // A picture gone is dropped; the menu opens the others.
        QFile::remove(Second);
        QCOMPARE(RecentPictures(), QStringList{First});
        // The menu is filled at the moment it is about to show; it is not opened here, so the
        // signal is sent by hand.
        emit Next.RecentMenu->aboutToShow();
        const QList<QAction*> Items = Next.RecentMenu->actions();
        QCOMPARE(Items.size(), 1);
        QCOMPARE(Items[0]->text(), QStringLiteral("a.bmp"));
        Items[0]->trigger();
        QVERIFY(Next.PictureLoaded);
        QCOMPARE(Next.OD->FileName(), First);

        // Settings out of place are ignored.
        QSettings().setValue(QStringLiteral("Grid/Columns"), QStringLiteral("many"));
        QSettings().setValue(QStringLiteral("Tiles/Format"), QStringLiteral("exe"));
        // A quality past the end of the scale is dropped, not brought down to 100: the 85 of a new
        // dialog is expected below. The word for the columns and the unknown format fall back to 1
        // and BMP likewise.
        QSettings().setValue(QStringLiteral("Tiles/Quality"), 400);
        TDepart Third;
        Third.RestoreSettings();
        QCOMPARE(Third.cols->Position(), 1);
        Third.partage->ReadChoices(Options);
        QCOMPARE(QString::fromStdString(Options.Writer->Name), QStringLiteral("bmp"));
        QCOMPARE(Options.WriterOptions.JpegQuality, 85);
        QSettings().clear();
    }

    // A folder chosen in the dialog that cannot be made is said, and the dialog comes back with
    // the folder ready to be mended.
    void AFolderThatCannotBeMadeIsOfferedAgain() {
        const QString Sub = LoadPicture();
        Depart->cols->SetPosition(2);
        // The path goes through the picture as if it were a folder, so it cannot be made whatever
        // rights the user has.
        const QString Blocked = Sub + QStringLiteral("/vue.bmp/tuiles");  // the picture is in the way
        Tpartage& D = *Depart->partage;
        bool Offered = false;
        QTimer Poll;
        connect(&Poll, &QTimer::timeout, [&] {
            // The timer also ticks during the first showing, when no message has come yet, and
            // after the dialog has gone; both are passed over, so Offered keeps the result of the
            // second showing.
            if (!D.isVisible() || Messages->Shown.isEmpty()) return;
            Offered = !D.MorePart->isHidden() && D.Folder->selectedText() == Blocked;
            // The dialog that came back waits for an answer that the callback, meant for the first
            // showing, does not give.
            D.reject();
        });
        // Started before ClickSave, which may not return until the dialog shown again has been
        // closed.
        Poll.start(10);
        QVERIFY(ClickSave(*Depart, [&](Tpartage& Dialog) {
            Dialog.MoreButton->click();
            Dialog.Folder->setText(Blocked);
            Dialog.SpeedButton1->click();
        }));
        QTRY_VERIFY(Offered);
        QCOMPARE(Messages->Shown.size(), 1);
        QVERIFY2(Messages->Shown[0].contains(Blocked), qPrintable(Messages->Shown[0]));
        QCOMPARE(FilesIn(Sub), QStringList{QStringLiteral("vue.bmp")});
        D.Folder->clear();
    }

    void DialogLayout() {
        Tpartage& D = *Depart->partage;
        QCOMPARE(D.windowTitle(), QStringLiteral("Quadrillette"));
        // The dialog's own controls keep their places above the button that opens the rest.
        QCOMPARE(D.size(), QSize(346, 298));
        QVERIFY(D.MorePart->isHidden());
        // Places are relative to each control's parent: Rlin at (8, 24) lies in GroupBox2, itself
        // at (8, 32) in the dialog.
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
        D.MoreButton->click();
        // Opening the other part adds 144 pixels of height and leaves the width; a second click
        // must give back exactly the first size.
        QCOMPARE(D.size(), QSize(346, 442));
        QVERIFY(!D.MorePart->isHidden());
        QVERIFY(D.rect().contains(D.MorePart->geometry()));
        // Compared again with the part open, since a layout that shared out the new height would
        // move the controls above.
        for (const auto& [Control, Place] : Places) QCOMPARE(Control->geometry(), Place);
        D.MoreButton->click();
        QCOMPARE(D.size(), QSize(346, 298));
        QCOMPARE(D.Rlin->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(D.Rlin->font().pixelSize(), 13);
        QCOMPARE(D.SpeedButton2->palette().color(QPalette::ButtonText), QColor(128, 0, 0));
        QCOMPARE(D.SpeedButton1->font().pixelSize(), 27);
    }
};

Q_REGISTER_WINDOW_TEST(TExportTest)

}  // namespace q::test

#include "ExportTest.moc"

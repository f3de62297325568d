// The open dialog (its filter from the registry, its preview pane) and the message box that
// every message goes through.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "app/PictureDialog.h"
#include "formats/Picture.h"
#include "tests/app/WindowTest.h"

namespace q::test {

// Checks how a pipe-separated filter string becomes dialog filters, how the preview pane answers
// readable and unreadable paths, and how messages, questions and exceptions reach the user. Each
// dialog slot builds its own TOpenPictureDialog, so no selection passes from one to the next; the
// temporary Folder is what the slots share. The message box slot answers a real modal box from a
// timer set before the call, while the guard slot reads the text from a TMessageRecorder.
class TDialogsTest : public QObject {
    Q_OBJECT
    QTemporaryDir Folder;

private slots:
    void FilterKeepsDescriptionsAndMatchesEveryPattern() {
        const QStringList Filters = NameFiltersFromGraphicFilter(
            "Tout (*.gif;*.bmp)|*.gif;*.bmp|GIF Image (*.gif)|*.gif|Bitmaps (*.bmp)|*.bmp");
        // The patterns follow the whole description, their semicolons turned into spaces:
        // "*.gif;*.bmp" ends as "(*.gif *.bmp)". The list stands in parentheses because QCOMPARE
        // is a macro and would split it at its commas.
        QCOMPARE(Filters, (QStringList{"Tout (*.gif;*.bmp) (*.gif *.bmp)", "GIF Image (*.gif) (*.gif)",
                                       "Bitmaps (*.bmp) (*.bmp)"}));
        TOpenPictureDialog Dialog(nullptr);
        Dialog.setNameFilters(Filters);
        // What the user reads is the description alone, the entry for all formats first.
        auto* Types = Dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        // The combo box is found by the object name Qt's own dialog gives it; a native dialog has
        // no such child, and the next line would go through a null pointer.
        QVERIFY(Types);
        QCOMPARE(Types->itemText(0), QStringLiteral("Tout (*.gif;*.bmp)"));
        QCOMPARE(Types->itemText(2), QStringLiteral("Bitmaps (*.bmp)"));
    }

    void DialogListsTheRegistry() {
        TOpenPictureDialog Dialog(nullptr);
        const size_t Entries = GetFileFormats().Entries().size();
        // Five formats make six filters, one for all of them and one each; a single format needs
        // no collective entry and makes one.
        QCOMPARE(size_t(Dialog.nameFilters().size()), Entries > 1 ? Entries + 1 : Entries);
        auto* Types = Dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(Types);
        QCOMPARE(Types->currentIndex(), 0);
        if (Entries > 1) QVERIFY(Dialog.nameFilters().first().startsWith(QStringLiteral("Tout (")));
    }

    void PreviewPaneShowsTheSelectedPicture() {
        TOpenPictureDialog Dialog(nullptr);
        Dialog.ShowPreview(WritePatternPicture(Folder.path(), QStringLiteral("pane.bmp"), 40, 30));
        QCOMPARE(Dialog.PictureLabel()->text(), QStringLiteral(" (40x30)"));
        QCOMPARE(Dialog.PaintPanel()->pixmap().size(), QSize(40, 30));
        QVERIFY(Dialog.PreviewButton()->isEnabled());
        QCOMPARE(Dialog.PreviewButton()->toolTip(), QString::fromUtf8("Prévisualiser"));

        const QString Unreadable = Folder.path() + QStringLiteral("/broken.bmp");
        QFile File(Unreadable);
        QVERIFY(File.open(QIODevice::WriteOnly));
        // Two bytes give the bitmap signature and no header, so the name and the start look right
        // but nothing can be read.
        File.write("BM");
        File.close();
        // The same dialog has just shown a good picture, so each of these paths must also clear
        // the label, the pane and the button. They stand for a damaged file, a folder and no
        // selection.
        for (const QString& Path : {Unreadable, Folder.path(), QString()}) {
            Dialog.ShowPreview(Path);
            QCOMPARE(Dialog.PictureLabel()->text(), QStringLiteral("Image :"));
            QCOMPARE(Dialog.PaintPanel()->text(), QStringLiteral("(vide)"));
            QVERIFY(!Dialog.PreviewButton()->isEnabled());
        }
    }

    // Short texts too get a box wide enough for the title bar to show the whole name; questions
    // answer "Oui" or "Non".
    void MessageBoxIsCaptionedWithTheTitle_data() {
        QTest::addColumn<bool>("Question");
        QTest::addColumn<QString>("Press");  // the button pressed, for a question
        QTest::addColumn<bool>("Answer");
        QTest::newRow("message") << false << QString() << false;
        QTest::newRow("question answered yes") << true << QStringLiteral("Oui") << true;
        QTest::newRow("question answered no") << true << QStringLiteral("Non") << false;
    }
    void MessageBoxIsCaptionedWithTheTitle() {
        QFETCH(bool, Question);
        QFETCH(QString, Press);
        QFETCH(bool, Answer);
        QString Caption;
        QString Text;
        QStringList Buttons;
        int Width = 0;
        // Set before the box opens, because the call below blocks in the box's own event loop
        // until it is closed; the timer fires inside that loop, while the captured locals are
        // still alive.
        QTimer::singleShot(0, [&] {
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!Box) return;
            Caption = Box->windowTitle();
            Text = Box->text();
            Width = Box->width();
            for (QAbstractButton* Button : Box->buttons()) {
                Buttons << Button->text();
                if (Button->text() == Press) Button->click();
            }
            // No button matches the empty Press of a plain message, so the box is still open here
            // and must be accepted or the slot would wait without end.
            if (Box->isVisible()) Box->accept();
        });
        // The comma operator runs ShowMessage and then yields false, the Answer of the message
        // row, so both kinds end in the same comparison.
        const bool Got = Question ? Messenger().Ask(nullptr, QStringLiteral("Oui ?")) : (ShowMessage(nullptr, QStringLiteral("Non.")), false);
        QCOMPARE(Caption, QStringLiteral("Quadrillette"));
        QCOMPARE(Text, Question ? QStringLiteral("Oui ?") : QStringLiteral("Non."));
        QCOMPARE(Buttons.size(), Question ? 2 : 1);
        if (Question) QVERIFY(Buttons.contains(QStringLiteral("Oui")) && Buttons.contains(QStringLiteral("Non")));
        QVERIFY2(Width >= 260, qPrintable(QString::number(Width)));
        QCOMPARE(Got, Answer);
    }

    void GuardShowsTheErrorAndGoesOn() {
        TMessageRecorder Messages;
        bool After = false;
        // The exception has to stop inside Guarded; if it came out, the second call would not be
        // reached and After would stay false.
        Guarded(nullptr, [] { throw std::runtime_error("Erreur de lecture du flux"); });
        Guarded(nullptr, [&] { After = true; });
        QCOMPARE(Messages.Shown, QStringList{QStringLiteral("Erreur de lecture du flux")});
        QVERIFY(After);
    }
};

Q_REGISTER_WINDOW_TEST(TDialogsTest)

}  // namespace q::test

#include "DialogsTest.moc"

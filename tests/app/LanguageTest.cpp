// The window in English and in French: the captions and messages of each language, captions
// that fit their places in both, and the language chosen in the "?" box, kept in the settings
// and applied at the next start, Qt's own texts included.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include "app/Depart.h"
#include "app/Language.h"
#include "app/Partage.h"
#include "app/PictureDialog.h"
#include "app/UpDown.h"
#include "platform/Exceptions.h"
#include "tests/app/WindowTest.h"

namespace q::test {

namespace {

const QString LanguageKey = QStringLiteral("Language");

// French shows in its accents and in the space it puts before two-part punctuation.
bool LooksFrench(const QString& Text) {
    static const QRegularExpression Marks(QString::fromUtf8("[àâçéèêëîïôùûüÀÉÈ]| [:?!;]"));
    return Text.contains(Marks);
}

// Every caption of the tool bar and of the options dialog, with the control it must fit.
QList<QWidget*> CaptionedControls(TDepart& Depart) {
    Tpartage& D = *Depart.partage;
    return {Depart.Label1, Depart.Label2, D.Label1,    D.GroupBox2, D.Rlin, D.Rxy,          D.GroupBox1, D.Rnom,
            D.Rautre,      D.GroupBox3,   D.Label2,    D.Rbmp,      D.Rgif, D.Rjpg,         D.Rpng,      D.SpeedButton1,
            D.SpeedButton2};
}

// The room a caption needs in its control, as the control's style lays it out.
int NeededWidth(QWidget* Control) {
    if (auto* Label = qobject_cast<QLabel*>(Control))
        return Label->fontMetrics().horizontalAdvance(Label->text()) + 2 * Label->frameWidth() + 2 * Label->margin();
    if (auto* Group = qobject_cast<QGroupBox*>(Control)) return Group->minimumSizeHint().width();
    return Control->sizeHint().width();
}

QString CaptionOf(QWidget* Control) {
    if (auto* Label = qobject_cast<QLabel*>(Control)) return Label->text();
    if (auto* Group = qobject_cast<QGroupBox*>(Control)) return Group->title();
    if (auto* Button = qobject_cast<QAbstractButton*>(Control)) return Button->text();
    return {};
}

}  // namespace

class TLanguageTest : public QObject {
    Q_OBJECT

    // The system's language of the test run, French, and no choice remembered.
    static void BackToFrench() {
        QSettings().remove(LanguageKey);
        qputenv("LANGUAGE", "fr");
        StartLanguage(*QCoreApplication::instance());
    }

private slots:
    void cleanup() { BackToFrench(); }

    void EnglishCaptionsAndMessages() {
        SelectLanguage("en");
        TMessageRecorder Messages;
        TDepart Depart;
        const std::pair<QString, const char*> Cases[] = {
            {Depart.Label1->text(), "columns: "},
            {Depart.Label2->text(), "rows: "},
            {Depart.SpeedButton1->toolTip(), "Click to load the picture to cut (Ctrl+O)"},
            {Depart.ligs->toolTip(), "Sets the number of rows"},
            {Depart.StopButton->text(), "Stop"},
            {Depart.partage->Label1->text(), "Making the tiles"},
            {Depart.partage->Rautre->text(), "Other (specify)"},
            {Depart.partage->SpeedButton1->text(), "START"},
            {Depart.OD->windowTitle(), "Open"},
            {Depart.OD->PictureLabel()->text(), "Picture:"},
            {EmptyPictureMessage(QStringLiteral("/t/blank.bmp")), "The picture blank.bmp is empty (zero width or height): it is not loaded."},
            {ReplaceQuestion(1, QStringLiteral("/t")), "1 file already exists in /t. Replace it?"},
            {ReplaceQuestion(3, QStringLiteral("/t")), "3 files already exist in /t. Replace them?"},
            {ExportReportText(6, 6, 100, 100, QStringLiteral("/t"), false), "6 tiles of 100 × 100 written to /t"},
            {ExportReportText(1, 100, 20, 20, QStringLiteral("/t"), true), "Stopped: 1 of 100 tiles, 20 × 20, written to /t"},
            {QtText(SReadError), "Stream read error"},
        };
        for (const auto& [Got, English] : Cases) {
            QCOMPARE(Got, QString::fromUtf8(English));
            QVERIFY2(!LooksFrench(Got), qPrintable(Got));
        }
        Depart.SpeedButton3->click();
        QCOMPARE(Messages.Shown.size(), 1);
        QVERIFY(Messages.Shown[0].startsWith(QStringLiteral("Quadrillette: cuts a picture")));
        QVERIFY2(!LooksFrench(Messages.Shown[0]), qPrintable(Messages.Shown[0]));

        // And back: the French of before, word for word, the singular forms included.
        SelectLanguage("fr");
        TDepart French;
        QCOMPARE(French.Label1->text(), QStringLiteral("colonnes : "));
        QCOMPARE(ReplaceQuestion(1, QStringLiteral("/t")), QString::fromUtf8("1 fichier existe déjà dans /t. Le remplacer ?"));
        QCOMPARE(ExportReportText(1, 100, 20, 20, QStringLiteral("/t"), true),
                 QString::fromUtf8("Arrêté : 1 tuiles sur 100, de 20 × 20, écrites dans /t"));
    }

    // No caption is cut short, in either language, at the places the layout gives them; the
    // status bar's hints fit the bar.
    void CaptionsFitTheirControls_data() {
        QTest::addColumn<QString>("Language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("French") << QStringLiteral("fr");
    }
    void CaptionsFitTheirControls() {
        QFETCH(QString, Language);
        SelectLanguage(Language.toStdString());
        TMessageRecorder Messages;
        TDepart Depart;
        for (QWidget* Control : CaptionedControls(Depart)) {
            QVERIFY(!CaptionOf(Control).isEmpty());
            QVERIFY2(NeededWidth(Control) <= Control->width(),
                     qPrintable(QStringLiteral("%1: %2 > %3").arg(CaptionOf(Control)).arg(NeededWidth(Control)).arg(Control->width())));
        }
        for (QWidget* Control : {static_cast<QWidget*>(Depart.SpeedButton1), static_cast<QWidget*>(Depart.SpeedButton2),
                                 static_cast<QWidget*>(Depart.Edit1), static_cast<QWidget*>(Depart.Edit2),
                                 static_cast<QWidget*>(Depart.SpeedButton3)})
            QVERIFY(Depart.StatusBar1->fontMetrics().horizontalAdvance(Control->toolTip()) < Depart.StatusBar1->width() - 8);
    }

    // A choice kept in the settings is the language of the next start; anything else in the
    // settings leaves the system's.
    void RememberedChoiceAppliesAtStart_data() {
        QTest::addColumn<QString>("Remembered");
        QTest::addColumn<QString>("Expected");
        QTest::addColumn<QString>("Caption");
        QTest::addColumn<QString>("QtCancel");  // Qt's own text follows the same language
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("en") << QStringLiteral("columns: ") << QStringLiteral("Cancel");
        QTest::newRow("French") << QStringLiteral("fr") << QStringLiteral("fr") << QStringLiteral("colonnes : ") << QStringLiteral("Annuler");
        QTest::newRow("none") << QString() << QStringLiteral("fr") << QStringLiteral("colonnes : ") << QStringLiteral("Annuler");
        QTest::newRow("unknown") << QStringLiteral("xx") << QStringLiteral("fr") << QStringLiteral("colonnes : ") << QStringLiteral("Annuler");
    }
    void RememberedChoiceAppliesAtStart() {
        QFETCH(QString, Remembered);
        QFETCH(QString, Expected);
        QFETCH(QString, Caption);
        QFETCH(QString, QtCancel);
        if (!Remembered.isEmpty()) QSettings().setValue(LanguageKey, Remembered);
        StartLanguage(*QCoreApplication::instance());
        QCOMPARE(QString::fromStdString(SystemLanguage()), QStringLiteral("fr"));
        QCOMPARE(QString::fromStdString(LanguageInUse()), Expected);
        TMessageRecorder Messages;
        TDepart Depart;
        QCOMPARE(Depart.Label1->text(), Caption);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QtCancel);
    }

    // The "?" box lists the system's language and each language by its own name; a choice is
    // kept at once and announced, in the language chosen, for the next start.
    void AboutBoxChoosesTheLanguage() {
        QStringList Items;
        QStringList Kept;
        QStringList Notes;
        QString Shown;
        QTimer::singleShot(0, [&] {
            auto* Box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!Box) return;
            Shown = Box->findChild<QLabel*>()->text();
            auto* Languages = Box->findChild<QComboBox*>(QStringLiteral("Languages"));
            auto* Note = Box->findChild<QLabel*>(QStringLiteral("LanguageNote"));
            for (int I = 0; I < Languages->count(); ++I) Items << Languages->itemText(I);
            for (int I : {1, 2, 0}) {
                Languages->setCurrentIndex(I);
                Kept << QSettings().value(LanguageKey, QStringLiteral("-")).toString();
                Notes << (Note->isHidden() ? QString() : Note->text());
            }
            Box->accept();
        });
        Messenger().ShowAbout(nullptr, QStringLiteral("Quadrillette"));
        QCOMPARE(Shown, QStringLiteral("Quadrillette"));
        QCOMPARE(Items, (QStringList{QStringLiteral("Langue du système"), QStringLiteral("English"), QString::fromUtf8("Français")}));
        QCOMPARE(Kept, (QStringList{QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("-")}));
        QCOMPARE(Notes, (QStringList{QStringLiteral("The language changes at the next start."), QString(), QString()}));
        // The note was said in English while the window went on in French.
        QCOMPARE(QString::fromStdString(LanguageInUse()), QStringLiteral("fr"));
        QCOMPARE(QtText(SReadError), QStringLiteral("Erreur de lecture du flux"));
    }
};

Q_REGISTER_WINDOW_TEST(TLanguageTest)

}  // namespace q::test

#include "LanguageTest.moc"

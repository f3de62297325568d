// The keys of the window: Ctrl+O, Ctrl+S and F1 run the handlers of the open, save and "?"
// buttons, and every tool-bar control's tooltip says what its status-bar hint says.
#include <QLineEdit>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include "app/Depart.h"
#include "app/PictureDialog.h"
#include "app/UpDown.h"
#include "tests/app/WindowTest.h"

namespace q::test {

// Each slot builds its own window, with the recorder declared first so that it outlives the window
// and catches what the window says.
class TKeyboardTest : public QObject {
    Q_OBJECT

    // Shortcuts reach only the active window.
    static void Activate(TDepart& Depart) {
        Depart.show();
        Depart.activateWindow();
        // Activation comes through events, so the wait runs the event loop; a key sent before it
        // ends could miss the shortcut.
        QVERIFY(QTest::qWaitForWindowActive(&Depart));
    }

private slots:
    void KeysShowWhatTheirButtonsShow_data() {
        QTest::addColumn<int>("Key");
        QTest::addColumn<int>("Modifiers");
        QTest::addColumn<int>("Button");  // 3 "?"; Ctrl+S, which waits for a picture, is an export's
        QTest::newRow("F1 is the ? button") << int(Qt::Key_F1) << int(Qt::NoModifier) << 3;
    }
    void KeysShowWhatTheirButtonsShow() {
        QFETCH(int, Key);
        QFETCH(int, Modifiers);
        QFETCH(int, Button);
        TMessageRecorder Messages;
        TDepart Depart;
        Activate(Depart);
        (Button == 2 ? Depart.SpeedButton2 : Depart.SpeedButton3)->click();
        // The button's click gives the reference text, already recorded when click() returns.
        QCOMPARE(Messages.Shown.size(), 1);
        QTest::keyClick(&Depart, Qt::Key(Key), Qt::KeyboardModifiers(Modifiers));
        QCOMPARE(Messages.Shown.size(), 2);
        // An equal second text shows that the key reached the same handler as the button.
        QCOMPARE(Messages.Shown.at(1), Messages.Shown.at(0));
    }

    void CtrlOShowsTheOpenDialog() {
        TMessageRecorder Messages;
        TDepart Depart;
        Activate(Depart);
        bool Shown = false;
        // Queued before the key is sent: the dialog's own event loop runs this while keyClick is
        // still waiting, and reject() lets it return. Set after the key, the timer would come too
        // late to close the dialog.
        QTimer::singleShot(0, [&] {
            Shown = Depart.OD->isVisible();
            Depart.OD->reject();
        });
        QTest::keyClick(&Depart, Qt::Key_O, Qt::ControlModifier);
        QVERIFY(Shown);
        // Rejecting the dialog must neither load a picture nor say anything.
        QVERIFY(!Depart.PictureLoaded);
        QCOMPARE(Messages.Shown, QStringList());
    }

    void TooltipsRepeatTheHints() {
        TMessageRecorder Messages;
        TDepart Depart;
        const std::pair<QWidget*, const char*> Expected[] = {
            {Depart.SpeedButton1, "Clique pour charger l'image à partager (Ctrl+O)"},
            {Depart.SpeedButton2, "Clique pour enregistrer les vignettes (Ctrl+S)"},
            {Depart.Edit1, "Indique le nombre de colonnes désiré"},
            {Depart.ligs, "Indique le nombre de lignes désiré"},
            {Depart.SpeedButton3, "A propos de Quadrillette (F1)"},
        };
        // The expected texts hold accents in UTF-8, hence fromUtf8.
        for (const auto& [Control, Hint] : Expected) QCOMPARE(Control->toolTip(), QString::fromUtf8(Hint));
        QCOMPARE(Depart.P2->toolTip(), QString());
    }
};

Q_REGISTER_WINDOW_TEST(TKeyboardTest)

}  // namespace q::test

#include "KeyboardTest.moc"

// Takes the documentation's pictures: the empty window, the main window with a picture loaded and a grid (3 x 2
// unless another is given), the same window with the options dialog open over it (then with its
// other options opened), the notice of
// a finished export, the question asked before its tiles are replaced, the grid bar with tiles
// that overlap and with a poster, the "?" box and the open dialog, all saved as PNG. On an
// X server the screen itself is captured, with whatever frames a window manager draws. The texts
// are in the language the environment asks for (LANG, LANGUAGE…): the user's remembered choice
// is left out.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "app/Application.h"
#include "app/Depart.h"
#include "app/GridBar.h"
#include "app/PosterPart.h"
#include "app/Partage.h"
#include "platform/Text.h"
#include "app/UpDown.h"

namespace {

// Time for the window manager to frame the windows and for them to repaint.
constexpr int SettleMilliseconds = 600;

QPixmap GrabScreen(const QRect& Area) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QGuiApplication::primaryScreen()->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height());
}

// The window, with Over (a dialog or a box) where it stands above it.
QPixmap GrabWindow(QWidget& Window, QWidget* Over = nullptr) {
    QPixmap Shot = GrabScreen(Over ? Window.frameGeometry().united(Over->frameGeometry()) : Window.frameGeometry());
    if (!Shot.isNull()) return Shot;
    // Without a screen to capture, the dialog is painted over the window where it stands.
    Shot = Window.grab();
    if (Over) {
        QPainter Painter(&Shot);
        Painter.drawPixmap(Over->geometry().topLeft() - Window.geometry().topLeft(), Over->grab());
    }
    return Shot;
}

// Clicks the save button and starts the export from the options dialog; While, if given, runs
// once the question that may follow stands. Answers whether the export ended.
bool SaveTiles(q::TDepart& Depart, const std::function<void()>& While = {}) {
    QTimer::singleShot(SettleMilliseconds, &Depart, [&Depart, While] {
        Depart.partage->SpeedButton1->click();
        if (While) QTimer::singleShot(SettleMilliseconds, &Depart, While);
    });
    Depart.SpeedButton2->click();
    return QTest::qWaitFor([&] { return !Depart.Exporting(); }, 60000);
}

}  // namespace

int main(int argc, char** argv) {
    int Columns = 3;
    int Rows = 2;
    if ((argc != 3 && argc != 4) || (argc == 4 && (std::sscanf(argv[3], "%dx%d", &Columns, &Rows) != 2 ||
                                                   Columns < 1 || Rows < 1 || Columns > 100 || Rows > 100))) {
        std::fprintf(stderr, "usage: quadrillette-screenshot PICTURE FOLDER [CxR]\n");
        return 2;
    }
    // Resolved before the window makes the program's folder the current directory.
    const QString Source = QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath();
    const QString Folder = QFileInfo(QFile::decodeName(argv[2])).absoluteFilePath();
    // Settings of their own, so that only the environment chooses the language; the tiles go
    // beside a copy of the picture, not beside the picture itself.
    QTemporaryDir Work;
    if (!Work.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Work.filePath(QStringLiteral("settings"))));
    const QString Picture = Work.filePath(QStringLiteral("pictures/") + QFileInfo(Source).fileName());
    if (!QDir().mkpath(QFileInfo(Picture).path()) || !QFile::copy(Source, Picture)) return 1;
    q::TApplication App(argc, argv);
    q::TDepart Depart;
    Depart.show();
    if (!QTest::qWaitForWindowExposed(&Depart)) return 1;
    QTest::qWait(SettleMilliseconds);
    if (!GrabWindow(Depart).save(Folder + QStringLiteral("/empty.png"))) return 1;
    Depart.OpenPicture(Picture);
    if (!Depart.PictureLoaded) return 1;
    // The grid is set with the arrows, as a user would; the mouse rests on the load button so
    // that the status bar shows its hint.
    while (Depart.cols->Position() < Columns) Depart.cols->Step(+1);
    while (Depart.ligs->Position() < Rows) Depart.ligs->Step(+1);
    QTest::mouseMove(Depart.SpeedButton1, QPoint(16, 16));
    QTest::qWait(SettleMilliseconds);
    if (!GrabWindow(Depart).save(Folder + QStringLiteral("/window.png"))) return 1;

    q::Tpartage& Dialog = *Depart.partage;
    Dialog.show();
    if (!QTest::qWaitForWindowExposed(&Dialog)) return 1;
    QTest::qWait(SettleMilliseconds);
    if (!GrabWindow(Depart, &Dialog).save(Folder + QStringLiteral("/options.png"))) return 1;
    Dialog.ShowMore(true);
    Dialog.Rpng->setChecked(true);
    QTest::qWait(SettleMilliseconds);
    if (!GrabWindow(Depart, &Dialog).save(Folder + QStringLiteral("/options-more.png"))) return 1;
    Dialog.ShowMore(false);
    Dialog.Rbmp->setChecked(true);
    Dialog.hide();

    // The export's notice in the status bar, then the question a second export asks.
    if (!SaveTiles(Depart)) return 1;
    QTest::mouseMove(Depart.P2, QPoint(8, 8));
    QTest::qWait(SettleMilliseconds);
    if (!GrabWindow(Depart).save(Folder + QStringLiteral("/done.png"))) return 1;
    bool Asked = false;
    const bool Ended = SaveTiles(Depart, [&] {
        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!Box) return;
        Asked = GrabWindow(Depart, Box).save(Folder + QStringLiteral("/question.png"));
        Box->reject();
    });
    if (!Ended || !Asked) return 1;

    // The grid bar open: the tiles sharing 5 % of their sides, then a poster of 3 x 2 sheets of
    // A4 over the same picture.
    Depart.SpeedButton4->click();
    Depart.GridBar->Overlap->setValue(5);
    QTest::qWait(SettleMilliseconds);
    if (!GrabWindow(Depart).save(Folder + QStringLiteral("/overlap.png"))) return 1;
    Depart.GridBar->Poster->setChecked(true);
    Depart.GridBar->PosterPart->Paper->setCurrentIndex(Depart.GridBar->PosterPart->Paper->findText(QStringLiteral("A4")));
    Depart.GridBar->PosterPart->Across->setValue(3);
    Depart.GridBar->PosterPart->Down->setValue(2);
    QTest::qWait(SettleMilliseconds);
    if (!GrabWindow(Depart).save(Folder + QStringLiteral("/poster.png"))) return 1;
    Depart.GridBar->Poster->setChecked(false);
    Depart.GridBar->Overlap->setValue(0);
    Depart.SpeedButton4->click();

    // The "?" box with the other language chosen in its list, so that the note on the next start
    // shows, and the open dialog, whose texts are partly Qt's own.
    for (const auto& [Button, Name] : {std::pair{Depart.SpeedButton3, QStringLiteral("about")},
                                       std::pair{Depart.SpeedButton1, QStringLiteral("open")}}) {
        bool Taken = false;
        QTimer::singleShot(SettleMilliseconds, &Depart, [&, Name] {
            auto* Box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!Box) return;
            if (auto* Languages = Box->findChild<QComboBox*>(QStringLiteral("Languages")))
                Languages->setCurrentIndex(Languages->findData(q::LanguageInUse() == "en" ? QStringLiteral("fr") : QStringLiteral("en")));
            QTest::qWait(SettleMilliseconds);
            Taken = GrabWindow(Depart, Box).save(Folder + QLatin1Char('/') + Name + QStringLiteral(".png"));
            Box->reject();
        });
        Button->click();
        if (!Taken) return 1;
    }
    return 0;
}

// Takes the documentation's pictures: the main window with a picture loaded and a grid (3 x 2
// unless another is given), then the same window with the options dialog open over it, both
// saved as PNG. On an X server the screen itself is captured, with whatever frames a window
// manager draws.
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <cstdio>

#include "app/Application.h"
#include "app/Depart.h"
#include "app/Partage.h"
#include "app/UpDown.h"

namespace {

// Time for the window manager to frame the windows and for them to repaint.
constexpr int SettleMilliseconds = 600;

QPixmap GrabScreen(const QRect& Area) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QGuiApplication::primaryScreen()->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height());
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
    const QString Picture = QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath();
    const QString Folder = QFileInfo(QFile::decodeName(argv[2])).absoluteFilePath();
    q::TApplication App(argc, argv);
    q::TDepart Depart;
    Depart.show();
    if (!QTest::qWaitForWindowExposed(&Depart)) return 1;
    Depart.OpenPicture(Picture);
    if (!Depart.PictureLoaded) return 1;
    // The grid is set with the arrows, as a user would; the mouse rests on the load button so
    // that the status bar shows its hint.
    while (Depart.cols->Position() < Columns) Depart.cols->Step(+1);
    while (Depart.ligs->Position() < Rows) Depart.ligs->Step(+1);
    QTest::mouseMove(Depart.SpeedButton1, QPoint(16, 16));
    QTest::qWait(SettleMilliseconds);
    QPixmap Window = GrabScreen(Depart.frameGeometry());
    if (Window.isNull()) Window = Depart.grab();
    if (!Window.save(Folder + QStringLiteral("/window.png"))) return 1;

    q::Tpartage& Dialog = *Depart.partage;
    Dialog.show();
    if (!QTest::qWaitForWindowExposed(&Dialog)) return 1;
    QTest::qWait(SettleMilliseconds);
    QPixmap Both = GrabScreen(Depart.frameGeometry().united(Dialog.frameGeometry()));
    if (Both.isNull()) {
        // Without a screen to capture, the dialog is painted over the window where it stands.
        Both = Depart.grab();
        QPainter Painter(&Both);
        Painter.drawPixmap(Dialog.geometry().topLeft() - Depart.geometry().topLeft(), Dialog.grab());
    }
    if (!Both.save(Folder + QStringLiteral("/options.png"))) return 1;
    return 0;
}

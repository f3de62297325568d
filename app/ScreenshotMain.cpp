// Takes the documentation's pictures: the main window with a picture loaded and a 3 x 2 grid,
// then the same window with the options dialog open over it, both saved as PNG.
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <cstdio>

#include "app/Application.h"
#include "app/Depart.h"
#include "app/Partage.h"
#include "app/UpDown.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quadrillette-screenshot PICTURE FOLDER\n");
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
    // The grid is set with the arrows, as a user would.
    Depart.cols->Step(+1);
    Depart.cols->Step(+1);
    Depart.ligs->Step(+1);
    // The mouse rests on the load button, so the status bar shows its hint.
    QTest::mouseMove(Depart.SpeedButton1, QPoint(16, 16));
    QTest::qWait(200);
    QPixmap Window = Depart.grab();
    if (!Window.save(Folder + QStringLiteral("/window.png"))) return 1;

    q::Tpartage& Dialog = *Depart.partage;
    Dialog.show();
    if (!QTest::qWaitForWindowExposed(&Dialog)) return 1;
    QTest::qWait(200);
    // The dialog is painted over the window where the screen shows it, with a thin frame.
    const QPoint At = Dialog.geometry().topLeft() - Depart.geometry().topLeft();
    QPainter Painter(&Window);
    Painter.drawPixmap(At, Dialog.grab());
    Painter.setPen(QColor(96, 96, 96));
    Painter.drawRect(QRect(At - QPoint(1, 1), Dialog.size() + QSize(1, 1)));
    Painter.end();
    if (!Window.save(Folder + QStringLiteral("/options.png"))) return 1;
    return 0;
}

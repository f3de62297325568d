// Build-time tool: writes the program's icon as quadrillette-<size>.png into the folder given,
// one file per installed size.
#include <QDir>
#include <cstdio>

#include "app/ProgramIcon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quadrillette-icons FOLDER\n");
        return 2;
    }
    const QString Folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(Folder);
    for (const int Size : q::ProgramIconSizes) {
        const QString Path = QStringLiteral("%1/quadrillette-%2.png").arg(Folder).arg(Size);
        if (!q::DrawProgramIcon(Size).save(Path, "PNG")) {
            std::fprintf(stderr, "quadrillette-icons: cannot write %s\n", Path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}

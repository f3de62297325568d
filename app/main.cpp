// Starts the program (the application, the main window with its options dialog, and the picture
// named on the command line, if any, loaded as if chosen in the open dialog), or says its version.
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/Application.h"
#include "app/Depart.h"
#include "platform/Exceptions.h"
#include "platform/PixelBuffer.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: quadrillette [PICTURE]\n");
        return 2;
    }
    // Answered before Qt starts, so that it needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // In the system's language: the window's own choice needs the settings, which need Qt.
        q::SetupLanguage();
        std::printf("quadrillette %s\n%s\n", QUADRILLETTE_VERSION,
                    q::Format(q::Translate("MIT licence: %s"), {QUADRILLETTE_LICENCE_URL}).c_str());
        return 0;
    }
    // Resolved now: the window makes the program's folder the current directory.
    const QString Picture = argc == 2 ? QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath() : QString();
    q::KeepFreedMemory();
    // Before Qt's threads: a session that ends while tiles are written takes the one being
    // written with it, not the tiles already in place.
    q::RemoveTemporaryFilesOnInterrupt();
    q::TApplication App(argc, argv);
    q::TDepart Depart;
    Depart.RestoreSettings();
    Depart.show();
    if (!Picture.isEmpty()) QTimer::singleShot(0, &Depart, [&Depart, Picture] { Depart.OpenPicture(Picture); });
    return App.exec();
}

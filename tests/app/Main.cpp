// Runs every test class of the window, each on a fresh window, on Qt's offscreen platform.
#include "tests/app/WindowTest.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // The window remembers its last folder: the tests keep their settings out of the user's.
    QTemporaryDir Settings;
    qputenv("XDG_CONFIG_HOME", Settings.path().toLocal8Bit());
    QApplication App(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quadrillette"));
    QApplication::setApplicationName(QStringLiteral("Quadrillette"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    int Failed = 0;
    for (const auto& Factory : q::test::Registry()) {
        std::unique_ptr<QObject> Test = Factory();
        Failed += QTest::qExec(Test.get(), argc, argv);
    }
    return Failed == 0 ? 0 : 1;
}

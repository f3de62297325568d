// Runs every test class of the window, each on a fresh window, on Qt's offscreen platform, in
// French, the language their expected texts are written in, whatever the machine's language.
#include "tests/app/WindowTest.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTemporaryDir>

#include "app/Language.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // The window remembers its last folder and its language: the tests keep their settings out
    // of the user's.
    QTemporaryDir Settings;
    qputenv("XDG_CONFIG_HOME", Settings.path().toLocal8Bit());
    qputenv("LC_ALL", "fr_FR.UTF-8");
    qputenv("LANGUAGE", "fr");
    QApplication App(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quadrillette"));
    QApplication::setApplicationName(QStringLiteral("Quadrillette"));
    // As the program starts: the catalog, then the remembered choice (none here), Qt's texts.
    q::StartLanguage(App);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    int Failed = 0;
    for (const auto& Factory : q::test::Registry()) {
        std::unique_ptr<QObject> Test = Factory();
        Failed += QTest::qExec(Test.get(), argc, argv);
    }
    return Failed == 0 ? 0 : 1;
}

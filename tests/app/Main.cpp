// Runs every test class of the window, each on a fresh window, on Qt's offscreen platform.
#include "tests/app/WindowTest.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication App(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    int Failed = 0;
    for (const auto& Factory : q::test::Registry()) {
        std::unique_ptr<QObject> Test = Factory();
        Failed += QTest::qExec(Test.get(), argc, argv);
    }
    return Failed == 0 ? 0 : 1;
}

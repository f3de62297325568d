// The application object and its default error handler.
#include "app/Application.h"

#include <QStyleFactory>

#include "app/Messages.h"

namespace q {

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
    setApplicationName(QString::fromUtf8(SApplicationTitle));
    // One look on every desktop, so that the layout's sizes hold.
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    bool Result = false;
    Guarded(nullptr, [&] { Result = QApplication::notify(Receiver, Event); });
    return Result;
}

}  // namespace q

// The application object, its language and its default error handler.
#include "app/Application.h"

#include <QMetaObject>
#include <QStyleFactory>

#include "app/Language.h"
#include "app/Messages.h"
#include "platform/Thread.h"

namespace q {

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
    setOrganizationName(QString::fromUtf8(SApplicationTitle));
    setApplicationName(QString::fromUtf8(SApplicationTitle));
    // One look on every desktop, so that the layout's sizes hold.
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The constructor above set the locale from the environment; the language is chosen now,
    // before the first text, for our texts and Qt's own (the open dialog's buttons and labels).
    StartLanguage(*this);
    // Worker threads (the GIF painter) hand steps to the GUI thread: the event loop serves them.
    SetMainThread();
    SetWakeMainThread([this] {
        QMetaObject::invokeMethod(this, [] { CheckSynchronize(0); }, Qt::QueuedConnection);
    });
}

TApplication::~TApplication() { SetWakeMainThread(nullptr); }

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    bool Result = false;
    Guarded(nullptr, [&] { Result = QApplication::notify(Receiver, Event); });
    return Result;
}

}  // namespace q

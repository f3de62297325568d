// The application object and its default error handler.
#include "app/Application.h"

#include <QLibraryInfo>
#include <QMetaObject>
#include <QStyleFactory>
#include <QTranslator>

#include "app/Messages.h"
#include "platform/Thread.h"

namespace q {

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
    setOrganizationName(QString::fromUtf8(SApplicationTitle));
    setApplicationName(QString::fromUtf8(SApplicationTitle));
    // One look on every desktop, so that the layout's sizes hold.
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Qt's own texts (the open dialog's buttons and labels) in French when the translation is
    // installed; in English otherwise.
    auto* Translator = new QTranslator(this);
    if (Translator->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(Translator);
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

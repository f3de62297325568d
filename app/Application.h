// The application object: its title, its style, its language (the system's or the one chosen in
// the window), and the default handler that shows any error escaping an event as a message box
// instead of letting it cross the event loop.
#pragma once

#include <QApplication>

namespace q {

class TApplication : public QApplication {
public:
    TApplication(int& Argc, char** Argv);
    ~TApplication() override;
    bool notify(QObject* Receiver, QEvent* Event) override;
};

}  // namespace q

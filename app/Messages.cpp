// The message box of the application and the guard every handler runs under, so that no
// exception ever crosses Qt's event loop.
#include "app/Messages.h"

#include <QMessageBox>
#include <exception>

namespace q {

namespace {

class TMessageBox : public TMessenger {
public:
    void ShowMessage(QWidget* Parent, const QString& Text) override {
        QMessageBox Box(QMessageBox::NoIcon, QString::fromUtf8(SApplicationTitle), Text, QMessageBox::Ok, Parent);
        Box.exec();
    }
};

TMessageBox DefaultMessenger;
TMessenger* CurrentMessenger = nullptr;

}  // namespace

TMessenger& Messenger() { return CurrentMessenger ? *CurrentMessenger : DefaultMessenger; }

void SetMessenger(TMessenger* Value) { CurrentMessenger = Value; }

void Guarded(QWidget* Parent, const std::function<void()>& Body) {
    try {
        Body();
    } catch (const std::bad_alloc&) {
        ShowMessage(Parent, QString::fromUtf8("Mémoire insuffisante"));
    } catch (const std::exception& E) {
        ShowMessage(Parent, QString::fromUtf8(E.what()));
    } catch (...) {
        ShowMessage(Parent, QString::fromUtf8("Erreur inconnue"));
    }
}

}  // namespace q

// The message box of the application and the guard every handler runs under, so that no
// exception ever crosses Qt's event loop.
#include "app/Messages.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <exception>

namespace q {

namespace {

// Wide enough for the title bar to show the application's name in full, however short the text.
constexpr int MinimumBoxWidth = 260;

void KeepTitleWhole(QMessageBox& Box) {
    if (auto* Grid = qobject_cast<QGridLayout*>(Box.layout()))
        Grid->addItem(new QSpacerItem(MinimumBoxWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), Grid->rowCount(), 0, 1,
                      Grid->columnCount());
}

class TMessageBox : public TMessenger {
public:
    void ShowMessage(QWidget* Parent, const QString& Text) override {
        QMessageBox Box(QMessageBox::NoIcon, QString::fromUtf8(SApplicationTitle), Text, QMessageBox::Ok, Parent);
        KeepTitleWhole(Box);
        Box.exec();
    }
    bool Ask(QWidget* Parent, const QString& Question) override {
        QMessageBox Box(QMessageBox::Question, QString::fromUtf8(SApplicationTitle), Question, QMessageBox::NoButton, Parent);
        QPushButton* Yes = Box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
        QPushButton* No = Box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
        Box.setDefaultButton(No);
        Box.setEscapeButton(No);
        KeepTitleWhole(Box);
        Box.exec();
        return Box.clickedButton() == Yes;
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

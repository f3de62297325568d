// The message box of the application and the guard every handler runs under, so that no
// exception ever crosses Qt's event loop; the "?" box, which also chooses the window's language.
#include "app/Messages.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <exception>

#include "app/Language.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace q {

namespace {

// Wide enough for the title bar to show the application's name in full, however short the text.
constexpr int MinimumBoxWidth = 260;

void KeepTitleWhole(QMessageBox& Box) {
    if (auto* Grid = qobject_cast<QGridLayout*>(Box.layout()))
        Grid->addItem(new QSpacerItem(MinimumBoxWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), Grid->rowCount(), 0, 1,
                      Grid->columnCount());
}

// The language of a choice in the list: the system's for the first entry.
std::string LanguageOf(const QString& Code) { return Code.isEmpty() ? SystemLanguage() : Code.toStdString(); }

// The text of the "?" box above the language list; a change is kept at once and announced,
// in the language chosen, as coming at the next start.
void ShowAboutBox(QWidget* Parent, const QString& Text) {
    QDialog Box(Parent);
    Box.setWindowTitle(QtText(SApplicationTitle));
    Box.setMinimumWidth(MinimumBoxWidth);
    auto* Layout = new QVBoxLayout(&Box);
    auto* About = new QLabel(Text, &Box);
    About->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Layout->addWidget(About);
    Layout->addSpacing(8);
    auto* Row = new QHBoxLayout;
    auto* Caption = new QLabel(QtText(Translate("Language:")), &Box);
    auto* Languages = new QComboBox(&Box);
    Languages->setObjectName(QStringLiteral("Languages"));
    Languages->addItem(QtText(Translate("System language")), QString());
    for (const TLanguageChoice& Choice : LanguageChoices)
        Languages->addItem(QtText(Choice.Name), QString::fromLatin1(Choice.Code));
    Languages->setCurrentIndex(std::max(0, Languages->findData(RememberedLanguage())));
    Caption->setBuddy(Languages);
    Row->addWidget(Caption);
    Row->addWidget(Languages, 1);
    Layout->addLayout(Row);
    auto* Note = new QLabel(&Box);
    Note->setObjectName(QStringLiteral("LanguageNote"));
    Note->setWordWrap(true);
    Note->hide();
    Layout->addWidget(Note);
    auto* Buttons = new QDialogButtonBox(&Box);
    QPushButton* Ok = Buttons->addButton(QtText(Translate("OK")), QDialogButtonBox::AcceptRole);
    Ok->setDefault(true);
    Layout->addWidget(Buttons);
    QObject::connect(Buttons, &QDialogButtonBox::accepted, &Box, &QDialog::accept);
    QObject::connect(Languages, &QComboBox::currentIndexChanged, &Box, [Languages, Note] {
        const QString Code = Languages->currentData().toString();
        RememberLanguage(Code);
        const std::string Language = LanguageOf(Code);
        Note->setVisible(Language != LanguageInUse());
        Note->setText(TextIn(Language, SLanguageAtNextStart));
    });
    Layout->setSizeConstraint(QLayout::SetFixedSize);
    Box.exec();
}

class TMessageBox : public TMessenger {
public:
    void ShowMessage(QWidget* Parent, const QString& Text) override {
        QMessageBox Box(QMessageBox::NoIcon, QtText(SApplicationTitle), Text, QMessageBox::Ok, Parent);
        Box.button(QMessageBox::Ok)->setText(QtText(Translate("OK")));
        KeepTitleWhole(Box);
        Box.exec();
    }
    bool Ask(QWidget* Parent, const QString& Question) override {
        QMessageBox Box(QMessageBox::Question, QtText(SApplicationTitle), Question, QMessageBox::NoButton, Parent);
        QPushButton* Yes = Box.addButton(QtText(Translate("Yes")), QMessageBox::YesRole);
        QPushButton* No = Box.addButton(QtText(Translate("No")), QMessageBox::NoRole);
        Box.setDefaultButton(No);
        Box.setEscapeButton(No);
        KeepTitleWhole(Box);
        Box.exec();
        return Box.clickedButton() == Yes;
    }
    void ShowAbout(QWidget* Parent, const QString& Text) override { ShowAboutBox(Parent, Text); }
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
        ShowMessage(Parent, QtText(SOutOfMemory));
    } catch (const std::exception& E) {
        ShowMessage(Parent, QtText(E.what()));
    } catch (...) {
        ShowMessage(Parent, QtText(Translate("Unknown error")));
    }
}

}  // namespace q

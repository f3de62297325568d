// The language choice kept in the settings, applied at start to the catalog and to Qt's own
// translation, and the few texts said in a language other than the one in use.
#include "app/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

namespace q {

namespace {

constexpr const char* SLanguageKey = "Language";
std::string StartSystemLanguage = "en";
QTranslator* QtTranslator = nullptr;

bool IsOffered(const QString& Code) {
    for (const TLanguageChoice& Choice : LanguageChoices)
        if (Code == QLatin1String(Choice.Code)) return true;
    return false;
}

// Qt's dialogs and standard buttons speak the language our texts speak; English needs nothing.
void LoadQtTranslation(QCoreApplication& App) {
    if (QtTranslator) {
        App.removeTranslator(QtTranslator);
        delete QtTranslator;
        QtTranslator = nullptr;
    }
    const std::string Language = LanguageInUse();
    if (Language == "en") return;
    auto* Translator = new QTranslator(&App);
    if (Translator->load(QStringLiteral("qtbase_") + QString::fromStdString(Language),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        App.installTranslator(Translator);
        QtTranslator = Translator;
    } else {
        delete Translator;
    }
}

}  // namespace

QString RememberedLanguage() {
    const QString Code = QSettings().value(QString::fromLatin1(SLanguageKey)).toString();
    // A settings file edited by hand may name anything: only the languages offered count.
    return IsOffered(Code) ? Code : QString();
}

void RememberLanguage(const QString& Language) {
    if (Language.isEmpty()) QSettings().remove(QString::fromLatin1(SLanguageKey));
    else QSettings().setValue(QString::fromLatin1(SLanguageKey), Language);
}

void StartLanguage(QCoreApplication& App) {
    SetupLanguage();
    StartSystemLanguage = LanguageInUse();
    if (const QString Chosen = RememberedLanguage(); !Chosen.isEmpty()) SelectLanguage(Chosen.toStdString());
    LoadQtTranslation(App);
}

std::string SystemLanguage() { return StartSystemLanguage; }

QString TextIn(const std::string& Language, TText Text) {
    const std::string Now = LanguageInUse();
    if (Language == Now) return QString::fromUtf8(Text.Translated());
    // Only our two languages have catalogs, so selecting the one in use again gives back exactly
    // the texts shown before.
    SelectLanguage(Language);
    const QString Said = QString::fromUtf8(Text.Translated());
    SelectLanguage(Now);
    return Said;
}

}  // namespace q

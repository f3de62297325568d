// The window's language: the system's, unless the user chose another in the "?" box; the choice
// is kept in the window's settings and applied at the next start, Qt's own texts included.
#pragma once

#include <QString>
#include <string>

#include "platform/Text.h"

class QCoreApplication;

namespace q {

inline constexpr TText SLanguageAtNextStart{N_("The language changes at the next start.")};

// The languages offered besides the system's, each named in its own language.
struct TLanguageChoice {
    const char* Code;
    const char* Name;
};
// Language names are never translated: a user finds their own language under its own name.
inline constexpr TLanguageChoice LanguageChoices[] = {{"en", "English"}, {"fr", "Français"}};

// The language chosen in the window ("en", "fr"), or nothing when it follows the system.
QString RememberedLanguage();
// Keeps Language ("" for the system's) for the next start.
void RememberLanguage(const QString& Language);

// At start, once the application exists (its constructor sets the locale) and before any text:
// the system's language or the remembered choice, for our texts and for Qt's own.
void StartLanguage(QCoreApplication& App);
// The language the system asks for at start ("en" or "fr"), whatever the choice made.
std::string SystemLanguage();
// Text said in Language, whatever the language in use; for the GUI thread while no export runs.
QString TextIn(const std::string& Language, TText Text);

}  // namespace q

// The program's texts in the user's language: English in the sources, other languages in the
// catalogs built from po/, looked up by gettext under the "quadrillette" domain.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Marks a text for the catalog without translating it, where it is declared; it is translated
// where it is shown (a TText converts to the user's language).
#define N_(Text) (Text)
#define NP_(Singular, Plural) {Singular, Plural}

namespace q {

inline constexpr const char* TextDomain = "quadrillette";

// The text in the user's language (the text itself when no catalog has it).
const char* Translate(const char* Id);
// The form of the text for N: "1 tile", "2 tiles"; each language has its own rule (French says
// "0 tuile").
const char* TranslatePlural(const char* Singular, const char* Plural, uint64_t N);

// A message declared once (S-prefixed constants) and said in the user's language where it is used.
struct TText {
    const char* Id;
    const char* Translated() const { return Translate(Id); }
    operator const char*() const { return Translated(); }
    std::string String() const { return Translated(); }
    // A message shown is the message in the user's language.
    friend bool operator==(const std::string& Shown, TText Message) { return Shown == Message.Translated(); }
};

// A message with a singular and a plural form, chosen by a count.
struct TPluralText {
    const char* Singular;
    const char* Plural;
    const char* For(uint64_t N) const { return TranslatePlural(Singular, Plural, N); }
};

// Chooses the language as GNU programs do (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG; English for
// the C and POSIX locales and any language without a catalog) and finds the catalogs beside the
// program. Called once, first thing in main.
void SetupLanguage();
// Looks up Texts now, so that saying them later takes no memory: gettext keeps what it found,
// but a first lookup allocates and, once memory has run out, gives the English instead.
void KeepTexts(std::initializer_list<TText> Texts);
// Speaks Language ("fr", "en", …) from now on, whatever the system says: the window's own choice.
void SelectLanguage(const std::string& Language);
// The language the texts are in: "fr" or "en".
std::string LanguageInUse();

}  // namespace q

// The catalogs' lookup: gettext under the program's own domain, the catalogs found beside the
// program (in the build tree or installed under share/locale), the language as the system says.
#include "platform/Text.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace q {

namespace {

bool IsCLocale(const std::string& Name) { return Name.empty() || Name == "C" || Name == "POSIX"; }

std::string FirstSet(std::initializer_list<const char*> Names) {
    for (const char* Name : Names)
        if (const char* Value = std::getenv(Name); Value && *Value) return Value;
    return {};
}

// The installed program finds its catalogs in ../share/locale; the programs of the build tree
// find them in the tree's locale/ folder, one or two levels up from the program.
std::string LocaleDirectory() {
    namespace fs = std::filesystem;
    std::error_code Error;
    const fs::path Program = fs::read_symlink("/proc/self/exe", Error);
    if (!Error) {
        const fs::path Folder = Program.parent_path();
        for (const fs::path& Candidate : {Folder / ".." / "share" / "locale", Folder / "locale", Folder / ".." / "locale"})
            if (fs::exists(Candidate / "fr" / "LC_MESSAGES" / (std::string(TextDomain) + ".mo"), Error))
                return Candidate.lexically_normal().string();
    }
    return QUADRILLETTE_LOCALEDIR;
}

// gettext reads LANGUAGE only when the messages' locale is not C: C.UTF-8 is C for every other
// purpose and is always there.
void LeaveCLocale() {
    const char* Current = std::setlocale(LC_MESSAGES, nullptr);
    if (IsCLocale(Current ? Current : "")) std::setlocale(LC_MESSAGES, "C.UTF-8");
}

}  // namespace

const char* Translate(const char* Id) { return *Id ? dgettext(TextDomain, Id) : Id; }

const char* TranslatePlural(const char* Singular, const char* Plural, uint64_t N) {
    return dngettext(TextDomain, Singular, Plural, static_cast<unsigned long>(N));
}

void SetupLanguage() {
    std::setlocale(LC_CTYPE, "");
    if (!std::setlocale(LC_MESSAGES, "")) {
        // The locale asked for is not installed: its language is still the user's.
        const std::string Asked = FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
        if (!IsCLocale(Asked)) {
            if (FirstSet({"LANGUAGE"}).empty()) ::setenv("LANGUAGE", Asked.substr(0, Asked.find_first_of(".@")).c_str(), 1);
            LeaveCLocale();
        }
    }
    bindtextdomain(TextDomain, LocaleDirectory().c_str());
    bind_textdomain_codeset(TextDomain, "UTF-8");
    textdomain(TextDomain);
    // The catalog is read now rather than at the first message: that message may be the one
    // saying that memory ran out, when it could no longer be read.
    dgettext(TextDomain, "");
}

void KeepTexts(std::initializer_list<TText> Texts) {
    for (TText Text : Texts) Text.Translated();
}

void SelectLanguage(const std::string& Language) {
    ::setenv("LANGUAGE", Language.c_str(), 1);
    LeaveCLocale();
    // Setting the domain again tells gettext that its environment changed.
    textdomain(TextDomain);
}

std::string LanguageInUse() {
    // The catalog's header names its language; no catalog is English, the sources' language.
    const char* Header = dgettext(TextDomain, "");
    const char* Line = Header ? std::strstr(Header, "Language: ") : nullptr;
    if (!Line) return "en";
    Line += std::strlen("Language: ");
    return std::string(Line, std::strcspn(Line, "_\n"));
}

}  // namespace q

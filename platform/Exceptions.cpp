// Message formatting for the platform's exceptions.
// Patterns use %s and %d only, each taking the next argument as text.
#include "platform/Exceptions.h"

namespace q {

std::string Format(const char* Pattern, std::initializer_list<std::string> Args) {
    std::string Out;
    auto Arg = Args.begin();
    for (const char* P = Pattern; *P; ++P) {
        if (P[0] == '%' && (P[1] == 's' || P[1] == 'd') && Arg != Args.end()) {
            Out += *Arg++;
            ++P;
        } else {
            Out += *P;
        }
    }
    return Out;
}

}  // namespace q

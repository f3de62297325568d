// How the reader fails: libtiff's errors are caught by a handler of the handle's own, kept as the
// reason, and raised as ETIFF once libtiff has returned; its warnings are never shown.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tiff/TiffLib.h"

namespace q {

void TiffError(TTiffFailure Failure, const std::string& Detail) {
    switch (Failure) {
        case TTiffFailure::Unsupported: throw ETIFF(Format(STIFFUnsupported, {Detail}));
        case TTiffFailure::TooLarge: throw ETIFF(Detail);
        case TTiffFailure::Invalid: break;
    }
    if (Detail.empty()) throw ETIFF(SInvalidTIFF);
    throw ETIFF(Format(SInvalidTIFFBecause, {Detail}));
}

void TTiffRowReader::TState::Fail() {
    Broken = true;
    if (StreamError) std::rethrow_exception(StreamError);
    TiffError(TTiffFailure::Invalid, Reason);
}

namespace {

// libtiff's first error is the cause; those that follow tell what it then gave up. The file's
// name that some messages start with says nothing the user does not know.
int KeepFirstError(TIFF*, void* User, const char*, const char* Pattern, va_list Args) {
    auto& State = *static_cast<TTiffRowReader::TState*>(User);
    if (State.Reason.empty()) {
        char Text[512];
        std::vsnprintf(Text, sizeof Text, Pattern, Args);
        const std::string Named = std::string(TiffFileName) + ": ";
        State.Reason = Text;
        if (State.Reason.rfind(Named, 0) == 0) State.Reason.erase(0, Named.size());
    }
    return 1;  // handled: the process-wide handler is not called
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

void CaptureTiffMessages(TIFFOpenOptions* Options, TTiffRowReader::TState& State) {
    static std::once_flag Silenced;
    std::call_once(Silenced, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    TIFFOpenOptionsSetErrorHandlerExtR(Options, KeepFirstError, &State);
    TIFFOpenOptionsSetWarningHandlerExtR(Options, DropWarning, nullptr);
}

}  // namespace q

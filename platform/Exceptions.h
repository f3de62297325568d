// Exceptions of the platform layer: every failure carries only its message.
// Codecs derive their own classes from Exception and raise them through one routine each.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/Text.h"

namespace q {

class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
    explicit Exception(TText Message) : FMessage(Message.Translated()) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

#define Q_EXCEPTION_CLASS(Name, Base)                  \
    class Name : public Base {                         \
    public:                                            \
        using Base::Base;                              \
    };

Q_EXCEPTION_CLASS(EInvalidGraphic, Exception)
Q_EXCEPTION_CLASS(EInvalidGraphicOperation, Exception)
Q_EXCEPTION_CLASS(EStreamError, Exception)
Q_EXCEPTION_CLASS(EFOpenError, EStreamError)
Q_EXCEPTION_CLASS(EFCreateError, EStreamError)
Q_EXCEPTION_CLASS(EReadError, EStreamError)
Q_EXCEPTION_CLASS(EWriteError, EStreamError)
Q_EXCEPTION_CLASS(EOutOfMemory, Exception)
Q_EXCEPTION_CLASS(EConvertError, Exception)

// Message texts of the platform layer.
inline constexpr TText SReadError{N_("Stream read error")};
inline constexpr TText SWriteError{N_("Stream write error")};
inline constexpr TText SFOpenError{N_("Cannot open the file %s")};
inline constexpr TText SFCreateError{N_("Cannot create the file %s")};
// The same, with the system's reason.
inline constexpr TText SFOpenErrorWhy{N_("Cannot open the file %s: %s")};
inline constexpr TText SFCreateErrorWhy{N_("Cannot create the file %s: %s")};
// Names that are there but are no file to read or replace.
inline constexpr TText SNamedPipe{N_("it is a named pipe (FIFO), not a file")};
inline constexpr TText SNotRegularFile{N_("it is not a regular file")};
inline constexpr TText SInvalidBitmap{N_("Invalid bitmap picture")};
inline constexpr TText SUnknownExtension{N_("Unknown picture file extension (.%s)")};
inline constexpr TText SOutOfMemory{N_("Out of memory")};
inline constexpr TText SAssignError{N_("Cannot assign %s to %s")};
// A file that could not be written whole: the file, then the system's reason.
inline constexpr TText SFWriteError{N_("Error writing the file %s: %s")};

// The reason for an error number: in French for those met when writing files, in the system's
// words for any other.
std::string SystemReason(int Error);

// Replaces each %s (and %d) of Pattern in order by the arguments; %N$s takes the Nth, so that a
// language may put them in its own order.
std::string Format(const char* Pattern, std::initializer_list<std::string> Args);

}  // namespace q

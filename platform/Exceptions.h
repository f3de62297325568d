// Exceptions of the platform layer: every failure carries only its message.
// Codecs derive their own classes from Exception and raise them through one routine each.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace q {

class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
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
inline constexpr const char* SReadError = "Erreur de lecture du flux";
inline constexpr const char* SWriteError = "Erreur d'écriture du flux";
inline constexpr const char* SFOpenError = "Impossible d'ouvrir le fichier %s";
inline constexpr const char* SFCreateError = "Impossible de créer le fichier %s";
// The same, with the system's reason.
inline constexpr const char* SFOpenErrorWhy = "Impossible d'ouvrir le fichier %s : %s";
inline constexpr const char* SFCreateErrorWhy = "Impossible de créer le fichier %s : %s";
// Names that are there but are no file to read or replace.
inline constexpr const char* SNamedPipe = "c'est un tube nommé (FIFO), pas un fichier";
inline constexpr const char* SNotRegularFile = "ce n'est pas un fichier ordinaire";
inline constexpr const char* SInvalidBitmap = "Image bitmap incorrecte";
inline constexpr const char* SUnknownExtension = "Extension de fichier graphique inconnue (.%s)";
inline constexpr const char* SOutOfMemory = "Mémoire insuffisante";
inline constexpr const char* SAssignError = "Impossible d'affecter %s à %s";
// A file that could not be written whole: the file, then the system's reason.
inline constexpr const char* SFWriteError = "Erreur d'écriture du fichier %s : %s";

// The reason for an error number: in French for those met when writing files, in the system's
// words for any other.
std::string SystemReason(int Error);

// Replaces each %s (and %d) of Pattern in order by the arguments.
std::string Format(const char* Pattern, std::initializer_list<std::string> Args);

}  // namespace q

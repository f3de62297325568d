// Message formatting for the platform's exceptions.
// Patterns use %s and %d only, each taking the next argument as text.
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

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

std::string SystemReason(int Error) {
    // The program speaks French whatever the system's language: the reasons a user meets when
    // reading and writing files are said here, any other in the system's words.
    switch (Error) {
        case ENOSPC: return "plus de place sur le disque";
        case EDQUOT: return "quota de disque dépassé";
        case EFBIG: return "fichier trop volumineux";
        case EACCES:
        case EPERM: return "permission refusée";
        case EROFS: return "système de fichiers en lecture seule";
        case EIO: return "erreur d'entrée-sortie";
        case ENOENT: return "aucun fichier ou dossier de ce nom";
        case ENOTDIR: return "n'est pas un dossier";
        case EISDIR: return "est un dossier";
        case ENAMETOOLONG: return "nom de fichier trop long";
        case EMFILE:
        case ENFILE: return "trop de fichiers ouverts";
        case ENOMEM: return "mémoire insuffisante";
        case EEXIST: return "un fichier de ce nom existe déjà";
        case ENOTEMPTY: return "le dossier n'est pas vide";
        case ELOOP: return "trop de liens symboliques";
        case EPIPE: return "le lecteur a fermé le tube";
        case ENXIO:
        case ENODEV: return "aucun périphérique de ce nom";
        case EBUSY: return "ressource occupée";
        case ETXTBSY: return "fichier en cours d'exécution";
        case EXDEV: return "lien entre deux systèmes de fichiers";
        case EINVAL: return "argument invalide";
        case EBADF: return "descripteur de fichier fermé";
        default: break;
    }
    char Buffer[256];
    // The GNU strerror_r answers a pointer that need not be Buffer.
    return strerror_r(Error, Buffer, sizeof Buffer);
}

}  // namespace q

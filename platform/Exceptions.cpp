// Message formatting for the platform's exceptions.
// Patterns use %s and %d only (or %N$s), each taking the next (or the Nth) argument as text.
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

namespace q {

std::string Format(const char* Pattern, std::initializer_list<std::string> Args) {
    std::string Out;
    auto Arg = Args.begin();
    for (const char* P = Pattern; *P; ++P) {
        if (P[0] == '%' && P[1] >= '1' && P[1] <= '9' && P[2] == '$' && (P[3] == 's' || P[3] == 'd') &&
            size_t(P[1] - '1') < Args.size()) {
            Out += Args.begin()[P[1] - '1'];
            P += 3;
        } else if (P[0] == '%' && (P[1] == 's' || P[1] == 'd') && Arg != Args.end()) {
            Out += *Arg++;
            ++P;
        } else {
            Out += *P;
        }
    }
    return Out;
}

std::string SystemReason(int Error) {
    // The reasons a user meets when reading and writing files are said in the program's words,
    // any other in the system's.
    switch (Error) {
        case ENOSPC: return Translate("no space left on the disk");
        case EDQUOT: return Translate("disk quota exceeded");
        case EFBIG: return Translate("file too large");
        case EACCES:
        case EPERM: return Translate("permission denied");
        case EROFS: return Translate("read-only file system");
        case EIO: return Translate("input/output error");
        case ENOENT: return Translate("no file or folder of that name");
        case ENOTDIR: return Translate("is not a folder");
        case EISDIR: return Translate("is a folder");
        case ENAMETOOLONG: return Translate("file name too long");
        case EMFILE:
        case ENFILE: return Translate("too many open files");
        case ENOMEM: return Translate("out of memory");
        case EEXIST: return Translate("a file of that name already exists");
        case ENOTEMPTY: return Translate("the folder is not empty");
        case ELOOP: return Translate("too many symbolic links");
        case EPIPE: return Translate("the reader closed the pipe");
        case ENXIO:
        case ENODEV: return Translate("no device of that name");
        case EBUSY: return Translate("resource busy");
        case ETXTBSY: return Translate("file being executed");
        case EXDEV: return Translate("link between two file systems");
        case EINVAL: return Translate("invalid argument");
        case EBADF: return Translate("closed file descriptor");
        default: break;
    }
    char Buffer[256];
    // The GNU strerror_r answers a pointer that need not be Buffer.
    return strerror_r(Error, Buffer, sizeof Buffer);
}

}  // namespace q

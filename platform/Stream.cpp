// File and memory streams with exact reads and writes.
// File streams keep the platform's messages for files that cannot be opened or created.
#include "platform/Stream.h"

#include "platform/PixelBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/TempFiles.h"

namespace q {

int64_t TStream::Size() {
    int64_t Pos = Seek(0, soCurrent);
    int64_t End = Seek(0, soEnd);
    Seek(Pos, soBeginning);
    return End;
}

int64_t TStream::Remaining() {
    int64_t Left = Size() - Position();
    return Left > 0 ? Left : 0;
}

void TStream::ReadBuffer(void* Buffer, size_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* Buffer, size_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError(SWriteError);
}

size_t TStream::ReadUpTo(void* Buffer, size_t Count) {
    size_t Done = 0;
    while (Done < Count) {
        const size_t Got = Read(static_cast<uint8_t*>(Buffer) + Done, Count - Done);
        if (Got == 0) break;
        Done += Got;
    }
    return Done;
}

void TStream::ReadExact(void* Buffer, size_t Count, TReadFailure Fail) {
    if (ReadUpTo(Buffer, Count) != Count) Fail();
}

int TStream::ReadByteOrEnd() {
    uint8_t B;
    return Read(&B, 1) == 1 ? B : -1;
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    std::vector<uint8_t> Buffer(size_t(std::min<int64_t>(Count, 1 << 16)));
    int64_t Left = Count;
    while (Left > 0) {
        size_t N = size_t(std::min<int64_t>(Left, int64_t(Buffer.size())));
        Source.ReadBuffer(Buffer.data(), N);
        WriteBuffer(Buffer.data(), N);
        Left -= int64_t(N);
    }
    return Count;
}

std::vector<uint8_t> TStream::ReadRest(size_t Limit) {
    size_t N = size_t(std::min<int64_t>(Remaining(), int64_t(std::min<size_t>(Limit, INT64_MAX))));
    std::vector<uint8_t> Bytes;
    Bytes.reserve(N);
    AdviseHugePages(Bytes.data(), N);
    Bytes.resize(N);
    N = Read(Bytes.data(), N);
    Bytes.resize(N);
    return Bytes;
}

namespace {

// Why a name that is there is no file to read or replace: a folder, a FIFO, a device.
std::string NotAFileReason(mode_t Mode) {
    if (S_ISDIR(Mode)) return SystemReason(EISDIR);
    if (S_ISFIFO(Mode)) return SNamedPipe.String();
    return SNotRegularFile.String();
}

// Opens an existing regular file, or answers null and sets Why. The open does not wait for a
// writer, so that a FIFO named as a picture is refused at once instead of blocking; folders and
// devices are refused as well.
std::FILE* OpenRegularFile(const std::string& FileName, TFileMode Mode, std::string& Why) {
    const int Fd = ::open(FileName.c_str(), (Mode == fmOpenReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        Why = SystemReason(errno);
        return nullptr;
    }
    struct stat Info;
    std::FILE* File = nullptr;
    if (::fstat(Fd, &Info) != 0) Why = SystemReason(errno);
    else if (!S_ISREG(Info.st_mode)) Why = NotAFileReason(Info.st_mode);
    else if (::fcntl(Fd, F_SETFL, 0) == 0) File = ::fdopen(Fd, Mode == fmOpenReadWrite ? "r+b" : "rb");
    if (!File && Why.empty()) Why = SystemReason(errno);
    if (!File) ::close(Fd);
    return File;
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName) {
    std::string Why;
    if (Mode == fmCreate) {
        FFile = std::fopen(FileName.c_str(), "w+b");
        if (!FFile) throw EFCreateError(Format(SFCreateErrorWhy, {FileName, SystemReason(errno)}));
    } else {
        FFile = OpenRegularFile(FileName, Mode, Why);
        if (!FFile) throw EFOpenError(Format(SFOpenErrorWhy, {FileName, Why}));
    }
}

TFileStream::~TFileStream() {
    if (FFile) std::fclose(FFile);
}

namespace {

EWriteError FileWriteError(const std::string& FileName, int Error) {
    return EWriteError(Format(SFWriteError, {FileName, SystemReason(Error ? Error : EIO)}));
}

// Flushes and closes File; answers 0 when every byte reached the system, else the reason. The
// stream's error flag counts too: a failed write may leave no bytes for the flush to refuse.
int FinishFile(std::FILE* File) {
    errno = 0;
    int Error = 0;
    if (std::fflush(File) != 0 || std::ferror(File)) Error = errno ? errno : EIO;
    errno = 0;
    if (std::fclose(File) != 0 && !Error) Error = errno ? errno : EIO;
    return Error;
}

}  // namespace

void TFileStream::Close() {
    if (!FFile) return;
    if (const int Error = FinishFile(std::exchange(FFile, nullptr))) throw FileWriteError(FFileName, Error);
}

size_t TFileStream::Read(void* Buffer, size_t Count) { return FFile ? std::fread(Buffer, 1, Count, FFile) : 0; }

size_t TFileStream::Write(const void* Buffer, size_t Count) {
    if (!FFile) return 0;
    errno = 0;
    if (std::fwrite(Buffer, 1, Count, FFile) != Count) throw FileWriteError(FFileName, errno);
    return Count;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    if (!FFile) return 0;
    int Whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    if (!(Origin == soCurrent && Offset == 0)) fseeko(FFile, Offset, Whence);
    return ftello(FFile);
}

int64_t TFileStream::Size() {
    int64_t Pos = ftello(FFile);
    fseeko(FFile, 0, SEEK_END);
    int64_t End = ftello(FFile);
    fseeko(FFile, Pos, SEEK_SET);
    return End;
}

namespace {

[[noreturn]] void CannotCreate(const std::string& FileName, const std::string& Why) {
    throw EFCreateError(Format(SFCreateErrorWhy, {FileName, Why}));
}

// Creates a new file beside FileName that no one else can have opened: its name is new, and the
// creation fails rather than open an existing file or follow a link. The file is registered, so
// that an interrupted run removes it; raises the create error naming FileName when the folder
// refuses.
std::FILE* CreateTemporaryBeside(const std::string& FileName, std::unique_ptr<TTemporaryFile>& Temp) {
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        Temp = std::make_unique<TTemporaryFile>(TemporaryNameBeside(FileName));
        const int Fd = ::open(Temp->Name().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const int Error = errno;
        if (Fd < 0) {
            Temp.reset();
            if (Error == EEXIST) continue;
            CannotCreate(FileName, SystemReason(Error));
        }
        if (std::FILE* File = ::fdopen(Fd, "w+b")) return File;
        ::close(Fd);
        Temp.reset();
        CannotCreate(FileName, SystemReason(Error));
    }
    CannotCreate(FileName, SystemReason(EEXIST));
}

// Whether Info is the file standard output writes to.
bool IsStandardOutput(const struct stat& Info) {
    struct stat Out;
    return ::fstat(STDOUT_FILENO, &Out) == 0 && Out.st_dev == Info.st_dev && Out.st_ino == Info.st_ino;
}

// Writes every byte of Buffer to Fd; answers 0, or the system's error number.
int WriteAll(int Fd, const uint8_t* Buffer, size_t Count) {
    while (Count > 0) {
        const ssize_t N = ::write(Fd, Buffer, Count);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return N < 0 ? errno : EIO;
        Buffer += N;
        Count -= size_t(N);
    }
    return 0;
}

}  // namespace

TSafeFileStream::TSafeFileStream(const std::string& FileName) : TFileStream(FileName, nullptr) {
    struct stat Here, There;
    const bool Exists = ::lstat(FileName.c_str(), &Here) == 0;
    // A link is replaced like a file, unless it leads to a device, a FIFO or standard output
    // (/dev/stdout is one), which are written into.
    if (Exists && ::stat(FileName.c_str(), &There) == 0) {
        const bool StandardOutput = IsStandardOutput(There);
        if (StandardOutput || S_ISCHR(There.st_mode) || S_ISBLK(There.st_mode) || S_ISFIFO(There.st_mode)) {
            OpenDirect(StandardOutput, S_ISFIFO(There.st_mode));
            return;
        }
    }
    if (Exists && !S_ISREG(Here.st_mode) && !S_ISLNK(Here.st_mode)) CannotCreate(FileName, NotAFileReason(Here.st_mode));
    FFile = CreateTemporaryBeside(FileName, FTemp);
}

void TSafeFileStream::OpenDirect(bool StandardOutput, bool Fifo) {
    FDirect = true;
    FStandardOutput = StandardOutput;
    // A FIFO without a reader yet is opened at the commit, as a shell's redirection waits for one.
    const bool OpenLater = Fifo && !StandardOutput;
    FTargetFd = StandardOutput ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)
                               : ::open(FFileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (OpenLater ? O_NONBLOCK : 0));
    if (FTargetFd < 0 && !(OpenLater && errno == ENXIO)) CannotCreate(FFileName, SystemReason(errno));
    if (FTargetFd >= 0 && OpenLater) ::fcntl(FTargetFd, F_SETFL, 0);
    // The bytes wait in an unnamed file until the commit, so that a failed run sends nothing.
    FFile = std::tmpfile();
    if (!FFile) CannotCreate(FFileName, SystemReason(errno));
}

TSafeFileStream::~TSafeFileStream() {
    Discard();
    if (FTargetFd >= 0) ::close(FTargetFd);
}

void TSafeFileStream::Discard() {
    if (FFile) std::fclose(std::exchange(FFile, nullptr));
    FTemp.reset();
}

size_t TSafeFileStream::Write(const void* Buffer, size_t Count) {
    try {
        return TFileStream::Write(Buffer, Count);
    } catch (const EWriteError&) {
        Discard();
        throw;
    }
}

void TSafeFileStream::Commit() {
    if (!FFile) return;
    if (FDirect) {
        CommitDirect();
        return;
    }
    const int Error = FinishFile(std::exchange(FFile, nullptr));
    const int Refused = Error ? 0 : FTemp->RenameTo(FFileName);
    FTemp.reset();
    if (Error) throw FileWriteError(FFileName, Error);
    if (Refused) CannotCreate(FFileName, SystemReason(Refused));
}

void TSafeFileStream::CommitDirect() {
    std::FILE* Spool = std::exchange(FFile, nullptr);
    errno = 0;
    int Error = std::fflush(Spool) != 0 || std::ferror(Spool) ? (errno ? errno : EIO) : 0;
    if (!Error && std::fseek(Spool, 0, SEEK_SET) != 0) Error = errno;
    if (!Error && FTargetFd < 0) {
        FTargetFd = ::open(FFileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (FTargetFd < 0) Error = errno;
    }
    // What the program printed before comes first.
    if (FStandardOutput) std::fflush(stdout);
    std::vector<uint8_t> Buffer(size_t(1) << 16);
    while (!Error) {
        const size_t N = std::fread(Buffer.data(), 1, Buffer.size(), Spool);
        if (N == 0) {
            if (std::ferror(Spool)) Error = EIO;
            break;
        }
        Error = WriteAll(FTargetFd, Buffer.data(), N);
    }
    std::fclose(Spool);
    if (FTargetFd >= 0 && ::close(std::exchange(FTargetFd, -1)) != 0 && !Error && errno != EINTR) Error = errno;
    if (Error) throw FileWriteError(FFileName, Error);
}

size_t TMemoryStream::Read(void* Buffer, size_t Count) {
    if (FPosition >= FData.size()) return 0;
    size_t N = std::min(Count, FData.size() - FPosition);
    std::memcpy(Buffer, FData.data() + FPosition, N);
    FPosition += N;
    return N;
}

size_t TMemoryStream::Write(const void* Buffer, size_t Count) {
    if (Count == 0) return 0;
    if (FData.size() < FPosition + Count) FData.resize(FPosition + Count);
    std::memcpy(FData.data() + FPosition, Buffer, Count);
    FPosition += Count;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? int64_t(FPosition) : int64_t(FData.size());
    int64_t Pos = Base + Offset;
    FPosition = Pos < 0 ? 0 : size_t(Pos);
    return int64_t(FPosition);
}

std::vector<uint8_t> TMemoryStream::Release() {
    FPosition = 0;
    return std::exchange(FData, {});
}

void TMemoryStream::Clear() {
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::SetSize(size_t NewSize) {
    FData.resize(NewSize);
    FPosition = std::min(FPosition, NewSize);
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    Stream.SetPosition(0);
    FData = Stream.ReadRest();
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream File(FileName, fmOpenRead);
    LoadFromStream(File);
}

void TMemoryStream::SaveToStream(TStream& Stream) { Stream.WriteBuffer(FData.data(), FData.size()); }

void TMemoryStream::SaveToFile(const std::string& FileName) {
    TFileStream File(FileName, fmCreate);
    SaveToStream(File);
    File.Close();
}

}  // namespace q

// File and memory streams with exact reads and writes.
// File streams keep the platform's messages for files that cannot be opened or created.
#include "platform/Stream.h"

#include "platform/PixelBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Exceptions.h"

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

// Opens an existing regular file. The open does not wait for a writer, so that a FIFO named as a
// picture is refused at once instead of blocking; folders and devices are refused as well.
std::FILE* OpenRegularFile(const std::string& FileName, TFileMode Mode) {
    const int Fd = ::open(FileName.c_str(), (Mode == fmOpenReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) return nullptr;
    struct stat Info;
    std::FILE* File = nullptr;
    if (::fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) && ::fcntl(Fd, F_SETFL, 0) == 0)
        File = ::fdopen(Fd, Mode == fmOpenReadWrite ? "r+b" : "rb");
    if (!File) ::close(Fd);
    return File;
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName) {
    FFile = Mode == fmCreate ? std::fopen(FileName.c_str(), "w+b") : OpenRegularFile(FileName, Mode);
    if (!FFile) {
        if (Mode == fmCreate) throw EFCreateError(Format(SFCreateError, {FileName}));
        throw EFOpenError(Format(SFOpenError, {FileName}));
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

// Creates a new file beside FileName that no one else can have opened: its name is new, and the
// creation fails rather than open an existing file or follow a link. Sets TempName to its name;
// raises the create error naming FileName when the folder refuses.
std::FILE* CreateTemporaryBeside(const std::string& FileName, std::string& TempName) {
    static std::atomic<unsigned> Counter{0};
    const size_t Sep = FileName.find_last_of('/');
    const std::string Folder = Sep == std::string::npos ? "" : FileName.substr(0, Sep + 1);
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        TempName = Folder + ".quadrillette-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++) + ".tmp";
        const int Fd = ::open(TempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Fd < 0 && errno == EEXIST) continue;
        if (Fd < 0) break;
        if (std::FILE* File = ::fdopen(Fd, "w+b")) return File;
        ::close(Fd);
        ::unlink(TempName.c_str());
        break;
    }
    throw EFCreateError(Format(SFCreateError, {FileName}));
}

}  // namespace

TSafeFileStream::TSafeFileStream(const std::string& FileName) : TFileStream(FileName, nullptr) {
    FFile = CreateTemporaryBeside(FileName, FTempName);
}

TSafeFileStream::~TSafeFileStream() { Discard(); }

void TSafeFileStream::Discard() {
    if (!FFile) return;
    std::fclose(FFile);
    FFile = nullptr;
    ::unlink(FTempName.c_str());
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
    const int Error = FinishFile(std::exchange(FFile, nullptr));
    if (!Error && ::rename(FTempName.c_str(), FFileName.c_str()) == 0) return;
    ::unlink(FTempName.c_str());
    if (Error) throw FileWriteError(FFileName, Error);
    throw EFCreateError(Format(SFCreateError, {FFileName}));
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

// Temporary files are named ".quadrillette-PID-N.tmp", so that a later run can tell a leftover of
// a dead process from a file of a live one. Interrupts are taken by one thread that waits for them.
#include "platform/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Exceptions.h"

namespace q {

namespace {

// Creates unique temporary names, keeps a registry of the files in progress, and clears them after
// an interrupt or a dead run. A name is registered before its file exists, then leaves the
// registry by rename or removal, both under the registry's lock. The interrupt thread takes that
// same lock before it unlinks what is left and ends the process. Leftovers of earlier runs are
// recognised by the process number in their name. A folder lock and a nameless scratch file
// complete the set, each tied to a descriptor its object owns.
constexpr const char* TemporaryStart = ".quadrillette-";
constexpr const char* TemporaryEnd = ".tmp";
constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Lock guards both members. Slots count up from Next and are not reused, so a slot still held by
// an object can only mean its own entry.
struct TRegistry {
    std::mutex Lock;
    std::map<int, std::string> Files;
    int Next = 0;
};

TRegistry& Registry() {
    static TRegistry* R = new TRegistry;  // never destroyed: the interrupt thread may outlive main
    return *R;
}

// The process number of a name of ours, or 0.
pid_t OwnerOf(const std::string& Name) {
    const size_t Start = std::char_traits<char>::length(TemporaryStart);
    const size_t End = std::char_traits<char>::length(TemporaryEnd);
    if (Name.size() <= Start + End || Name.compare(0, Start, TemporaryStart) != 0 ||
        Name.compare(Name.size() - End, End, TemporaryEnd) != 0)
        return 0;
    const std::string Middle = Name.substr(Start, Name.size() - Start - End);
    const size_t Dash = Middle.find('-');
    // With ".quadrillette-4182-7.tmp" the middle is "4182-7" and Dash is 4, giving 4182. At most
    // nine digits are accepted before the dash, so the number fits pid_t.
    if (Dash == 0 || Dash == std::string::npos || Dash > 9 || Dash + 1 == Middle.size() ||
        Middle.find_first_not_of("0123456789-") != std::string::npos || Middle.find('-', Dash + 1) != std::string::npos)
        return 0;
    return pid_t(std::atol(Middle.substr(0, Dash).c_str()));
}

void OnInterrupt(sigset_t Signals) {
    int Signal = 0;
    while (sigwait(&Signals, &Signal) != 0) {
    }
    // The lock is kept: no file is renamed into place or begun once the removal has started.
    TRegistry& R = Registry();
    R.Lock.lock();
    for (const auto& [Slot, Name] : R.Files) ::unlink(Name.c_str());
    ::signal(Signal, SIG_DFL);
    sigset_t One;
    sigemptyset(&One);
    sigaddset(&One, Signal);
    // The thread runs with every signal blocked, so without this the raised signal would stay
    // pending instead of ending the process.
    pthread_sigmask(SIG_UNBLOCK, &One, nullptr);
    ::raise(Signal);
    // Reached only if the raise did not end the process: SIGINT (2) then gives status 130.
    std::_Exit(128 + Signal);
}

}  // namespace

// "out/a.png" gives a name in "out/", so the later rename stays within one folder. The atomic
// counter keeps names from different threads apart.
std::string TemporaryNameBeside(const std::string& FileName) {
    static std::atomic<unsigned> Counter{0};
    const size_t Sep = FileName.find_last_of('/');
    const std::string Folder = Sep == std::string::npos ? "" : FileName.substr(0, Sep + 1);
    return Folder + TemporaryStart + std::to_string(::getpid()) + "-" + std::to_string(Counter++) + TemporaryEnd;
}

TTemporaryFile::TTemporaryFile(std::string Name) : FName(std::move(Name)) {
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    FSlot = R.Next++;
    R.Files.emplace(FSlot, FName);
}

TTemporaryFile::~TTemporaryFile() { Remove(); }

int TTemporaryFile::RenameTo(const std::string& Target) {
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    if (FSlot < 0) return ENOENT;
    if (::rename(FName.c_str(), Target.c_str()) != 0) return errno;
    // Giving up the slot makes the destructor's Remove do nothing. After a failed rename the slot
    // is kept, so the file is still cleaned up.
    R.Files.erase(FSlot);
    FSlot = -1;
    return 0;
}

void TTemporaryFile::Remove() {
    if (FSlot < 0) return;
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    ::unlink(FName.c_str());
    R.Files.erase(FSlot);
    FSlot = -1;
}

void RemoveTemporaryFilesOnInterrupt() {
    sigset_t Signals;
    sigemptyset(&Signals);
    for (int Signal : InterruptSignals) sigaddset(&Signals, Signal);
    // sigwait needs these signals blocked in every thread, otherwise one could be delivered
    // elsewhere and end the process with its files still there.
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);
    Registry();
    // The thread takes every signal blocked, so that none meant for another waiting thread (a
    // terminal's resizing, say) is lost on it.
    sigset_t All, Before;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, &Before);
    std::thread(OnInterrupt, Signals).detach();
    pthread_sigmask(SIG_SETMASK, &Before, nullptr);
}

void RemoveLeftovers(const std::string& Folder) {
    DIR* Dir = ::opendir(Folder.empty() ? "." : Folder.c_str());
    if (!Dir) return;
    const pid_t Self = ::getpid();
    while (const dirent* Entry = ::readdir(Dir)) {
        const pid_t Owner = OwnerOf(Entry->d_name);
        // Signal 0 only tests for existence. EPERM means a live process of another user, so only
        // ESRCH marks the file as abandoned.
        if (Owner <= 0 || Owner == Self || ::kill(Owner, 0) == 0 || errno != ESRCH) continue;
        struct stat Info;
        if (::fstatat(::dirfd(Dir), Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(Info.st_mode))
            ::unlinkat(::dirfd(Dir), Entry->d_name, 0);
    }
    ::closedir(Dir);
}

TFolderLock::TFolderLock(const std::string& Folder) {
    // The lock lives as long as the open descriptor; O_CLOEXEC keeps a launched program from
    // inheriting it and holding the folder.
    FFd = ::open(Folder.empty() ? "." : Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0 || ::flock(FFd, LOCK_EX | LOCK_NB) == 0) return;
    const int Error = errno;
    ::close(FFd);
    FFd = -1;
    if (Error == EWOULDBLOCK) throw EFCreateError(Format(SFolderBusy, {Folder}));
}

TFolderLock::~TFolderLock() {
    if (FFd >= 0) ::close(FFd);
}

TSpillFile::TSpillFile() {
    const char* Tmp = std::getenv("TMPDIR");
    FFolder = Tmp && *Tmp ? Tmp : "/tmp";
    FFd = ::open(FFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (FFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a name, taken exclusively and dropped at once.
        std::string Name = FFolder + "/quadrillette-XXXXXX";
        FFd = ::mkostemp(Name.data(), O_CLOEXEC);
        if (FFd >= 0) ::unlink(Name.c_str());
    }
    if (FFd < 0) Failed(errno);
}

TSpillFile::~TSpillFile() {
    if (FFd >= 0) ::close(FFd);
}

void TSpillFile::Failed(int Error) const { throw EWriteError(Format(SScratchError, {FFolder, SystemReason(Error)})); }

// A short write continues where it stopped: 4 of 10 bytes done at offset 100 leaves 6 to write at
// 104.
void TSpillFile::WriteAt(const void* Bytes, size_t Count, uint64_t Offset) {
    const auto* P = static_cast<const uint8_t*>(Bytes);
    while (Count > 0) {
        const ssize_t Done = ::pwrite(FFd, P, Count, off_t(Offset));
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) Failed(Done < 0 ? errno : ENOSPC);
        P += Done;
        Count -= size_t(Done);
        Offset += uint64_t(Done);
    }
}

void TSpillFile::ReadAt(void* Bytes, size_t Count, uint64_t Offset) const {
    auto* P = static_cast<uint8_t*>(Bytes);
    while (Count > 0) {
        const ssize_t Done = ::pread(FFd, P, Count, off_t(Offset));
        if (Done < 0 && errno == EINTR) continue;
        // Zero means the end of the file, which sets no errno, so a range never written is
        // reported as EIO.
        if (Done <= 0) Failed(Done < 0 ? errno : EIO);
        P += Done;
        Count -= size_t(Done);
        Offset += uint64_t(Done);
    }
}

}  // namespace q

// What a run leaves in a folder while it writes: temporary files, removed when the run is
// interrupted or by a later run once their process is gone, and the lock that keeps two runs apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Text.h"

namespace q {

inline constexpr TText SFolderBusy{
    N_("The folder %s is already receiving the tiles of another cut in progress: wait for it to end.")};

inline constexpr TText SScratchError{N_("Cannot hold the picture's rows in a temporary file in %s: %s")};

// A new temporary name beside FileName, recognisable as ours and as this process's.
std::string TemporaryNameBeside(const std::string& FileName);

// Temporary files being written, removed if the run is interrupted. Register before the file
// exists; the removal and any rename into place happen under the same lock, so an interrupt
// never removes a file already in place nor leaves one half written.
class TTemporaryFile {
public:
    TTemporaryFile() = default;
    explicit TTemporaryFile(std::string Name);
    ~TTemporaryFile();
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    const std::string& Name() const { return FName; }
    // Renames the file to Target; answers 0, or the system's error number (the file stays).
    int RenameTo(const std::string& Target);
    // Removes the file, if still there.
    void Remove();

private:
    std::string FName;
    int FSlot = -1;
};

// Bytes held on disk rather than in memory, in a file without a name in the system's temporary
// folder ($TMPDIR, else /tmp), gone with the object or the process. Raises EWriteError with
// SScratchError when the file cannot be made, written (a full disk) or read back.
class TSpillFile {
public:
    TSpillFile();
    ~TSpillFile();
    TSpillFile(const TSpillFile&) = delete;
    TSpillFile& operator=(const TSpillFile&) = delete;

    void WriteAt(const void* Bytes, size_t Count, uint64_t Offset);
    void ReadAt(void* Bytes, size_t Count, uint64_t Offset) const;

private:
    [[noreturn]] void Failed(int Error) const;

    std::string FFolder;
    int FFd = -1;
};

// From now on SIGINT, SIGTERM and SIGHUP remove the temporary files being written and end the
// program with the signal's usual status. Call before any thread starts: they inherit the mask.
void RemoveTemporaryFilesOnInterrupt();

// Removes from Folder the temporary files of runs whose process is gone (killed, say).
void RemoveLeftovers(const std::string& Folder);

// Holds Folder against other runs writing into it, until destroyed; raises SFolderBusy when
// another run holds it. A folder that cannot be opened is not locked: writing there fails on
// its own with the system's reason.
class TFolderLock {
public:
    explicit TFolderLock(const std::string& Folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int FFd = -1;
};

}  // namespace q

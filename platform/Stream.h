// Byte streams every codec reads and writes through: files and memory.
// Exact reads and writes raise the platform's stream errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/TempFiles.h"

namespace q {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads or writes up to Count bytes and answers how many moved.
    virtual size_t Read(void* Buffer, size_t Count) = 0;
    virtual size_t Write(const void* Buffer, size_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
    virtual int64_t Size();
    // Bytes between the position and the end (0 when the position is past the end).
    int64_t Remaining();

    // Exact transfers: fail with "Erreur de lecture du flux" / "Erreur d'écriture du flux".
    void ReadBuffer(void* Buffer, size_t Count);
    void WriteBuffer(const void* Buffer, size_t Count);
    // Reads up to Count bytes, going on after short reads; answers how many arrived.
    size_t ReadUpTo(void* Buffer, size_t Count);
    // A codec's own failure for a read that comes short; it must not return.
    using TReadFailure = void (*)();
    // Reads exactly Count bytes as ReadUpTo does, or calls Fail: a codec reports a file cut short
    // in its own words, where ReadBuffer raises the platform's stream error.
    void ReadExact(void* Buffer, size_t Count, TReadFailure Fail);
    // The next byte, or -1 at the end of the stream.
    int ReadByteOrEnd();
    // Copies Count bytes from Source (all from its start when Count is 0); answers the count.
    int64_t CopyFrom(TStream& Source, int64_t Count);
    // Everything from the position to the end, at most Limit bytes.
    std::vector<uint8_t> ReadRest(size_t Limit = SIZE_MAX);
};

enum TFileMode { fmOpenRead, fmCreate, fmOpenReadWrite };

class TFileStream : public TStream {
public:
    // fmOpenRead fails with "Impossible d'ouvrir le fichier %s : %s" (a folder, a FIFO or a
    // device is refused with its own reason); fmCreate creates or truncates and fails with
    // "Impossible de créer le fichier %s : %s".
    TFileStream(const std::string& FileName, TFileMode Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    size_t Read(void* Buffer, size_t Count) override;
    // Raises "Erreur d'écriture du fichier %s : %s" with the file's name and the system's reason.
    size_t Write(const void* Buffer, size_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override;
    const std::string& FileName() const { return FFileName; }
    // Flushes and closes, raising as Write does: bytes fewer than the buffer reach the disk only
    // here, so a full disk may show nowhere else. A stream destroyed unclosed says nothing.
    void Close();

protected:
    // Takes over File, already open, under the name FileName.
    TFileStream(std::string FileName, std::FILE* File) : FFileName(std::move(FileName)), FFile(File) {}

    std::string FFileName;
    std::FILE* FFile = nullptr;
};

// A file written whole or not at all. The bytes go to a new temporary file in the target's folder,
// created exclusively so that neither a link nor an older file is ever written through; Commit
// renames it over the target, which replaces a link instead of following it. Until then the
// target keeps what it held, and a stream destroyed without a commit (or a run interrupted)
// removes its temporary file. Only regular files are replaced: a device, a FIFO or standard
// output (or a link to one) is written into, every byte at the commit; a folder or a socket is
// refused.
class TSafeFileStream : public TFileStream {
public:
    // Fails with "Impossible de créer le fichier %s : %s", naming the target and the reason.
    explicit TSafeFileStream(const std::string& FileName);
    ~TSafeFileStream() override;

    // Raises as TFileStream::Write does, naming the target, and removes the temporary file.
    size_t Write(const void* Buffer, size_t Count) override;
    // Puts every byte on the disk under the target's name, or raises as Write does and leaves
    // the target as it was.
    void Commit();
    // Only a commit puts the file in place.
    void Close() = delete;

private:
    void OpenDirect(bool StandardOutput, bool Fifo);
    void CommitDirect();
    void Discard();

    std::unique_ptr<TTemporaryFile> FTemp;
    bool FDirect = false;
    bool FStandardOutput = false;
    int FTargetFd = -1;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> Bytes) : FData(std::move(Bytes)) {}

    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return int64_t(FData.size()); }

    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }
    // Hands the bytes over without a copy, leaving the stream empty.
    std::vector<uint8_t> Release();
    // Makes room for Capacity bytes at once, so that writes up to it move nothing.
    void Reserve(size_t Capacity) { FData.reserve(Capacity); }
    void Clear();
    void SetSize(size_t NewSize);
    void LoadFromStream(TStream& Stream);
    void LoadFromFile(const std::string& FileName);
    void SaveToStream(TStream& Stream);
    void SaveToFile(const std::string& FileName);

private:
    std::vector<uint8_t> FData;
    size_t FPosition = 0;
};

}  // namespace q

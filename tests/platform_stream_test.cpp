// Streams: exact reads and writes, and the messages of files that cannot be opened or created.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/ByteReader.h"
#include "platform/ByteWriter.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

using namespace q;

// Drives memory and file streams, the byte reader and the byte writer through normal use and then
// past their ends, checking the exceptions as well as the bytes. Exact reads, the reader and the
// writer accept a callback that throws, so a codec can report short data in its own exception
// class. Several messages are compared word for word in French, so a change of wording breaks
// these tests. The file tests also use system devices, which behave unlike regular files.
TEST(StreamTest, MemoryStreamReadsWritesAndSeeks) {
    TMemoryStream S;
    S.WriteBuffer("abcdef", 6);
    EXPECT_EQ(S.Size(), 6);
    S.SetPosition(2);
    char Buf[3] = {};
    S.ReadBuffer(Buf, 3);
    EXPECT_EQ(std::string(Buf, 3), "cde");
    EXPECT_EQ(S.Remaining(), 1);
    EXPECT_THROW(S.ReadBuffer(Buf, 2), EReadError);
    try {
        S.SetPosition(5);
        S.ReadBuffer(Buf, 2);
        FAIL();
    } catch (const EReadError& E) {
        EXPECT_STREQ(E.what(), "Erreur de lecture du flux");
    }
}

TEST(StreamTest, ExactReadsGoOnAfterShortReadsAndFailInTheCodecsWords) {
    // A stream that hands over one byte a read, as a pipe may.
    class TTrickle : public TMemoryStream {
    public:
        using TMemoryStream::TMemoryStream;
        // A request for nothing still reads nothing; turning it into 1 would write a byte into a
        // buffer that has no room for it.
        size_t Read(void* Buffer, size_t Count) override { return TMemoryStream::Read(Buffer, Count > 0 ? 1 : 0); }
    };
    TTrickle S(std::vector<uint8_t>{1, 2, 3, 4});
    uint8_t Buf[3] = {};
    const TStream::TReadFailure CutShort = [] { throw EInvalidGraphic("coupé"); };
    // Takes three calls of Read, since each returns one byte; a short read alone must not count as
    // the end.
    S.ReadExact(Buf, 3, CutShort);
    EXPECT_EQ(std::vector<uint8_t>(Buf, Buf + 3), (std::vector<uint8_t>{1, 2, 3}));
    // One byte is left and two are wanted: the first read succeeds, the next returns 0, and only
    // then is the callback run.
    EXPECT_THROW(S.ReadExact(Buf, 2, CutShort), EInvalidGraphic);
    S.SetPosition(3);
    EXPECT_EQ(S.ReadByteOrEnd(), 4);
    // The end is -1, outside the range 0 to 255, so it cannot be confused with a stored byte.
    // Reaching it leaves the position at 4.
    EXPECT_EQ(S.ReadByteOrEnd(), -1);
    EXPECT_EQ(S.Position(), 4);
}

TEST(StreamTest, FileErrorsNameThePath) {
    const std::string Missing = "/nonexistent-folder/x.bmp";
    try {
        TFileStream S(Missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& E) {
        // The exception class tells opening from creating, while the path and the system's reason
        // appear in both messages.
        EXPECT_EQ(E.Message(), "Impossible d'ouvrir le fichier " + Missing + " : aucun fichier ou dossier de ce nom");
    }
    try {
        TFileStream S(Missing, fmCreate);
        FAIL();
    } catch (const EFCreateError& E) {
        EXPECT_EQ(E.Message(), "Impossible de créer le fichier " + Missing + " : aucun fichier ou dossier de ce nom");
    }
    // A folder is no picture file.
    EXPECT_THROW(TFileStream(std::filesystem::temp_directory_path().string(), fmOpenRead), EFOpenError);
}

// A full disk: bytes fewer than the write buffer fail only when flushed at the close, more fail
// at the write. Either way the caller hears the file's name and the system's reason.
TEST(StreamTest, FileWriteErrorsAtFlushAndCloseAreRaised) {
    const std::string Full = "/dev/full";
    if (!std::filesystem::exists(Full)) GTEST_SKIP() << "no " << Full;
    const std::string Message = "Erreur d'écriture du fichier " + Full + " : plus de place sur le disque";
    for (const size_t Count : {size_t(4), size_t(1) << 20}) {
        SCOPED_TRACE(Count);
        const std::vector<uint8_t> Bytes(Count, 7);
        try {
            TFileStream S(Full, fmCreate);
            S.WriteBuffer(Bytes.data(), Bytes.size());
            // The close is explicit because its flush may fail, and a destructor, which may not
            // throw by default, could not pass that on. The 4-byte case gets its error here.
            S.Close();
            FAIL() << "a full disk took every byte";
        } catch (const EWriteError& E) {
            EXPECT_EQ(E.Message(), Message);
        }
        try {
            TMemoryStream(Bytes).SaveToFile(Full);
            FAIL() << "a full disk took every byte";
        } catch (const EWriteError& E) {
            EXPECT_EQ(E.Message(), Message);
        }
    }
}

TEST(StreamTest, ByteReaderStopsAtTheEnd) {
    const uint8_t Bytes[] = {1, 2, 3, 4, 5};
    TByteReader R(Bytes, sizeof Bytes, [] { throw EReadError(SReadError); });
    EXPECT_EQ(R.U32LE(), 0x04030201u);
    // One byte is left, too few for 16 bits. The refused read must not consume it: the 5 is still
    // there for the next call.
    EXPECT_THROW(R.U16LE(), EReadError);
    EXPECT_EQ(R.U8(), 5);
    EXPECT_THROW(R.Skip(1), EReadError);
}

TEST(StreamTest, ByteReaderReadsBigEndian) {
    const uint8_t Bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    TByteReader R(Bytes, sizeof Bytes, [] { throw EReadError(SReadError); });
    EXPECT_EQ(R.U32BE(), 0x12345678u);
    EXPECT_EQ(R.U16BE(), 0x9ABCu);
    EXPECT_TRUE(R.AtEnd());
}

TEST(StreamTest, ByteReaderMeasuresUpToTheNextZero) {
    const uint8_t Bytes[] = {'k', 'e', 'y', 0, 't', 'x'};
    TByteReader R(Bytes, sizeof Bytes, [] { throw EReadError(SReadError); });
    // Measuring does not move the reader, so the caller skips the 3 bytes itself and then the
    // zero, as the lines below do.
    EXPECT_EQ(R.UntilZero(), 3u);
    R.Skip(3);
    EXPECT_EQ(R.UntilZero(), 0u);
    R.Skip(1);
    EXPECT_EQ(R.UntilZero(), 2u);  // no zero left: the rest
    R.Skip(2);
    // The answer is 0 at the end as well as on a zero byte; a caller who must tell them apart
    // needs AtEnd.
    EXPECT_EQ(R.UntilZero(), 0u);
}

TEST(StreamTest, ByteWriterPutsBothOrdersAndStopsAtTheEnd) {
    // The puts below take 4 + 4 + 2 + 2 + 1 + 1 = 14 bytes, leaving one, so that a 2-byte put can
    // then be refused.
    uint8_t Bytes[15] = {};
    TByteWriter W(Bytes, sizeof Bytes);
    W.PutU32BE(0x12345678);
    W.PutU32LE(0x12345678);
    W.PutU16BE(0xABCD);
    W.PutU16LE(0xABCD);
    W.PutU8(7);
    W.PutZeros(1);
    EXPECT_EQ(W.Remaining(), 1u);
    const uint8_t Expected[15] = {0x12, 0x34, 0x56, 0x78, 0x78, 0x56, 0x34, 0x12, 0xAB, 0xCD, 0xCD, 0xAB, 7, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 15), std::vector<uint8_t>(Expected, Expected + 15));
    EXPECT_THROW(W.PutU16LE(1), EWriteError);
    EXPECT_EQ(Bytes[13], 0);  // nothing written by the refused put
    EXPECT_THROW(W.PutBytes(Expected, 2), EWriteError);
    // Neither refused put moved the writer, so the last byte is still free and the 9 lands at
    // index 14.
    W.PutU8(9);
    EXPECT_TRUE(W.AtEnd());
    EXPECT_EQ(Bytes[14], 9);

    uint8_t Small[2];
    // A callback given here replaces the EWriteError that the writer above threw without one.
    TByteWriter Own(Small, sizeof Small, [] { throw EInvalidGraphic("trop court"); });
    EXPECT_THROW(Own.PutU32LE(1), EInvalidGraphic);
}

TEST(StreamTest, PixelLimitRefusesHugeAndNegativeSizes) {
    EXPECT_NO_THROW(CheckPixelLimit(16384, 16384));
    // The product is 2^32, which would wrap to 0 in 32 bits and look small; the accepted size
    // above is 2^28 pixels.
    EXPECT_THROW(CheckPixelLimit(65536, 65536), EInvalidGraphic);
    EXPECT_THROW(CheckPixelLimit(-1, 5), EInvalidGraphic);
    // A side of 2^31 is refused even with a single row, as it no longer fits a signed 32-bit int.
    EXPECT_THROW(CheckPixelLimit(int64_t(1) << 31, 1), EInvalidGraphic);
    // An overflowing product comes back as an empty optional, not as the wrapped number.
    EXPECT_FALSE(CheckedMul(SIZE_MAX / 2, 3).has_value());
}

// A safe file replaces only what is a file (or a link, itself replaced): a device is written into
// and stays a device, a folder is refused with the reason, and what the device refuses is said at
// the commit. A stream destroyed unpublished leaves nothing behind.
TEST(StreamTest, ASafeFileReplacesOnlyFilesAndLinks) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder; the
    // removal below clears what an earlier process with the same id may have left.
    const fs::path Dir = fs::temp_directory_path() / ("quadrillette-safe-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "folder");
    const std::string Kept = (Dir / "kept").string(), Link = (Dir / "link").string();
    std::ofstream(Kept) << "kept";
    fs::create_symlink(Kept, Link);
    auto Publish = [](const std::string& Name) {
        TSafeFileStream S(Name);
        S.WriteBuffer("new", 3);
        S.Commit();
    };
    Publish(Link);
    // The symlink_status call looks at the link itself, which is now a plain file. Its old target
    // still has its 4 bytes, so the 3 new ones were not written through the link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Link)));
    EXPECT_EQ(fs::file_size(Kept), 4u);
    Publish("/dev/null");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    try {
        Publish((Dir / "folder").string());
        ADD_FAILURE() << "a folder replaced";
    } catch (const EFCreateError& E) {
        EXPECT_EQ(E.Message(), "Impossible de créer le fichier " + (Dir / "folder").string() + " : est un dossier");
    }
    if (fs::exists("/dev/full")) {
        EXPECT_THROW(Publish("/dev/full"), EWriteError);
    }
    {
        // Leaves its scope without Commit, so the name must not appear in the folder.
        TSafeFileStream Dropped((Dir / "dropped").string());
        Dropped.WriteBuffer("x", 1);
    }
    // The three entries are folder, kept and link. Any temporary file left by a publish, a refusal
    // or the dropped stream would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator{}), 3);
    fs::remove_all(Dir);
}

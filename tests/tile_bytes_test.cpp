// The bytes of every tile file, held as digests: a change in a writer, in the way tiles reach it
// or in the way their files are named shows here. The digests were taken from the export as it
// was before the tile writers moved into their registry, and the move had to keep them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>

#include "tiles/Export.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

// An odd-sized picture of noise over gradients, so that quantizer, ditherer, filters and the
// JPEG blocks at the edges all have work.
TBitmap Picture() {
    TBitmap B(101, 67, pf24bit);
    uint32_t Seed = 2024;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) {
            Seed = Seed * 1664525u + 1013904223u;
            const int N = int(Seed >> 28);
            B.SetPixel(X, Y, RGB(uint8_t(X * 2 + N), uint8_t(255 - Y * 3 + N), uint8_t(X * Y / 16 + (N & 3))));
        }
    return B;
}

uint64_t Fnv1a(uint64_t Hash, const std::string& Bytes) {
    for (unsigned char C : Bytes) {
        Hash ^= C;
        Hash *= 0x100000001b3ull;
    }
    return Hash;
}

uint64_t Digest(const std::map<std::string, std::string>& Files) {
    uint64_t Hash = 0xcbf29ce484222325ull;
    for (const auto& [Name, Bytes] : Files) Hash = Fnv1a(Fnv1a(Hash, Name), Bytes);
    return Hash;
}

// Every file of the folder, name and bytes, in name order.
uint64_t FolderDigest(const fs::path& Folder) {
    std::map<std::string, std::string> Files;
    for (const auto& E : fs::directory_iterator(Folder)) {
        std::ifstream In(E.path(), std::ios::binary);
        Files[E.path().filename().string()] = std::string(std::istreambuf_iterator<char>(In), {});
    }
    return Digest(Files);
}

// The same digest over tiles kept in memory.
uint64_t MemoryDigest(const TMemoryTileSink& Sink) {
    std::map<std::string, std::string> Files;
    for (const auto& [Path, Bytes] : Sink.Tiles())
        Files[fs::path(Path).filename().string()] = std::string(Bytes.begin(), Bytes.end());
    return Digest(Files);
}

void ChooseWriter(TExportOptions& O, const std::string& Name, int Quality) {
    O.Writer = GetTileWriters().Find(Name);
    O.WriterOptions.JpegQuality = Quality;
}

}  // namespace

TEST(TileBytesTest, EveryWriterKeepsItsBytesWithAnyNumberOfJobs) {
    struct TCase {
        const char* Writer;
        int Quality;
        int Columns, Rows;
        uint64_t Digest;
    };
    // 101 x 67 leaves a column and a row out of 4 x 3 and 5 x 3 tiles, none out of 1 x 67.
    const TCase Cases[] = {
        {"bmp", 85, 4, 3, 0xe344e24f5b1770e3ull},
        {"bmp", 85, 1, 67, 0x60f3ccacc1e3b6d6ull},
        {"jpg", 0, 4, 3, 0xb8b63216a3de95f4ull},
        {"jpg", 1, 4, 3, 0xb8b63216a3de95f4ull},
        {"jpg", 50, 5, 3, 0x141eb1305b014746ull},
        {"jpg", 85, 4, 3, 0xd90b9cd7a2fb63ceull},
        {"jpg", 100, 4, 3, 0x1b548d8ab7da4ac7ull},
        {"gif", 85, 4, 3, 0x55237249cf5e9d05ull},
        {"gif", 85, 5, 3, 0x6fd12354a86bd895ull},
        {"png", 85, 4, 3, 0xf2b8f8fa92683700ull},
        {"png", 85, 1, 67, 0x6517dfc33ddeec27ull},
    };
    const TBitmap P = Picture();
    const fs::path Folder = fs::temp_directory_path() / ("quadrillette-tile-bytes-" + std::to_string(::getpid()));
    for (const TCase& C : Cases) {
        for (int Jobs : {1, 3}) {
            SCOPED_TRACE(std::string(C.Writer) + " q" + std::to_string(C.Quality) + " " + std::to_string(C.Columns) +
                         "x" + std::to_string(C.Rows) + " jobs " + std::to_string(Jobs));
            fs::remove_all(Folder);
            fs::create_directories(Folder);
            TExportOptions O;
            O.Columns = C.Columns;
            O.Rows = C.Rows;
            O.PictureFileName = "/nulle/part/vue.png";
            O.OutputFolder = Folder.string() + "/";
            ChooseWriter(O, C.Writer, C.Quality);
            ExportTiles(P, O, nullptr, Jobs);
            EXPECT_EQ(FolderDigest(Folder), C.Digest) << std::hex << FolderDigest(Folder);
            // Tiles kept in memory are the files' bytes, under the same names, in writing order.
            TMemoryTileSink Memory;
            O.Sink = &Memory;
            std::vector<std::string> Written;
            ExportTiles(P, O, [&](const TTileProgress& T) { Written.push_back(T.FileName); }, Jobs);
            EXPECT_EQ(MemoryDigest(Memory), C.Digest);
            ASSERT_EQ(Memory.Tiles().size(), Written.size());
            for (size_t I = 0; I < Written.size(); ++I) EXPECT_EQ(Memory.Tiles()[I].first, Written[I]);
            EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()),
                      std::ptrdiff_t(Written.size()));  // nothing more on the disk
        }
    }
    fs::remove_all(Folder);
}

// Fuzz target for the row reader of FUZZ_EXTENSION: any bytes are read in bands of varying size,
// and a small picture is also loaded whole as the program does: both roads must agree.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The memory watch needs the sanitizer's allocator hooks, which gcc's sanitizers do not ship.
#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/allocator_interface.h>)
#define FUZZ_WATCHES_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) && __has_include(<sanitizer/allocator_interface.h>)
#define FUZZ_WATCHES_MEMORY 1
#endif
#endif
#ifdef FUZZ_WATCHES_MEMORY
#include <sanitizer/allocator_interface.h>

#include <atomic>
#endif

#include "bmp/Bmp.h"
#include "gif/GIFRows.h"
#include "jpeg/Jpeg.h"
#include "platform/RowReader.h"
#include "platform/Stream.h"
#include "png/PngImage.h"
#include "tiff/Tiff.h"
#include "tiles/WorkingImage.h"

namespace {

using namespace q;

// No pixel-area limit applies to a row reader: what is read is capped here instead, so that each
// input stays quick.
constexpr int WidestRead = 16384;
constexpr size_t MostHeld = size_t(64) << 20;
constexpr int64_t MostPixelsRead = int64_t(2) << 20;
constexpr int MostRowsRead = 16384;
// Only pictures this small are also loaded whole and compared.
constexpr int64_t MostPixelsCompared = int64_t(1) << 20;

// The program's limits; PNG's chunk CRCs are skipped on both roads, as by fuzz_png_nocrc, so that
// damaged bytes reach the row decoder rather than stop at the first chunk.
TDecodeLimits FuzzLimits() {
    TDecodeLimits Limits;
    if constexpr (std::string_view(FUZZ_EXTENSION) == "png") Limits.Crc = TCrcPolicy::Skip;
    return Limits;
}

// What a reader may hold beyond HeldBytes(): the file's bytes twice (a copy of a chunk or a tag's
// values, what the stream reads ahead) and a few buffers of fixed size.
constexpr size_t MemorySlack = size_t(8) << 20;

// The most memory the row road takes at once, counted by the sanitizer's allocator where there is
// one: a reader that allocates for the whole picture shows here long before it runs out.
class TMemoryWatch {
public:
    void Start() {
#ifdef FUZZ_WATCHES_MEMORY
        static const bool Hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        (void)Hooked;
        FBase = Live.load();
        Peak.store(FBase);
#endif
    }
    // Bytes taken since Start that are not the reader's.
    void Exclude(size_t Bytes) {
#ifdef FUZZ_WATCHES_MEMORY
        FBase += int64_t(Bytes);
#else
        (void)Bytes;
#endif
    }
    size_t Grown() const {
#ifdef FUZZ_WATCHES_MEMORY
        return size_t(std::max<int64_t>(0, Peak.load() - FBase));
#else
        return 0;
#endif
    }

private:
#ifdef FUZZ_WATCHES_MEMORY
    static void OnMalloc(const volatile void*, size_t Size) {
        const int64_t Now = Live += int64_t(Size);
        int64_t Was = Peak.load();
        while (Now > Was && !Peak.compare_exchange_weak(Was, Now)) {
        }
    }
    static void OnFree(const volatile void* Block) {
        if (Block) Live -= int64_t(__sanitizer_get_allocated_size(Block));
    }
    static inline std::atomic<int64_t> Live{0}, Peak{0};
    int64_t FBase = 0;
#endif
};

std::unique_ptr<TRowReader> OpenRows(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot) {
    constexpr std::string_view Ext = FUZZ_EXTENSION;
    if constexpr (Ext == "bmp") return OpenBmpRows(Stream, Limits, WhyNot);
    if constexpr (Ext == "png") return OpenPngRows(Stream, Limits, WhyNot);
    if constexpr (Ext == "gif") return OpenGifRows(Stream, Limits, WhyNot);
    if constexpr (Ext == "jpg") return OpenJpegRows(Stream, Limits, WhyNot);
    if constexpr (Ext == "tif") return std::make_unique<TTiffRowReader>(Stream, Limits);
    std::abort();
}

// The file the whole load reads, one per process, removed at exit.
class TScratchFile {
public:
    TScratchFile()
        : FPath(std::filesystem::temp_directory_path() /
                ("quadrillette-fuzz-rows-" + std::to_string(getpid()) + "." FUZZ_EXTENSION)) {}
    ~TScratchFile() {
        std::error_code Ignored;
        std::filesystem::remove(FPath, Ignored);
    }
    const std::string& Write(const uint8_t* Data, size_t Size) {
        std::ofstream Out(FPath, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
        if (!Out.flush()) __builtin_trap();
        return FPath.native();
    }

private:
    std::filesystem::path FPath;
};

struct TRoad {
    bool Ok = false;
    std::string Error;
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;  // the rows read, top down, when they are kept
};

// The band sizes asked for, varied from the input's own bytes so that a finding replays alike:
// none, one row, the reader's band, and odd sizes across band boundaries.
class TBandSizes {
public:
    static int Most(int BandHeight) { return std::max(2 * std::max(1, BandHeight), 40); }
    TBandSizes(const uint8_t* Data, size_t Size, int BandHeight) : FBand(std::max(1, BandHeight)) {
        for (size_t I = 0; I < Size; I += 97) FState = FState * 31 + Data[I];
    }
    int Next() {
        FState = FState * 6364136223846793005u + 1442695040888963407u;
        switch ((FState >> 33) % 6) {
            case 0: return 0;
            case 1: return 1;
            case 2: return FBand;
            case 3: return FBand + 1;
            case 4: return 2 * FBand - 1;
            default: return int((FState >> 40) % 37) + 2;
        }
    }

private:
    int FBand;
    uint64_t FState = 0x51ed270b27f1a3c9u;
};

// Reads the rows within the caps; answers false when the picture is not read this way or is past them.
bool ReadByRows(const uint8_t* Data, size_t Size, TRoad& Road) {
    TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
    std::string WhyNot;
    std::unique_ptr<TRowReader> Reader;
    TMemoryWatch Memory;
    try {
        Memory.Start();
        Reader = OpenRows(Stream, FuzzLimits(), WhyNot);
    } catch (const std::logic_error&) {
        __builtin_trap();  // a reader's misuse, not a damaged file
    } catch (const std::exception& E) {
        Road.Error = E.what();
        return true;
    }
    if (!Reader) return false;
    Road.Width = Reader->Width();
    Road.Height = Reader->Height();
    if (Road.Width <= 0 || Road.Height <= 0 || Reader->NextRow() != 0) __builtin_trap();
    if (Road.Width > WidestRead || Reader->HeldBytes() > MostHeld) return false;
    // Nothing in proportion to the picture is taken before its rows are asked for, and then
    // about what the reader says it holds.
    const size_t Allowed = Reader->HeldBytes() + 2 * Size + MemorySlack;
    if (Memory.Grown() > Allowed) __builtin_trap();
    const size_t RowBytes = size_t(Road.Width) * 3;
    const int RowsRead = int(std::min<int64_t>({Road.Height, MostPixelsRead / Road.Width, MostRowsRead}));
    const bool Keep = RowsRead == Road.Height && int64_t(Road.Width) * Road.Height <= MostPixelsCompared;
    TBandSizes Bands(Data, Size, Reader->BandHeight());
    // The rows' own memory is taken at once, and not counted as the reader's.
    std::vector<uint8_t> Band;
    if (Keep) Road.Pixels.assign(size_t(RowsRead) * RowBytes, 0xA5);
    else Band.resize(size_t(std::min(TBandSizes::Most(Reader->BandHeight()), RowsRead)) * RowBytes);
    Memory.Exclude(Road.Pixels.size() + Band.size());
    try {
        while (Reader->NextRow() < RowsRead) {
            const int First = Reader->NextRow();
            const int Count = std::min(Bands.Next(), RowsRead - First);
            if (!Keep) std::fill_n(Band.begin(), size_t(Count) * RowBytes, 0xA5);
            // Target is only where a row goes, and may be asked again: every row of the band, no other.
            std::vector<bool> Asked(size_t(Count), false);
            Reader->ReadRows(Count, [&](int Y) -> uint8_t* {
                if (Y < First || Y >= First + Count) __builtin_trap();
                Asked[size_t(Y - First)] = true;
                return Keep ? Road.Pixels.data() + size_t(Y) * RowBytes
                            : Band.data() + size_t(Y - First) * RowBytes;
            });
            if (Reader->NextRow() != First + Count || std::find(Asked.begin(), Asked.end(), false) != Asked.end())
                __builtin_trap();
            if (Memory.Grown() > Allowed) __builtin_trap();
        }
    } catch (const std::logic_error&) {
        __builtin_trap();
    } catch (const std::exception& E) {
        Road.Error = E.what();
        return true;
    }
    if (!Keep) return false;
    Road.Ok = true;
    return true;
}

void LoadWhole(const std::string& File, const TDecodeLimits& Limits, TRoad& Road) {
    try {
        const std::unique_ptr<TBitmap> Working = LoadWorkingImage(File, TLoadOrientation::Apply, Limits);
        Road.Width = Working->Width();
        Road.Height = Working->Height();
        const size_t RowBytes = size_t(Road.Width) * 3;
        Road.Pixels.resize(RowBytes * size_t(Road.Height));
        for (int Y = 0; Y < Road.Height; ++Y)
            std::memcpy(Road.Pixels.data() + size_t(Y) * RowBytes, Working->ScanLine(Y), RowBytes);
        Road.Ok = true;
    } catch (const std::exception& E) {
        Road.Error = E.what();
    }
}

// One road failing where the other succeeds is allowed where the readers document it (the
// whole road leaves rows missing from damaged data as they are, a row reader refuses them):
// each kind met is told once, for the one fuzzing to weigh.
void TellDisagreement(const TRoad& Rows, const TRoad& Whole) {
    static std::set<std::string> Told;
    const std::string Line = Rows.Ok ? "rows read, whole load refused: " + Whole.Error
                                     : "rows refused, whole load read: " + Rows.Error;
    if (Told.size() < 64 && Told.insert(Line).second)
        std::fprintf(stderr, "rows_" FUZZ_EXTENSION ": %s\n", Line.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TScratchFile Scratch;
    TRoad Rows;
    if (!ReadByRows(Data, Size, Rows)) return 0;
    // A picture whose size the rows did not tell is loaded whole only up to the compared size.
    const bool Sized = Rows.Width > 0;
    if (Sized && int64_t(Rows.Width) * Rows.Height > MostPixelsCompared) return 0;
    TDecodeLimits Limits = FuzzLimits();
    if (!Sized) Limits.Pixels = uint64_t(MostPixelsCompared);
    TRoad Whole;
    LoadWhole(Scratch.Write(Data, Size), Limits, Whole);
    if (Rows.Ok && Whole.Ok) {
        if (Rows.Width != Whole.Width || Rows.Height != Whole.Height || Rows.Pixels != Whole.Pixels)
            __builtin_trap();
    } else if (Rows.Ok != Whole.Ok) {
        TellDisagreement(Rows, Whole);
    }
    return 0;
}

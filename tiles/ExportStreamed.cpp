// The cut of a picture read from the top down: bands of rows end where tiles begin or end, each
// band is handed to the tiles it crosses on the workers while the next one is decoded, and a
// tile's file is handed to the writer once its last row is in.
#include "tiles/ExportStreamed.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/Checked.h"
#include "platform/Exceptions.h"

namespace q {

namespace {

// A band of rows is a few megabytes: large enough that handing it to the workers costs little
// beside encoding it, small enough to stay in the processor's caches on its way.
constexpr size_t BandBytes = size_t(4) << 20;
constexpr int MostBandRows = 256;
// What an encoder fed row by row holds: a few of its rows (JPEG's groups of 16, PNG's filter
// candidates), its compressor's state and the file's buffer.
constexpr size_t RowEncoderRows = 48;
constexpr size_t RowEncoderState = size_t(1) << 20;
// A tile written whole is encoded from its pixels into copies of its own (GIF's palette image and
// frame, WebP's picture), about its raw size; as many are encoded at once as fit in this, and
// always one, so that a row of large tiles costs little more than its pixels.
constexpr size_t WholeEncodingBytes = size_t(64) << 20;

size_t SaturatingMul(size_t A, size_t B) { return CheckedMul(A, B).value_or(SIZE_MAX); }
size_t SaturatingAdd(size_t A, size_t B) { return CheckedAdd(A, B).value_or(SIZE_MAX); }

size_t RowBytes(int Width) { return size_t(Width) * 3; }

size_t TileBytes(const TTileGrid& Grid) {
    return SaturatingMul(RowStride(Grid.TileWidth, 24), size_t(Grid.TileHeight));
}

// How many tiles written whole are encoded at once by Jobs threads.
int WholeEncodings(const TTileGrid& Grid, int Jobs) {
    return int(std::clamp<size_t>(WholeEncodingBytes / std::max<size_t>(1, TileBytes(Grid)), 1, size_t(std::max(1, Jobs))));
}

int BandRows(const TRowReader& Reader) {
    const size_t Row = std::max<size_t>(1, RowBytes(Reader.Width()));
    const int Rows = int(std::clamp<size_t>(BandBytes / Row, 1, MostBandRows));
    const int ReaderBand = Reader.BandHeight();
    // A reader that decodes a few rows together is asked for whole groups of them.
    if (ReaderBand > 1 && ReaderBand <= MostBandRows) return std::max(ReaderBand, Rows / ReaderBand * ReaderBand);
    return Rows;
}

// How many rows of tiles cover one row of the picture at most: one, or more when they overlap.
int RowsOfTilesOpen(const TTileGrid& Grid) {
    const int Step = std::max(1, Grid.StepY());
    return std::clamp((Grid.TileHeight + Step - 1) / Step, 1, std::max(1, Grid.Rows));
}

// Whether Count rows of Width pixels, the first at First, hold only the colour Colour.
bool RowsOfColour(const uint8_t* First, size_t Stride, int Count, int Width, const uint8_t* Colour) {
    for (int Y = 0; Y < Count; ++Y, First += Stride)
        for (int X = 0; X < Width; ++X)
            if (std::memcmp(First + 3 * size_t(X), Colour, 3) != 0) return false;
    return true;
}

// The rows where a tile begins or ends, and the picture's end: no band crosses one, so that a
// row of tiles is finished before the next one is begun.
std::vector<int> TileBoundaries(const TTileGrid& Grid, int Height) {
    std::vector<int> Rows{Height};
    for (int R = 0; R < Grid.Rows; ++R) {
        const TRect Cell = Grid.Tile(0, R);
        Rows.push_back(Cell.Top);
        Rows.push_back(Cell.Bottom);
    }
    std::sort(Rows.begin(), Rows.end());
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    return Rows;
}

// Rows of the picture read into one buffer, a band at a time, never across a tile's edge.
class TBandReader {
public:
    TBandReader(TRowReader& Reader, const TTileGrid& Grid)
        : FReader(Reader), FRowBytes(RowBytes(Reader.Width())), FBandRows(BandRows(Reader)),
          FBoundaries(TileBoundaries(Grid, Reader.Height())) {}

    struct TBand {
        std::vector<uint8_t> Pixels;
        int Top = 0;
        int Count = 0;
        const uint8_t* Row(int Y) const { return Pixels.data() + size_t(Y - Top) * RowBytes(Width); }
        int Width = 0;
    };

    bool AtEnd() const { return FReader.NextRow() >= FReader.Height(); }

    // Decodes the next band into Band.
    void Next(TBand& Band) {
        const int Top = FReader.NextRow();
        const int Boundary = *std::upper_bound(FBoundaries.begin(), FBoundaries.end(), Top);
        Band.Width = FReader.Width();
        Band.Top = Top;
        Band.Count = 0;
        if (Band.Pixels.empty()) Band.Pixels.resize(FRowBytes * size_t(FBandRows));
        const int Count = std::min(FBandRows, Boundary - Top);
        uint8_t* const Pixels = Band.Pixels.data();
        FReader.ReadRows(Count, [&](int Y) { return Pixels + size_t(Y - Top) * FRowBytes; });
        Band.Count = Count;
    }

    size_t RowStride() const { return FRowBytes; }

private:
    TRowReader& FReader;
    const size_t FRowBytes;
    const int FBandRows;
    const std::vector<int> FBoundaries;
};

using TBand = TBandReader::TBand;

// The tiles a band crosses, in writing order.
std::vector<int> TilesCrossed(const TTileGrid& Grid, const TBand& Band) {
    std::vector<int> Tiles;
    for (int R = 0; R < Grid.Rows; ++R) {
        const TRect Cell = Grid.Tile(0, R);
        if (Cell.Top < Band.Top + Band.Count && Cell.Bottom > Band.Top)
            for (int C = 0; C < Grid.Columns; ++C) Tiles.push_back(R * Grid.Columns + C);
    }
    return Tiles;
}

// Workers that run one list of jobs together with the thread that hands it over.
class TBandWorkers {
public:
    explicit TBandWorkers(int Workers) {
        for (int I = 0; I < Workers; ++I) {
            try {
                FThreads.emplace_back([this] { Serve(); });
            } catch (const std::system_error&) {
                break;  // fewer workers serve; the caller's thread always works
            }
        }
    }

    ~TBandWorkers() {
        {
            std::lock_guard<std::mutex> Lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        for (std::thread& T : FThreads) T.join();
    }

    int Threads() const { return int(FThreads.size()) + 1; }

    // Starts Job(0) to Job(Count - 1) on the workers; Finish runs what is left and waits.
    void Start(int Count, std::function<void(int)> Job) {
        {
            std::lock_guard<std::mutex> Lock(FLock);
            FJob = std::move(Job);
            FCount = Count;
            FNext = 0;
            FBusy = int(FThreads.size());
            ++FRound;
        }
        FWake.notify_all();
    }

    void Finish() {
        RunJobs();
        std::unique_lock<std::mutex> Lock(FLock);
        FIdle.wait(Lock, [&] { return FBusy == 0; });
        FJob = nullptr;
    }

private:
    void RunJobs() {
        for (int I; (I = FNext.fetch_add(1)) < FCount;) FJob(I);
    }

    void Serve() {
        uint64_t Seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> Lock(FLock);
                FWake.wait(Lock, [&] { return FStop || FRound != Seen; });
                if (FStop) return;
                Seen = FRound;
            }
            RunJobs();
            {
                std::lock_guard<std::mutex> Lock(FLock);
                --FBusy;
            }
            FIdle.notify_one();
        }
    }

    std::vector<std::thread> FThreads;
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::function<void(int)> FJob;
    std::atomic<int> FNext{0};
    int FCount = 0;
    int FBusy = 0;
    uint64_t FRound = 0;
    bool FStop = false;
};

class TStreamedSource final : public TTileSource {
public:
    TStreamedSource(TRowReader& Reader, const TTilePlan& Plan, int Jobs)
        : FPlan(Plan), FGrid(Plan.Grid), FWriter(*Plan.Options.Writer),
          FWriterOptions(Plan.Options.WriterOptions), FBands(Reader, Plan.Grid), FTiles(size_t(Plan.Count())),
          FEncodingsFree(WholeEncodings(Plan.Grid, Jobs)),
          FWorkers(std::max(0, std::min(Jobs, Plan.Grid.Columns * RowsOfTilesOpen(Plan.Grid)) - 1)) {}

    int Threads() const { return FWorkers.Threads(); }

    std::unique_ptr<TTileOutput> Take(int Index, const std::string&, TTileSink& Sink) override {
        TTile& Tile = FTiles[size_t(Index)];
        while (!Tile.Done) Step(Sink);
        if (Tile.Error) {
            Tile.Output.reset();
            std::rethrow_exception(Tile.Error);
        }
        std::unique_ptr<TTileOutput> Output = std::move(Tile.Output);
        // Encoded all the same, its file goes unwritten.
        if (FPlan.Options.SkipUniform && Tile.Uniform) Output.reset();
        return Output;
    }

private:
    struct TTile {
        std::unique_ptr<TTileOutput> Output;
        std::unique_ptr<TTileRowEncoder> Encoder;
        std::unique_ptr<TBitmap> Whole;  // for formats encoded from the whole tile
        int RowsIn = 0;
        bool Uniform = true;
        uint8_t Colour[3] = {};
        bool Done = false;
        std::exception_ptr Error;
    };

    // One of the encodings of whole tiles that may run at once, held while it runs.
    class TEncodingSlot {
    public:
        explicit TEncodingSlot(TStreamedSource& Source) : FSource(Source) {
            std::unique_lock<std::mutex> Lock(FSource.FEncodingLock);
            FSource.FEncodingDone.wait(Lock, [&] { return FSource.FEncodingsFree > 0; });
            --FSource.FEncodingsFree;
        }
        ~TEncodingSlot() {
            {
                std::lock_guard<std::mutex> Lock(FSource.FEncodingLock);
                ++FSource.FEncodingsFree;
            }
            FSource.FEncodingDone.notify_one();
        }

    private:
        TStreamedSource& FSource;
    };

    // Hands the band read last to its tiles while the next band is decoded.
    void Step(TTileSink& Sink) {
        TBand& Feeding = FBand[FCurrent];
        if (Feeding.Count == 0) {
            if (FReadError) std::rethrow_exception(FReadError);
            if (FBands.AtEnd()) throw std::logic_error("picture read through before its last tile");
            FBands.Next(Feeding);
        }
        const std::vector<int> Tiles = TilesCrossed(FGrid, Feeding);
        for (int Index : Tiles) Open(Index, Feeding, Sink);
        FWorkers.Start(int(Tiles.size()), [&](int I) { Feed(Tiles[size_t(I)], Feeding); });
        TBand& Next = FBand[1 - FCurrent];
        Next.Count = 0;
        if (!FReadError && !FBands.AtEnd()) {
            try {
                FBands.Next(Next);
            } catch (...) {
                FReadError = std::current_exception();
            }
        }
        FWorkers.Finish();
        Feeding.Count = 0;
        FCurrent = 1 - FCurrent;
    }

    // A tile whose first row is in Band: its file and its encoder.
    void Open(int Index, const TBand& Band, TTileSink& Sink) {
        const TRect Cell = FPlan.Tile(Index);
        TTile& Tile = FTiles[size_t(Index)];
        if (Cell.Top != Band.Top || Tile.Output || Tile.Done) return;
        try {
            Tile.Output = Sink.Begin(FPlan.Path(Index));
            if (FWriter.StartRows)
                Tile.Encoder = FWriter.Start(Cell.Width(), Cell.Height(), FWriterOptions, Tile.Output->Stream());
            else
                Tile.Whole = std::make_unique<TBitmap>(Cell.Width(), Cell.Height(), pf24bit);
            std::memcpy(Tile.Colour, Band.Row(Cell.Top) + size_t(Cell.Left) * 3, 3);
        } catch (...) {
            Tile.Error = std::current_exception();
            Tile.Done = true;
        }
    }

    // Band's rows of one tile; the tile is finished with its last row.
    void Feed(int Index, const TBand& Band) {
        TTile& Tile = FTiles[size_t(Index)];
        if (Tile.Done) return;
        const TRect Cell = FPlan.Tile(Index);
        const int Top = std::max(Cell.Top, Band.Top);
        const int Count = std::min(Cell.Bottom, Band.Top + Band.Count) - Top;
        const uint8_t* First = Band.Row(Top) + size_t(Cell.Left) * 3;
        const size_t Stride = RowBytes(Band.Width);
        try {
            if (Tile.Uniform) Tile.Uniform = RowsOfColour(First, Stride, Count, Cell.Width(), Tile.Colour);
            if (Tile.Encoder) {
                Tile.Encoder->AddRows(First, ptrdiff_t(Stride), Count);
            } else {
                for (int Y = 0; Y < Count; ++Y)
                    std::memcpy(Tile.Whole->ScanLine(Top - Cell.Top + Y), First + size_t(Y) * Stride, size_t(Cell.Width()) * 3);
            }
            Tile.RowsIn += Count;
            if (Tile.RowsIn < Cell.Height()) return;
            if (Tile.Encoder) {
                Tile.Encoder->Finish();
            } else if (!(FPlan.Options.SkipUniform && Tile.Uniform)) {
                TEncodingSlot Slot(*this);
                FWriter.Write(*Tile.Whole, FWriterOptions, Tile.Output->Stream());
            }
        } catch (...) {
            Tile.Error = std::current_exception();
        }
        Tile.Encoder.reset();
        Tile.Whole.reset();
        Tile.Done = true;
    }

    const TTilePlan& FPlan;
    const TTileGrid& FGrid;
    const TTileWriter& FWriter;
    const TTileWriterOptions& FWriterOptions;
    TBandReader FBands;
    TBand FBand[2];
    int FCurrent = 0;
    std::exception_ptr FReadError;
    std::vector<TTile> FTiles;
    // Declared before the workers, which are stopped first.
    std::mutex FEncodingLock;
    std::condition_variable FEncodingDone;
    int FEncodingsFree;
    TBandWorkers FWorkers;
};

}  // namespace

size_t StreamedExportBytes(const TRowReader& Reader, const TTilePlan& Plan, int Jobs) {
    const TTileGrid& Grid = Plan.Grid;
    const size_t Bands = SaturatingMul(2 * size_t(BandRows(Reader)), RowBytes(Reader.Width()));
    const size_t OpenTiles = SaturatingMul(size_t(Grid.Columns), size_t(RowsOfTilesOpen(Grid)));
    const size_t TileRow = RowStride(Grid.TileWidth, 24);
    const size_t Tile = TileBytes(Grid);
    size_t Tiles;
    if (Plan.Options.Writer->StartRows) {
        Tiles = SaturatingMul(OpenTiles, SaturatingAdd(SaturatingMul(TileRow, RowEncoderRows), RowEncoderState));
    } else {
        const size_t Encoding = std::min<size_t>(OpenTiles, size_t(WholeEncodings(Grid, Jobs)));
        Tiles = SaturatingAdd(SaturatingMul(OpenTiles, Tile), SaturatingMul(Encoding, Tile));
    }
    return SaturatingAdd(SaturatingAdd(Bands, Reader.HeldBytes()), Tiles);
}

int ExportStreamedTiles(TRowReader& Reader, const TTilePlan& Plan, const TTileProgressEvent& OnTile, int Jobs) {
    TStreamedSource Source(Reader, Plan, Jobs <= 0 ? DefaultExportJobs() : Jobs);
    WriteTiles(Plan, Source, OnTile);
    return Source.Threads();
}

std::vector<bool> StreamedUniformTiles(TRowReader& Reader, const TTileGrid& Grid) {
    std::vector<bool> Uniform(size_t(Grid.Count()), true);
    std::vector<std::array<uint8_t, 3>> Colour(size_t(Grid.Count()));
    TBandReader Bands(Reader, Grid);
    TBand Band;
    while (!Bands.AtEnd()) {
        Bands.Next(Band);
        for (int Index : TilesCrossed(Grid, Band)) {
            const TRect Cell = Grid.Tile(Index % Grid.Columns, Index / Grid.Columns);
            const int Top = std::max(Cell.Top, Band.Top);
            const int Count = std::min(Cell.Bottom, Band.Top + Band.Count) - Top;
            const uint8_t* First = Band.Row(Top) + size_t(Cell.Left) * 3;
            if (Top == Cell.Top) std::memcpy(Colour[size_t(Index)].data(), First, 3);
            if (Uniform[size_t(Index)])
                Uniform[size_t(Index)] = RowsOfColour(First, Bands.RowStride(), Count, Cell.Width(), Colour[size_t(Index)].data());
        }
    }
    return Uniform;
}

void ReadThrough(TRowReader& Reader) {
    TTileGrid None;
    TBandReader Bands(Reader, None);
    TBand Band;
    while (!Bands.AtEnd()) Bands.Next(Band);
}

}  // namespace q

// The export on several threads: workers cut and encode tiles into memory, the calling thread
// writes the files one after another in tile order.
#include "tiles/ExportParallel.h"

#include <condition_variable>
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace q {

namespace {

// One tile as a worker left it.
struct TEncodedTile {
    bool Ready = false;
    bool Skipped = false;
    std::vector<uint8_t> Bytes;
    std::exception_ptr CutError;
    std::exception_ptr EncodeError;
};

constexpr size_t MostAheadFloor = size_t(64) << 20;
constexpr size_t MostAheadCeiling = size_t(256) << 20;

class TTilePool final : public TPreparedTileSource {
public:
    // Starts up to Jobs workers; fewer when the system refuses more threads, and it raises only
    // when it could start none.
    TTilePool(TWorkingRows& Working, const TTilePlan& Plan, const TTileEncoder& Encode, int Jobs)
        : FWorking(Working), FPlan(Plan), FGrid(Plan.Grid), FEncode(Encode), FTotal(Plan.Count()),
          FAhead(2 * Jobs), FAheadBytes(size_t(Working.Width()) * size_t(Working.Height()) * 3 / 16),
          FMostAheadBytes(std::clamp(size_t(Working.Width()) * size_t(Working.Height()) * 3 / 8, MostAheadFloor,
                                     MostAheadCeiling)),
          FTileBytes(RowStride(FGrid.TileWidth, 24) * size_t(FGrid.TileHeight)),
          FTiles(size_t(FTotal)) {
        FThreads.reserve(size_t(Jobs));
        for (int I = 0; I < Jobs; ++I) {
            try {
                FThreads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                if (FThreads.empty()) throw;
                break;
            }
        }
    }

    ~TTilePool() override { Stop(); }

    int Workers() const { return int(FThreads.size()); }

protected:
    bool Prepare(int Index) override {
        FTaken = Take(Index);
        if (FTaken.CutError) std::rethrow_exception(FTaken.CutError);
        return !FTaken.Skipped;
    }

    void Write(int, TStream& Stream) override {
        if (FTaken.EncodeError) std::rethrow_exception(FTaken.EncodeError);
        Stream.WriteBuffer(FTaken.Bytes.data(), FTaken.Bytes.size());
        FTaken = TEncodedTile();
    }

private:
    // Waits for tile Index and hands it over; the tile's slot is then released.
    TEncodedTile Take(int Index) {
        std::unique_lock<std::mutex> Lock(FLock);
        FTileDone.wait(Lock, [&] { return FTiles[size_t(Index)].Ready; });
        TEncodedTile Tile = std::move(FTiles[size_t(Index)]);
        FTiles[size_t(Index)] = TEncodedTile();
        FNextTaken = Index + 1;
        FHeldBytes -= Tile.Bytes.size();
        Lock.unlock();
        // One tile gone makes room for one more: waking every worker for it would cost as much as
        // the tile itself when there are hundreds of workers and small tiles.
        FRoom.notify_one();
        return Tile;
    }

    // Stops the workers (after their current tile) and waits for them.
    void Stop() {
        {
            std::lock_guard<std::mutex> Lock(FLock);
            FStop = true;
        }
        FRoom.notify_all();
        for (std::thread& T : FThreads) T.join();
    }

    // Encoded tiles wait in memory for the writer, which waits for the whole picture before its
    // first file. Small tiles run ahead while they hold a sixteenth of the picture's bytes; a few
    // tiles always may, within a cap that keeps a huge picture's large tiles from piling up; the
    // tile the writer waits for always may.
    bool RoomForNext() const {
        if (FNext == FNextTaken) return true;
        const size_t After = FHeldBytes + FTileBytes;
        return After <= FAheadBytes || (FNext < FNextTaken + FAhead && After <= FMostAheadBytes);
    }

    void Work() {
        std::unique_ptr<TBitmap> Tile;  // each worker reuses one, as the one-thread loop does
        for (;;) {
            int Index;
            {
                std::unique_lock<std::mutex> Lock(FLock);
                FRoom.wait(Lock, [&] { return FStop || FNext >= FLast || RoomForNext(); });
                if (FStop || FNext >= FLast) return;
                Index = FNext++;
                FHeldBytes += FTileBytes;  // until its bytes are known, a tile counts at its raw size
            }
            TEncodedTile Result;
            Result.Ready = true;
            try {
                const TRect Cell = FPlan.Tile(Index);
                const TBitmap& Rows = FWorking.WaitRows(Cell.Bottom);
                Result.Skipped = FPlan.Options.SkipUniform && OneColour(Rows, Cell);
                if (!Result.Skipped) {
                    if (!Tile) Tile = std::make_unique<TBitmap>(FGrid.TileWidth, FGrid.TileHeight, pf24bit);
                    CutTile(Rows, Cell, *Tile);
                    // Room for the tile's raw pixels from the start: the writers grow it row after row.
                    TMemoryStream Stream;
                    Stream.Reserve(size_t(Tile->Height()) * Tile->Stride() + 1024);
                    try {
                        FEncode(*Tile, Index, Stream);
                    } catch (...) {
                        Result.EncodeError = std::current_exception();
                    }
                    Result.Bytes = Stream.Release();
                }
            } catch (...) {
                Result.CutError = std::current_exception();
            }
            bool Failed;
            {
                std::lock_guard<std::mutex> Lock(FLock);
                // No tile after a failing one is written: none needs encoding.
                Failed = Result.CutError || Result.EncodeError;
                if (Failed) FLast = std::min(FLast, Index + 1);
                FHeldBytes += Result.Bytes.size() - FTileBytes;
                FTiles[size_t(Index)] = std::move(Result);
            }
            FTileDone.notify_one();  // only the writer waits for tiles
            if (Failed) FRoom.notify_all();
        }
    }

    TWorkingRows& FWorking;
    const TTilePlan& FPlan;
    const TTileGrid& FGrid;
    const TTileEncoder& FEncode;
    const int FTotal;
    const int FAhead;
    const size_t FAheadBytes;
    const size_t FMostAheadBytes;
    const size_t FTileBytes;
    size_t FHeldBytes = 0;
    std::mutex FLock;
    std::condition_variable FTileDone;  // the writer waits here for its next tile
    std::condition_variable FRoom;      // workers wait here for room ahead of the writer
    std::vector<TEncodedTile> FTiles;
    int FNext = 0;
    int FLast = FTotal;
    int FNextTaken = 0;
    TEncodedTile FTaken;  // the tile the writer holds
    bool FStop = false;
    std::vector<std::thread> FThreads;
};

}  // namespace

std::unique_ptr<TTileSource> StartTilePool(TWorkingRows& Working, const TTilePlan& Plan, const TTileEncoder& Encode,
                                           int Jobs, int& Workers) {
    std::unique_ptr<TTilePool> Pool;
    try {
        Pool = std::make_unique<TTilePool>(Working, Plan, Encode, Jobs);
    } catch (const std::system_error&) {
        return nullptr;
    }
    Workers = Pool->Workers();
    // The first file waits for the whole picture, so that a picture that fails to load writes nothing.
    Working.WaitRows(Working.Height());
    return Pool;
}

}  // namespace q

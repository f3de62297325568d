// The road a picture takes to its tiles: its format's row reader when it has one that takes the
// file, the whole working image otherwise.
#include "tiles/CutPicture.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "formats/RowReaders.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "tiles/ExportStreamed.h"

namespace q {

TCutPicture::TCutPicture(const std::string& FileName, TLoadOrientation Orientation, uint64_t Budget)
    : FFileName(FileName), FBudget(Budget) {
    // The reason no row reader was given travels inside Limits to the whole load below, so this
    // call has to come first.
    TDecodeLimits Limits = TDecodeLimits::ForBudget(Budget);
    // A picture shown turned has no row reader: it is turned whole.
    FRows = OpenRowReader(FileName, Limits, Limits.WhyWhole);
    // From here on exactly one of FRows and FWhole is set, and the other methods choose their path
    // by testing FRows.
    if (FRows) {
        FWidth = FRows->Width();
        FHeight = FRows->Height();
        if (FWidth <= 0 || FHeight <= 0) throw EEmptyPicture(SEmptyPicture);
        FMetadata = FRows->Metadata();
        return;
    }
    FWhole.emplace(FileName, nullptr, TLoadThread::Background, Orientation, Limits);
    FWidth = FWhole->Width();
    FHeight = FWhole->Height();
    FMetadata = FWhole->Metadata();
}

int TCutPicture::Jobs(const TTilePlan& Plan, int Jobs) const {
    // A whole picture leaves the count to ExportJobs. A streamed one is bounded here by the number
    // of tiles alone, and Export weighs its memory against the budget.
    if (!FRows) return ExportJobs(Plan.Grid, Jobs);
    return std::max(1, std::min(Jobs <= 0 ? DefaultExportJobs() : Jobs, Plan.Count()));
}

int TCutPicture::Export(const TTilePlan& Plan, const TTileProgressEvent& OnTile, int Jobs) {
    if (!FRows) return ExportTiles(*FWhole, Plan, OnTile, Jobs);
    // Settled before the estimate, since the bytes needed depend on the number of jobs really
    // used. The parameter hides the method, hence this->.
    Jobs = this->Jobs(Plan, Jobs);
    const uint64_t Needed = StreamedExportBytes(*FRows, Plan, Jobs);
    if (Needed > FBudget)
        throw EOutOfMemory(Format(SNotEnoughMemoryForCut, {FFileName, ByteSizeText(Needed), ByteSizeText(FBudget)}));
    return ExportStreamedTiles(*FRows, Plan, OnTile, Jobs);
}

std::vector<bool> TCutPicture::UniformTiles(const TTileGrid& Grid) {
    if (FRows) return StreamedUniformTiles(*FRows, Grid);
    // Waits for the last row, as every tile is compared. The q:: reaches the free function that
    // this method's name hides.
    return q::UniformTiles(FWhole->WaitRows(FHeight), Grid);
}

void TCutPicture::ReadThrough() {
    if (FRows)
        q::ReadThrough(*FRows);
    else
        FWhole->WaitRows(FHeight);
}

namespace {

// Rows Y to Y + Count of a picture into Rows, 3 x width bytes each.
using TRowSource = std::function<void(int Y, int Count, uint8_t* Rows)>;

// Averages squares of Factor x Factor pixels, one output row at a time, so only Factor source rows
// are held. Factor is the longer side over MostSide, rounded up: 1003 x 600 within 300 gives 1302
// / 300 = 4, hence 250 x 150, and the 3 columns left over on the right are not counted.
std::unique_ptr<TBitmap> Reduced(int Width, int Height, const TRowSource& Read, int MostSide, const TLoadProgress& OnProgress) {
    const int Factor = std::max(1, (std::max(Width, Height) + MostSide - 1) / std::max(1, MostSide));
    const int OutWidth = std::max(1, Width / Factor), OutHeight = std::max(1, Height / Factor);
    auto Reduced = std::make_unique<TBitmap>(OutWidth, OutHeight, pf24bit);
    std::vector<uint8_t> Rows(size_t(Width) * 3 * size_t(Factor));
    std::vector<uint32_t> Sums(size_t(OutWidth) * 3);
    const uint32_t Count = uint32_t(Factor) * uint32_t(Factor);
    int LastPercent = -1;
    for (int Y = 0; Y < OutHeight; ++Y) {
        // Blocks are asked for in order and without gaps, which a reader that only moves forward
        // relies on.
        Read(Y * Factor, Factor, Rows.data());
        std::fill(Sums.begin(), Sums.end(), 0);
        for (int R = 0; R < Factor; ++R) {
            const uint8_t* Source = Rows.data() + size_t(R) * size_t(Width) * 3;
            for (int X = 0; X < OutWidth * Factor; ++X)
                for (int C = 0; C < 3; ++C) Sums[size_t(X / Factor) * 3 + size_t(C)] += Source[size_t(X) * 3 + size_t(C)];
        }
        uint8_t* Out = Reduced->ScanLine(Y);
        // Half of Count rounds to nearest: with Factor 2, a sum of 43 gives 45 / 4 = 11, where
        // plain division would give 10.
        for (size_t I = 0; I < Sums.size(); ++I) Out[I] = uint8_t((Sums[I] + Count / 2) / Count);
        const int Percent = int(int64_t(Y + 1) * 100 / OutHeight);
        // Called only when the whole percent changes, not for each row.
        if (OnProgress && Percent != LastPercent) OnProgress(LastPercent = Percent);
    }
    return Reduced;
}

}  // namespace

std::unique_ptr<TBitmap> ReducedPicture(TRowReader& Reader, int MostSide, const TLoadProgress& OnProgress) {
    const int Width = Reader.Width();
    return Reduced(
        Width, Reader.Height(),
        [&](int Y, int Count, uint8_t* Rows) {
            // The reader names rows by their place in the picture, so Y is taken off to find the
            // place in the block.
            Reader.ReadRows(Count, [&](int Row) { return Rows + size_t(Row - Y) * size_t(Width) * 3; });
        },
        MostSide, OnProgress);
}

std::unique_ptr<TBitmap> ReducedPicture(const TBitmap& Picture, int MostSide) {
    const size_t RowBytes = size_t(Picture.Width()) * 3;
    return Reduced(
        Picture.Width(), Picture.Height(),
        [&](int Y, int Count, uint8_t* Rows) {
            for (int R = 0; R < Count; ++R) std::memcpy(Rows + size_t(R) * RowBytes, Picture.ScanLine(Y + R), RowBytes);
        },
        MostSide, nullptr);
}

}  // namespace q

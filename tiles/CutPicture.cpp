// The road a picture takes to its tiles: its format's row reader when it has one that takes the
// file, the whole working image otherwise.
#include "tiles/CutPicture.h"

#include <algorithm>

#include "formats/RowReaders.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "tiles/ExportStreamed.h"

namespace q {

TCutPicture::TCutPicture(const std::string& FileName, TLoadOrientation Orientation, uint64_t Budget)
    : FFileName(FileName), FBudget(Budget) {
    TDecodeLimits Limits = TDecodeLimits::ForBudget(Budget);
    // A picture shown turned has no row reader: it is turned whole.
    FRows = OpenRowReader(FileName, Limits, Limits.WhyWhole);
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
    if (!FRows) return ExportJobs(Plan.Grid, Jobs);
    return std::max(1, std::min(Jobs <= 0 ? DefaultExportJobs() : Jobs, Plan.Count()));
}

int TCutPicture::Export(const TTilePlan& Plan, const TTileProgressEvent& OnTile, int Jobs) {
    if (!FRows) return ExportTiles(*FWhole, Plan, OnTile, Jobs);
    Jobs = this->Jobs(Plan, Jobs);
    const uint64_t Needed = StreamedExportBytes(*FRows, Plan, Jobs);
    if (Needed > FBudget)
        throw EOutOfMemory(Format(SNotEnoughMemoryForCut, {FFileName, ByteSizeText(Needed), ByteSizeText(FBudget)}));
    return ExportStreamedTiles(*FRows, Plan, OnTile, Jobs);
}

std::vector<bool> TCutPicture::UniformTiles(const TTileGrid& Grid) {
    if (FRows) return StreamedUniformTiles(*FRows, Grid);
    return q::UniformTiles(FWhole->WaitRows(FHeight), Grid);
}

void TCutPicture::ReadThrough() {
    if (FRows)
        q::ReadThrough(*FRows);
    else
        FWhole->WaitRows(FHeight);
}

}  // namespace q

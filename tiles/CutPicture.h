// A picture opened to be cut: read from the top down a band at a time when its format allows,
// so that only bands and open tiles are held, or loaded whole into the working image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/RowReader.h"
#include "tiles/Export.h"
#include "tiles/WorkingImage.h"

namespace q {

class TCutPicture {
public:
    // Opens FileName to cut it within Budget bytes. A picture its format reads row by row is read
    // so, at any size up to the format's own; any other is loaded whole (a JPEG decoding on a
    // thread of its own while the first tiles are cut) and refused when its working image would
    // not fit in Budget, saying why it cannot be read row by row. Raises the picture's error.
    TCutPicture(const std::string& FileName, TLoadOrientation Orientation, uint64_t Budget = DefaultMemoryBudget);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // What the file carries besides its pixels, as the tiles keep it.
    const TPictureMetadata& Metadata() const { return FMetadata; }
    bool ReadByRows() const { return bool(FRows); }

    // Writes every tile of Plan; raises EOutOfMemory with SNotEnoughMemoryForCut, before any file,
    // when what the cut would hold exceeds the budget. Returns how many tiles were prepared at once.
    int Export(const TTilePlan& Plan, const TTileProgressEvent& OnTile, int Jobs);
    // What a dry run reads: the tiles of one colour, or nothing but the check that the whole
    // picture reads.
    std::vector<bool> UniformTiles(const TTileGrid& Grid);
    void ReadThrough();
    // How many tiles an export of Grid prepares at once when asked for Jobs.
    int Jobs(const TTilePlan& Plan, int Jobs) const;
    // What reading the picture got past without refusing it (data cut short or damaged, frames
    // left out) and what became of it, in the language of the moment; empty when it read whole.
    // Complete after Export, UniformTiles or ReadThrough.
    std::string Notice() const { return FRows ? FRows->Notice() : FWhole->Notice(); }

private:
    std::string FFileName;
    uint64_t FBudget;
    std::unique_ptr<TRowReader> FRows;
    std::optional<TWorkingImageLoad> FWhole;
    int FWidth = 0;
    int FHeight = 0;
    TPictureMetadata FMetadata;
};

// Pictures of more pixels than this are read row by row by the window too, which then holds a
// reduced copy for its preview and reads the file again to cut it.
inline constexpr uint64_t StreamedFromPixels = uint64_t(64) << 20;

// The picture Reader reads (not read yet), reduced by the smallest whole factor that brings its
// longer side within MostSide, each pixel the mean of those it stands for; told the share read,
// in percent, as it goes. Reader's Notice then tells what the read got past.
std::unique_ptr<TBitmap> ReducedPicture(TRowReader& Reader, int MostSide, const TLoadProgress& OnProgress = nullptr);
// The same of a 24-bit picture already in memory.
std::unique_ptr<TBitmap> ReducedPicture(const TBitmap& Picture, int MostSide);

}  // namespace q

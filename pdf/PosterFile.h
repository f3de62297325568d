// One picture printed as a poster, for the command line and the window alike: the picture opened
// by the road its format and size call for, the plan laid, then the PDF written safely.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pdf/PosterPdf.h"
#include "platform/DecodeLimits.h"
#include "tiles/Export.h"
#include "tiles/Poster.h"
#include "tiles/WorkingImage.h"

namespace q {

// What a poster is made from.
struct TPosterJob {
    std::string Picture;
    TPosterOptions Poster;
    // Where the PDF goes: its folder (ending in '/'), whether to create it, and the prefix, from
    // the picture's name (PictureFileName) or given.
    TExportOptions Export;
    uint64_t Memory = DefaultMemoryBudget;  // what drawing the sheets may hold, in bytes
    TLoadOrientation Orientation = TLoadOrientation::Apply;
    // The pictures the PDF never replaces, by name or as the same file: the batch's, Picture
    // among them.
    std::vector<std::string> Spared;
    std::string Creator = "quadrillette-cli";  // the program the PDF names as its maker
};

class TPosterFile {
public:
    // Checks that the PDF spares the pictures, opens the picture and lays the plan: a JPEG's
    // blocks and a large picture's header only are read, any other picture is loaded whole.
    // Raises the refusal, the picture's error or the plan's; nothing is written yet.
    explicit TPosterFile(TPosterJob Job);
    ~TPosterFile();
    TPosterFile(const TPosterFile&) = delete;
    TPosterFile& operator=(const TPosterFile&) = delete;

    const TPosterPlan& Plan() const;
    const std::string& Path() const;
    // What reading the picture got past so far; empty: nothing.
    std::string Notice() const;

    // Writes the PDF, calling Progress after each sheet is drawn; Progress may throw to stop.
    // Any error, or Progress's exception, leaves no PDF behind and what sat at its name as it
    // was. Called once.
    void Write(const TPosterProgress& Progress = {});

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// The closing line of a poster written (or, Written false, to be written by a dry run), without
// its end of line; Map: the sheets follow the assembly map.
std::string PosterSummary(const TPosterPlan& Plan, const std::string& Path, bool Written, bool Map);
// The sheets one a line: label, pixels, place on the sheet.
std::string PosterListing(const TPosterPlan& Plan);

}  // namespace q

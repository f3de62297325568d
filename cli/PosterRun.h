// One picture printed as a poster: its plan laid, its PDF written safely beside the tiles' place,
// or only said in a dry run.
#pragma once

#include <string>

#include "cli/Arguments.h"

namespace q {

struct TPosterRun {
    std::string Listing;      // a dry run's sheets, one a line
    std::string Summary;      // the closing line, without its end of line
    std::string Description;  // the poster's JSON entry, when asked for
    std::string Notice;       // what reading the picture got past, when it was read; empty: nothing
};

// Lays the poster of Picture and writes its PDF (unless a dry run); raises the picture's error, a
// refusal of the plan, or the file's error, leaving no file behind.
TPosterRun MakePoster(const TArgs& Args, const std::string& Picture, bool Describe);

}  // namespace q

// The command line read into one job: the pictures and the export options shared by all of them.
// Every misuse is found here, before any picture is opened, and ends the program with status 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/Export.h"
#include "tiles/Poster.h"
#include "tiles/WorkingImage.h"

namespace q {

inline constexpr TText SStandardOutputError{N_("Error writing standard output: %s")};
// Every message the program prints on standard error, after its name.
inline constexpr TText SProgramSays{N_("quadrillette-cli: %s")};
// A picture's failure, among several pictures: the picture, then the message.
inline constexpr TText SProgramSaysOfPicture{N_("%s: %s")};
// What was read of a picture in spite of damage, or left out of it: the picture is still cut.
inline constexpr TText SWarning{N_("warning: %s")};
// The name "--manifest -" stands for, and what --json writes to.
inline constexpr const char* StandardOutputName = "/dev/stdout";

struct TArgs {
    std::vector<std::string> Pictures;
    TExportOptions Options;  // Columns and Rows, or TileWidth and TileHeight; no picture yet
    std::string OutputDir;   // empty: each picture's folder
    bool Quiet = false;
    bool DryRun = false;
    std::string Manifest;    // written after every picture was cut; empty: none
    bool Json = false;       // a dry run lists the manifest on standard output
    bool Lossless = false;   // JPEG tiles cut from the picture's compressed data
    TLoadOrientation Orientation = TLoadOrientation::Apply;
    bool KeepMetadata = false;  // the picture's profile and resolution handed to the tile writers
    int Jobs = 0;  // 0: one per core
    uint64_t Memory = DefaultMemoryBudget;  // what a cut may hold, in bytes
    bool Poster = false;  // each picture printed across sheets into one PDF instead of cut into tiles
    TPosterOptions PosterOptions;
};

// Reads Argv; prints the help or the version and exits 0, or a usage error and exits 2.
TArgs ParseArgs(int Argc, char** Argv);
// The options for one picture of the batch: its name, its output folder.
TExportOptions PictureOptions(const TArgs& Args, const std::string& Picture);

}  // namespace q

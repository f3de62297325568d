// The manifest of a cut: each picture, its grid and every tile's file and rectangle in writing
// order, as JSON for the programs that place, glue or feed the tiles further.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tiles/Export.h"

namespace q {

// One picture's entry: Options on Grid, Skipped telling in writing order the tiles of one colour
// that were not written.
nlohmann::ordered_json PictureManifest(const TExportOptions& Options, const TTileGrid& Grid, const std::vector<bool>& Skipped);
// The whole document, {"pictures": [...]}, one entry per picture cut, indented. Names that are not
// UTF-8 keep their other characters; each wrong byte becomes U+FFFD.
std::string ManifestText(const std::vector<nlohmann::ordered_json>& Pictures);

}  // namespace q

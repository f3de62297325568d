// The manifest of a cut: each picture, its grid and every tile's file and rectangle in writing
// order, as JSON for the programs that place, glue or feed the tiles further.
#pragma once

#include <string>
#include <vector>

#include "platform/Stream.h"
#include "tiles/Plan.h"

namespace q {

// Writes the document {"pictures": [...]}, indented, into a stream one picture and one tile at a
// time, so that a picture of a million tiles is never held whole. Names that are not UTF-8 keep
// their other characters; each wrong byte becomes U+FFFD.
class TManifestWriter {
public:
    explicit TManifestWriter(TStream& Stream) : FStream(Stream) {}
    // One picture's entry: its plan, Skipped telling in writing order the tiles of one colour that
    // were not written.
    void Add(const TTilePlan& Plan, const std::vector<bool>& Skipped);
    // Closes the document.
    void Finish();

private:
    void Put(const std::string& Text);

    TStream& FStream;
    int FPictures = 0;
};

}  // namespace q

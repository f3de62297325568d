// The tile writers' registry and the clamping of their options.
#include "formats/TileWriters.h"

namespace q {

// Holds the tile writers and stands between callers and their encoders. Write and Start clamp the
// options before passing them on, so a JpegQuality of 150 reaches an encoder as 100.
void RegisterDefaultTileWriters(TTileWritersList& List);

TTileWriterOptions TTileWriterOptions::Clamped() const {
    TTileWriterOptions O = *this;
    O.JpegQuality = JpegQualityRange.Clamp(JpegQuality);
    O.DeflateLevel = DeflateLevelRange.Clamp(DeflateLevel);
    O.WebpQuality = WebpQualityRange.Clamp(WebpQuality);
    return O;
}

void TTileWriter::Write(const TBitmap& Tile, const TTileWriterOptions& Options, TStream& Stream) const {
    Encode(Tile, Options.Clamped(), Stream);
}

std::unique_ptr<TTileRowEncoder> TTileWriter::Start(int Width, int Height, const TTileWriterOptions& Options,
                                                   TStream& Stream) const {
    // Calls through the pointer unchecked, so the caller tests StartRows for null first.
    return StartRows(Width, Height, Options.Clamped(), Stream);
}

const TTileWriter& TTileWritersList::Add(TTileWriter Writer) {
    FEntries.push_back(std::move(Writer));
    // The reference stays good after later additions, because a deque does not move its elements
    // when it grows at the end.
    return FEntries.back();
}

const TTileWriter* TTileWritersList::Find(const std::string& Name) const {
    // Searches from the first registration, so the earlier of two writers sharing a name wins.
    for (const TTileWriter& W : FEntries)
        if (W.Name == Name || std::find(W.Aliases.begin(), W.Aliases.end(), Name) != W.Aliases.end()) return &W;
    return nullptr;
}

TTileWritersList& GetTileWriters() {
    static TTileWritersList* List = [] {
        auto* L = new TTileWritersList;
        RegisterDefaultTileWriters(*L);
        return L;
    }();
    return *List;
}

const TTileWriter& DefaultTileWriter() { return GetTileWriters().Entries().front(); }

}  // namespace q

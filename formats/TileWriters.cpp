// The tile writers' registry and the clamping of their options.
#include "formats/TileWriters.h"

#include <cctype>

namespace q {

void RegisterDefaultTileWriters(TTileWritersList& List);

namespace {
std::string Lower(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    return S;
}
}  // namespace

TTileWriterOptions TTileWriterOptions::Clamped() const {
    TTileWriterOptions O = *this;
    O.JpegQuality = JpegQualityRange.Clamp(JpegQuality);
    O.DeflateLevel = DeflateLevelRange.Clamp(DeflateLevel);
    return O;
}

void TTileWriter::Write(const TBitmap& Tile, const TTileWriterOptions& Options, TStream& Stream) const {
    Encode(Tile, Options.Clamped(), Stream);
}

const TTileWriter& TTileWritersList::Add(TTileWriter Writer) {
    Writer.Name = Lower(Writer.Name);
    for (std::string& A : Writer.Aliases) A = Lower(A);
    FEntries.push_back(std::move(Writer));
    return FEntries.back();
}

const TTileWriter* TTileWritersList::Find(const std::string& Name) const {
    const std::string L = Lower(Name);
    for (const TTileWriter& W : FEntries)
        if (W.Name == L || std::find(W.Aliases.begin(), W.Aliases.end(), L) != W.Aliases.end()) return &W;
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

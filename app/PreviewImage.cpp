// Reducing the working image to the preview's size in one pass over its rows, shared between
// cores for a large preview, and inverting the cut lines on a copy of the result.
#include "app/PreviewImage.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Bitmap.h"
#include "tiles/Grid.h"

namespace q {

namespace {

// Picture pixels read for one preview pixel, per direction: the whole span up to this many,
// evenly spread samples beyond, so that fitting costs the same for any picture size.
constexpr int MostSamples = 4;

// Fitting is shared out between threads from this many pixel reads a band, in at most MostBands.
constexpr uint64_t ReadsPerBand = 500000;
constexpr unsigned MostBands = 4;

// For each preview index, the picture indices it shows: those of its span when reduced (or a
// spread of MostSamples of them), the one under its centre when enlarged. Offsets[I] to
// Offsets[I + 1] delimit index I's entries in Indices.
struct TSamples {
    std::vector<int> Offsets;
    std::vector<int> Indices;
};

TSamples Samples(int PictureSize, int PreviewSize) {
    TSamples Result;
    Result.Offsets.reserve(size_t(PreviewSize) + 1);
    for (int I = 0; I < PreviewSize; ++I) {
        Result.Offsets.push_back(int(Result.Indices.size()));
        const int First = int(int64_t(I) * PictureSize / PreviewSize);
        const int End = int(int64_t(I + 1) * PictureSize / PreviewSize);
        const int Span = End - First;
        if (Span <= 0) {
            Result.Indices.push_back(std::min(PictureSize - 1, int((int64_t(2 * I + 1) * PictureSize) / (2 * int64_t(PreviewSize)))));
        } else if (Span <= MostSamples) {
            for (int S = First; S < End; ++S) Result.Indices.push_back(S);
        } else {
            for (int K = 0; K < MostSamples; ++K) Result.Indices.push_back(First + int((int64_t(2 * K + 1) * Span) / (2 * MostSamples)));
        }
    }
    Result.Offsets.push_back(int(Result.Indices.size()));
    return Result;
}

}  // namespace

QImage FitImage(const TBitmap& Picture, int Width, int Height) {
    const int W = Picture.Width();
    const int H = Picture.Height();
    if (Width <= 0 || Height <= 0 || W <= 0 || H <= 0) return {};
    QImage Image(Width, Height, QImage::Format_RGB32);
    if (Image.isNull()) return {};
    // Any other format is brought to 24 bits first; the working image already is.
    TBitmap Converted;
    const TBitmap* Source = &Picture;
    if (Picture.PixelFormat() != pf24bit) {
        Converted.Assign(Picture);
        Converted.SetPixelFormat(pf24bit);
        Source = &Converted;
    }
    const TSamples Columns = Samples(W, Width);
    const TSamples Rows = Samples(H, Height);
    uchar* const Bits = Image.bits();
    const qsizetype Stride = Image.bytesPerLine();
    auto FitRows = [&](int FirstRow, int EndRow) {
        std::vector<uint32_t> Sums(size_t(Width) * 3);
        for (int Y = FirstRow; Y < EndRow; ++Y) {
            std::fill(Sums.begin(), Sums.end(), 0);
            const int RowCount = Rows.Offsets[size_t(Y) + 1] - Rows.Offsets[size_t(Y)];
            for (int R = Rows.Offsets[size_t(Y)]; R < Rows.Offsets[size_t(Y) + 1]; ++R) {
                const uint8_t* Row = Source->ScanLine(Rows.Indices[size_t(R)]);
                uint32_t* S = Sums.data();
                for (int X = 0; X < Width; ++X, S += 3)
                    for (int C = Columns.Offsets[size_t(X)]; C < Columns.Offsets[size_t(X) + 1]; ++C) {
                        const uint8_t* P = Row + 3 * size_t(Columns.Indices[size_t(C)]);
                        S[0] += P[0];
                        S[1] += P[1];
                        S[2] += P[2];
                    }
            }
            auto* Line = reinterpret_cast<QRgb*>(Bits + Y * Stride);
            const uint32_t* S = Sums.data();
            for (int X = 0; X < Width; ++X, S += 3) {
                const uint32_t Count = uint32_t(RowCount * (Columns.Offsets[size_t(X) + 1] - Columns.Offsets[size_t(X)]));
                Line[X] = qRgb(int((S[2] + Count / 2) / Count), int((S[1] + Count / 2) / Count), int((S[0] + Count / 2) / Count));
            }
        }
    };
    // A large preview is shared out in bands of rows, one per core: fitting runs right after a
    // load, while the user waits.
    const uint64_t Reads = uint64_t(Rows.Indices.size()) * uint64_t(Columns.Indices.size());
    const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
    const int Bands = int(std::clamp<uint64_t>(Reads / ReadsPerBand, 1, std::min(MostBands, Cores)));
    auto BandStart = [&](int B) { return int(int64_t(B) * Height / Bands); };
    std::vector<std::thread> Helpers;
    for (int B = 1; B < Bands; ++B) {
        try {
            Helpers.emplace_back(FitRows, BandStart(B), BandStart(B + 1));
        } catch (const std::system_error&) {
            // No thread to be had: the band is fitted here.
            FitRows(BandStart(B), BandStart(B + 1));
        }
    }
    FitRows(0, BandStart(1));
    for (std::thread& Helper : Helpers) Helper.join();
    return Image;
}

namespace {

// Whether preview pixel (X, Y) lies on a hatch's dark band: every other band of diagonals.
bool OnHatch(int X, int Y) { return (X + Y) / 4 % 2 == 0; }

// Half the pixel, half grey: what a hatch's band does to any picture.
QRgb Greyed(QRgb Pixel) { return 0xFF000000u | (((Pixel & 0xFEFEFEu) >> 1) + 0x404040u); }

// Half the pixel, half amber: a band two tiles share.
QRgb Shared(QRgb Pixel) { return 0xFF000000u | (((Pixel & 0xFEFEFEu) >> 1) + 0x7F5800u); }

// What each preview index along a side lies in between neighbouring tiles: nothing, pixels two
// tiles share, or a gap no tile holds.
enum class TGutter : char { None, Shared, Gap };

std::vector<TGutter> GutterBands(int Count, int TileSize, int Step, int PictureSize, int PreviewSize) {
    std::vector<TGutter> Bands(size_t(PreviewSize), TGutter::None);
    const TGutter Kind = Step < TileSize ? TGutter::Shared : TGutter::Gap;
    for (int I = 1; I < Count; ++I) {
        const int Ends = PreviewPosition(int64_t(I - 1) * Step + TileSize, PictureSize, PreviewSize);
        const int Begins = PreviewPosition(int64_t(I) * Step, PictureSize, PreviewSize);
        for (int P = std::min(Ends, Begins); P < std::max(Ends, Begins) && P < PreviewSize; ++P) Bands[size_t(P)] = Kind;
    }
    return Bands;
}

// Shades the bands between neighbouring tiles: amber where they share pixels (darker where four
// share them), hatched like the left-out strips where a gap lies between them.
void ShadeGutters(QImage& Shown, const TTileGrid& Grid) {
    if (Grid.OverlapX == 0 && Grid.OverlapY == 0) return;
    const std::vector<TGutter> Across =
        GutterBands(Grid.Columns, Grid.TileWidth, Grid.StepX(), Grid.PictureWidth, Shown.width());
    const std::vector<TGutter> Down = GutterBands(Grid.Rows, Grid.TileHeight, Grid.StepY(), Grid.PictureHeight, Shown.height());
    for (int Y = 0; Y < Shown.height(); ++Y) {
        auto* Line = reinterpret_cast<QRgb*>(Shown.scanLine(Y));
        const TGutter Row = Down[size_t(Y)];
        for (int X = 0; X < Shown.width(); ++X) {
            const TGutter Column = Across[size_t(X)];
            if (Row == TGutter::Gap || Column == TGutter::Gap) {
                if (OnHatch(X, Y)) Line[X] = Greyed(Line[X]);
                continue;
            }
            if (Row == TGutter::Shared) Line[X] = Shared(Line[X]);
            if (Column == TGutter::Shared) Line[X] = Shared(Line[X]);
        }
    }
}

// Blends the pixels of the left-out strips on every other band of diagonals with grey: a hatch
// over any picture that no inverted line can be taken for.
void HatchLeftOut(QImage& Shown, const TTileGrid& Grid) {
    if (Grid.Count() == 0 || (Grid.LeftOutColumns() <= 0 && Grid.LeftOutRows() <= 0)) return;
    const int Right = PreviewPosition(Grid.Tile(Grid.Columns - 1, 0).Right, Grid.PictureWidth, Shown.width());
    const int Bottom = PreviewPosition(Grid.Tile(0, Grid.Rows - 1).Bottom, Grid.PictureHeight, Shown.height());
    for (int Y = 0; Y < Shown.height(); ++Y) {
        auto* Line = reinterpret_cast<QRgb*>(Shown.scanLine(Y));
        for (int X = Y >= Bottom ? 0 : Right; X < Shown.width(); ++X)
            if (OnHatch(X, Y)) Line[X] = Greyed(Line[X]);
    }
}

}  // namespace

int PreviewPosition(int64_t Pixel, int PictureSize, int PreviewSize) {
    return int((2 * Pixel * PreviewSize + PictureSize) / (2 * int64_t(PictureSize)));
}

std::vector<int> GridEdgePositions(int Count, int TileSize, int Step, int PictureSize, int PreviewSize) {
    std::vector<int> Positions;
    if (PictureSize <= 0) return Positions;
    for (int I = 1; I < Count; ++I) {
        const int Ends = PreviewPosition(int64_t(I - 1) * Step + TileSize, PictureSize, PreviewSize);
        const int Begins = PreviewPosition(int64_t(I) * Step, PictureSize, PreviewSize);
        Positions.push_back(std::min(Ends, Begins));
        if (Ends != Begins) Positions.push_back(std::max(Ends, Begins));
    }
    return Positions;
}

QImage DrawGridLines(const QImage& Fitted, const TTileGrid& Grid) {
    QImage Shown = Fitted.copy();
    if (Shown.isNull()) return Shown;
    HatchLeftOut(Shown, Grid);
    if (Grid.Count() <= 1) return Shown;
    const int Width = Shown.width();
    const int Height = Shown.height();
    ShadeGutters(Shown, Grid);
    // A 2-pixel pen at P covers P - 1 and P. Lines are a union, so neighbouring lines never undo
    // each other; only a crossing of a column line and a row line is inverted twice.
    auto Mark = [](std::vector<char>& Covered, const std::vector<int>& Positions) {
        const int Size = int(Covered.size());
        for (int P : Positions)
            for (int I = std::max(0, P - 1); I <= std::min(Size - 1, P); ++I) Covered[size_t(I)] = 1;
    };
    std::vector<char> InColumn(size_t(Width), 0);
    std::vector<char> InRow(size_t(Height), 0);
    if (Grid.TileWidth > 1)
        Mark(InColumn, GridEdgePositions(Grid.Columns, Grid.TileWidth, Grid.StepX(), Grid.PictureWidth, Width));
    if (Grid.TileHeight > 1)
        Mark(InRow, GridEdgePositions(Grid.Rows, Grid.TileHeight, Grid.StepY(), Grid.PictureHeight, Height));
    for (int Y = 0; Y < Height; ++Y) {
        auto* Line = reinterpret_cast<QRgb*>(Shown.scanLine(Y));
        const char Row = InRow[size_t(Y)];
        for (int X = 0; X < Width; ++X)
            if (InColumn[size_t(X)] != Row) Line[X] ^= 0x00FFFFFFu;
    }
    return Shown;
}

}  // namespace q

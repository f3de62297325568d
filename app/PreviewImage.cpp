// Reducing the working image to the preview's size in one pass over its rows, and inverting the
// cut lines on a copy of the result.
#include "app/PreviewImage.h"

#include <algorithm>
#include <cstdint>

#include "platform/Bitmap.h"

namespace q {

namespace {

// For each preview index, the first picture index it covers; the last entry is the picture size.
// Enlarging, every preview index covers at least the nearest picture index.
std::vector<int> Spans(int PictureSize, int PreviewSize) {
    std::vector<int> First(size_t(PreviewSize) + 1);
    for (int I = 0; I <= PreviewSize; ++I) First[size_t(I)] = int(int64_t(I) * PictureSize / PreviewSize);
    First[size_t(PreviewSize)] = PictureSize;
    return First;
}

// The picture index shown at each preview index when the side is enlarged (pixel centres).
int Nearest(int I, int PictureSize, int PreviewSize) {
    return std::min(PictureSize - 1, int((int64_t(2 * I + 1) * PictureSize) / (2 * int64_t(PreviewSize))));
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
    const bool ReduceX = Width < W;
    const bool ReduceY = Height < H;
    const std::vector<int> ColumnSpans = Spans(W, Width);
    const std::vector<int> RowSpans = Spans(H, Height);
    // The preview column of each picture column, for the one pass that sums a row.
    std::vector<int> ColumnOf;
    if (ReduceX) {
        ColumnOf.resize(size_t(W));
        for (int X = 0; X < Width; ++X)
            for (int S = ColumnSpans[size_t(X)]; S < ColumnSpans[size_t(X) + 1]; ++S) ColumnOf[size_t(S)] = X;
    }
    std::vector<uint64_t> Sums(size_t(Width) * 3);
    for (int Y = 0; Y < Height; ++Y) {
        const int FirstRow = ReduceY ? RowSpans[size_t(Y)] : Nearest(Y, H, Height);
        const int EndRow = ReduceY ? RowSpans[size_t(Y) + 1] : FirstRow + 1;
        auto* Line = reinterpret_cast<QRgb*>(Image.scanLine(Y));
        if (!ReduceX) {
            // Enlarged across: the nearest column of each row, rows averaged when reduced down.
            std::fill(Sums.begin(), Sums.end(), 0);
            for (int R = FirstRow; R < EndRow; ++R) {
                const uint8_t* Row = Source->ScanLine(R);
                for (int X = 0; X < Width; ++X) {
                    const uint8_t* P = Row + 3 * size_t(Nearest(X, W, Width));
                    uint64_t* S = &Sums[size_t(X) * 3];
                    S[0] += P[0];
                    S[1] += P[1];
                    S[2] += P[2];
                }
            }
            const uint64_t Count = uint64_t(EndRow - FirstRow);
            for (int X = 0; X < Width; ++X) {
                const uint64_t* S = &Sums[size_t(X) * 3];
                Line[X] = qRgb(int((S[2] + Count / 2) / Count), int((S[1] + Count / 2) / Count), int((S[0] + Count / 2) / Count));
            }
            continue;
        }
        std::fill(Sums.begin(), Sums.end(), 0);
        for (int R = FirstRow; R < EndRow; ++R) {
            const uint8_t* P = Source->ScanLine(R);
            const int* Column = ColumnOf.data();
            for (int X = 0; X < W; ++X, P += 3) {
                uint64_t* S = &Sums[size_t(Column[X]) * 3];
                S[0] += P[0];
                S[1] += P[1];
                S[2] += P[2];
            }
        }
        const uint64_t Rows = uint64_t(EndRow - FirstRow);
        for (int X = 0; X < Width; ++X) {
            const uint64_t Count = Rows * uint64_t(ColumnSpans[size_t(X) + 1] - ColumnSpans[size_t(X)]);
            const uint64_t* S = &Sums[size_t(X) * 3];
            Line[X] = qRgb(int((S[2] + Count / 2) / Count), int((S[1] + Count / 2) / Count), int((S[0] + Count / 2) / Count));
        }
    }
    return Image;
}

std::vector<int> GridLinePositions(int Count, int TileSize, int PictureSize, int PreviewSize) {
    std::vector<int> Positions;
    if (PictureSize <= 0) return Positions;
    for (int I = 1; I < Count; ++I)
        Positions.push_back(int((2 * int64_t(I) * TileSize * PreviewSize + PictureSize) / (2 * int64_t(PictureSize))));
    return Positions;
}

QImage DrawGridLines(const QImage& Fitted, int Columns, int Rows, int PictureWidth, int PictureHeight) {
    QImage Shown = Fitted.copy();
    if (Shown.isNull() || Columns <= 0 || Rows <= 0 || (Columns == 1 && Rows == 1)) return Shown;
    const int Width = Shown.width();
    const int Height = Shown.height();
    // A 2-pixel pen at P covers P - 1 and P. Lines are a union, so neighbouring lines never undo
    // each other; only a crossing of a column line and a row line is inverted twice.
    auto Mark = [](std::vector<char>& Covered, const std::vector<int>& Positions) {
        const int Size = int(Covered.size());
        for (int P : Positions)
            for (int I = std::max(0, P - 1); I <= std::min(Size - 1, P); ++I) Covered[size_t(I)] = 1;
    };
    std::vector<char> InColumn(size_t(Width), 0);
    std::vector<char> InRow(size_t(Height), 0);
    const int TileWidth = PictureWidth / Columns;
    const int TileHeight = PictureHeight / Rows;
    if (TileWidth > 1) Mark(InColumn, GridLinePositions(Columns, TileWidth, PictureWidth, Width));
    if (TileHeight > 1) Mark(InRow, GridLinePositions(Rows, TileHeight, PictureHeight, Height));
    for (int Y = 0; Y < Height; ++Y) {
        auto* Line = reinterpret_cast<QRgb*>(Shown.scanLine(Y));
        const char Row = InRow[size_t(Y)];
        for (int X = 0; X < Width; ++X)
            if (InColumn[size_t(X)] != Row) Line[X] ^= 0x00FFFFFFu;
    }
    return Shown;
}

}  // namespace q

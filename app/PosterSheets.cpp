// The sheets are drawn in the preview's device pixels, as the tile grid is: lines inverted so that
// they show on any picture, the glue blended with a tint, the labels painted last on plates.
#include "app/PosterSheets.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/Fonts.h"
#include "app/PreviewImage.h"
#include "tiles/Poster.h"

namespace q {

namespace {

// A label's height in device-independent pixels: smaller is unreadable, larger hides the picture.
constexpr int LeastLabel = 9, MostLabel = 22;
// The tint's share of a glue pixel, in 256ths.
constexpr uint32_t TintShare = 96;
constexpr QRgb Tint = qRgb(0, 160, 255);

uint32_t Blend(uint32_t Pixel, uint32_t Colour, int Shift) {
    const uint32_t A = (Pixel >> Shift) & 0xFF, B = (Colour >> Shift) & 0xFF;
    return ((A * (256 - TintShare) + B * TintShare) >> 8) << Shift;
}

// One side of the poster: the inner edges of the shares, and the strips neighbours share.
struct TSide {
    std::vector<char> Line;
    std::vector<char> Glue;
};

// From the first sheet of each column (or row), Count of them Step apart in Plan.Sheets; Start
// and End read a share's edges on this side.
template <class TStart, class TEnd>
TSide Side(const TPosterPlan& Plan, int Count, int Step, int PictureSize, int PreviewSize, int Pen, TStart Start, TEnd End) {
    TSide S{std::vector<char>(size_t(PreviewSize), 0), std::vector<char>(size_t(PreviewSize), 0)};
    // A pen of width Pen at P covers P - Pen / 2 up to P + Pen / 2 - 1, as the grid's does.
    auto Mark = [&](int64_t Pixel) {
        const int P = PreviewPosition(Pixel, PictureSize, PreviewSize);
        for (int I = std::max(0, P - Pen / 2); I <= std::min(PreviewSize - 1, P + Pen / 2 - 1); ++I) S.Line[size_t(I)] = 1;
    };
    for (int I = 0; I + 1 < Count; ++I) {
        const TRect& Share = Plan.Sheets[size_t(I * Step)].Pixels;
        const TRect& Next = Plan.Sheets[size_t((I + 1) * Step)].Pixels;
        Mark(End(Share));
        Mark(Start(Next));
        const int From = PreviewPosition(Start(Next), PictureSize, PreviewSize), To = PreviewPosition(End(Share), PictureSize, PreviewSize);
        for (int P = std::max(0, From); P < std::min(PreviewSize, To); ++P) S.Glue[size_t(P)] = 1;
    }
    return S;
}

void DrawLabel(QPainter& Painter, const QRect& Share, const QString& Label, qreal Ratio) {
    // As large as the share holds, within the readable sizes.
    for (int Size = std::min<int>(std::lround(MostLabel * Ratio), Share.height() / 3); Size >= std::lround(LeastLabel * Ratio);
         --Size) {
        const QFont Font = SansSerifFont(Size, true);
        const QFontMetrics Metrics(Font);
        const int Pad = std::max(2, Size / 4);
        QRect Plate(0, 0, Metrics.horizontalAdvance(Label) + 2 * Pad, Metrics.height() + Pad);
        if (Plate.width() > Share.width() - 2 * Pad || Plate.height() > Share.height() - 2 * Pad) continue;
        Plate.moveCenter(Share.center());
        Painter.setFont(Font);
        Painter.setPen(QPen(QColor(0, 0, 0, 170), std::max(1.0, Ratio)));
        Painter.setBrush(QColor(255, 255, 255, 215));
        Painter.drawRoundedRect(Plate, Pad, Pad);
        Painter.setPen(Qt::black);
        Painter.drawText(Plate, Qt::AlignCenter, Label);
        return;
    }
}

}  // namespace

QImage DrawPosterSheets(const QImage& Fitted, const TPosterPlan& Plan) {
    QImage Shown = Fitted.convertToFormat(QImage::Format_RGB32);
    if (Shown.isNull() || Plan.Count() == 0 || Plan.PictureWidth <= 0 || Plan.PictureHeight <= 0) return Shown;
    // Drawn in device pixels; the ratio comes back at the end.
    const qreal Ratio = Shown.devicePixelRatio();
    Shown.setDevicePixelRatio(1);
    const int Width = Shown.width(), Height = Shown.height();
    const int Pen = std::max(2, 2 * int(std::lround(Ratio)));
    const TSide Across = Side(Plan, Plan.Columns, 1, Plan.PictureWidth, Width, Pen, [](const TRect& R) { return R.Left; },
                              [](const TRect& R) { return R.Right; });
    const TSide Down = Side(Plan, Plan.Rows, Plan.Columns, Plan.PictureHeight, Height, Pen, [](const TRect& R) { return R.Top; },
                            [](const TRect& R) { return R.Bottom; });
    // Tinted once where two strips cross; a crossing of lines is inverted twice and shows the
    // picture, so that neither line hides the other.
    for (int Y = 0; Y < Height; ++Y) {
        auto* Line = reinterpret_cast<QRgb*>(Shown.scanLine(Y));
        const char GlueRow = Down.Glue[size_t(Y)], LineRow = Down.Line[size_t(Y)];
        for (int X = 0; X < Width; ++X) {
            if (GlueRow || Across.Glue[size_t(X)])
                Line[X] = 0xFF000000u | Blend(Line[X], Tint, 16) | Blend(Line[X], Tint, 8) | Blend(Line[X], Tint, 0);
            if (Across.Line[size_t(X)] != LineRow) Line[X] ^= 0x00FFFFFFu;
        }
    }
    {
        QPainter Painter(&Shown);
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.setRenderHint(QPainter::TextAntialiasing);
        for (const TPosterSheet& S : Plan.Sheets) {
            const int Left = PreviewPosition(S.Pixels.Left, Plan.PictureWidth, Width);
            const int Top = PreviewPosition(S.Pixels.Top, Plan.PictureHeight, Height);
            const int Right = PreviewPosition(S.Pixels.Right, Plan.PictureWidth, Width);
            const int Bottom = PreviewPosition(S.Pixels.Bottom, Plan.PictureHeight, Height);
            DrawLabel(Painter, QRect(Left, Top, Right - Left, Bottom - Top), QString::fromStdString(S.Label), Ratio);
        }
    }
    Shown.setDevicePixelRatio(Ratio);
    return Shown;
}

}  // namespace q

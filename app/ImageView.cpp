// Painting the preview: the picture is stretched to the control without smoothing, so the grid
// lines drawn into it keep their own pixels.
#include "app/ImageView.h"

#include <QPainter>

#include "platform/Bitmap.h"

namespace q {

QImage BitmapToImage(const TBitmap& Bitmap) {
    const int Width = Bitmap.Width();
    const int Height = Bitmap.Height();
    // 32-bit pixels are what the raster engine stretches without converting at every paint.
    QImage Image(Width, Height, QImage::Format_RGB32);
    if (Image.isNull()) return {};
    for (int Y = 0; Y < Height; ++Y) {
        auto* Line = reinterpret_cast<QRgb*>(Image.scanLine(Y));
        if (Bitmap.PixelFormat() == pf24bit) {
            const uint8_t* Source = Bitmap.ScanLine(Y);  // blue, green, red
            for (int X = 0; X < Width; ++X, Source += 3) Line[X] = qRgb(Source[2], Source[1], Source[0]);
        } else {
            for (int X = 0; X < Width; ++X) {
                const TColor C = Bitmap.GetPixel(X, Y);
                Line[X] = qRgb(GetRValue(C), GetGValue(C), GetBValue(C));
            }
        }
    }
    return Image;
}

TImageView::TImageView(QWidget* Parent) : QWidget(Parent) {}

void TImageView::SetPicture(QImage Picture) {
    FPicture = std::move(Picture);
    update();
}

void TImageView::paintEvent(QPaintEvent*) {
    if (FPicture.isNull()) return;
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    Painter.drawImage(rect(), FPicture);
}

}  // namespace q

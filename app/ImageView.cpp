// Painting the preview: the picture is stretched to the control without smoothing, so the grid
// lines drawn into it keep their own pixels.
#include "app/ImageView.h"

#include <QPainter>
#include <cstring>

#include "platform/Bitmap.h"

namespace q {

QImage BitmapToImage(const TBitmap& Bitmap) {
    const int Width = Bitmap.Width();
    const int Height = Bitmap.Height();
    QImage Image(Width, Height, QImage::Format_BGR888);
    if (Image.isNull()) return {};
    for (int Y = 0; Y < Height; ++Y) {
        uchar* Line = Image.scanLine(Y);
        if (Bitmap.PixelFormat() == pf24bit) {
            // Both keep blue, green, red in this order.
            std::memcpy(Line, Bitmap.ScanLine(Y), size_t(Width) * 3);
        } else {
            for (int X = 0; X < Width; ++X) {
                const TColor C = Bitmap.GetPixel(X, Y);
                Line[X * 3] = GetBValue(C);
                Line[X * 3 + 1] = GetGValue(C);
                Line[X * 3 + 2] = GetRValue(C);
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

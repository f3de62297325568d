// The image control that shows the preview: its picture stretched to its own size by dropping
// or repeating pixels, and the conversion of a bitmap into something Qt can paint.
#pragma once

#include <QImage>
#include <QWidget>

namespace q {

class TBitmap;

// A copy of the bitmap's pixels as a Qt image (any pixel format is accepted).
QImage BitmapToImage(const TBitmap& Bitmap);

class TImageView : public QWidget {
    Q_OBJECT
public:
    explicit TImageView(QWidget* Parent);
    void SetPicture(QImage Picture);
    const QImage& Picture() const { return FPicture; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QImage FPicture;
};

}  // namespace q

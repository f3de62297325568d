// Draws the program's icon at any size: sky, sun and hills inside a rounded frame, cut into a
// 3 x 3 grid of tiles, so that it reads as "a picture cut into pieces" even at 16 pixels.
#include "app/ProgramIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace q {

namespace {

constexpr int GridCells = 3;

}  // namespace

QImage DrawProgramIcon(int Size) {
    QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    const qreal S = Size;
    const QRectF Frame(S * 0.06, S * 0.06, S * 0.88, S * 0.88);
    const qreal Radius = S * 0.08;

    QPainterPath Clip;
    Clip.addRoundedRect(Frame, Radius, Radius);
    Painter.setClipPath(Clip);
    QLinearGradient Sky(Frame.topLeft(), Frame.bottomLeft());
    Sky.setColorAt(0, QColor(70, 150, 220));
    Sky.setColorAt(1, QColor(180, 220, 245));
    Painter.fillRect(Frame, Sky);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(255, 205, 60));
    Painter.drawEllipse(QPointF(Frame.left() + Frame.width() * 0.72, Frame.top() + Frame.height() * 0.28), S * 0.11, S * 0.11);
    QPainterPath Hills;
    Hills.moveTo(Frame.left(), Frame.bottom());
    Hills.lineTo(Frame.left(), Frame.top() + Frame.height() * 0.70);
    Hills.quadTo(Frame.left() + Frame.width() * 0.30, Frame.top() + Frame.height() * 0.40,
                 Frame.left() + Frame.width() * 0.60, Frame.top() + Frame.height() * 0.68);
    Hills.quadTo(Frame.left() + Frame.width() * 0.80, Frame.top() + Frame.height() * 0.80, Frame.right(),
                 Frame.top() + Frame.height() * 0.62);
    Hills.lineTo(Frame.right(), Frame.bottom());
    Hills.closeSubpath();
    Painter.setBrush(QColor(40, 140, 70));
    Painter.drawPath(Hills);

    // The cuts: white lines, at least one pixel wide whatever the size.
    Painter.setClipping(false);
    QPen Cut(Qt::white, std::max<qreal>(1.0, S / 32.0));
    Cut.setCapStyle(Qt::FlatCap);
    Painter.setPen(Cut);
    for (int I = 1; I < GridCells; ++I) {
        const qreal X = Frame.left() + Frame.width() * I / GridCells;
        const qreal Y = Frame.top() + Frame.height() * I / GridCells;
        Painter.drawLine(QPointF(X, Frame.top()), QPointF(X, Frame.bottom()));
        Painter.drawLine(QPointF(Frame.left(), Y), QPointF(Frame.right(), Y));
    }
    Painter.setPen(QPen(QColor(0, 110, 110), std::max<qreal>(1.0, S / 24.0)));
    Painter.setBrush(Qt::NoBrush);
    Painter.drawRoundedRect(Frame, Radius, Radius);
    Painter.end();
    return Image;
}

QIcon ProgramIcon() {
    QIcon Icon;
    for (const int Size : ProgramIconSizes) Icon.addPixmap(QPixmap::fromImage(DrawProgramIcon(Size)));
    return Icon;
}

}  // namespace q

// Font faces and palette colours shared by the main window and the options dialog.
#include "app/Fonts.h"

#include <QPalette>
#include <QWidget>

namespace q {

namespace {
// Makes fonts by pixel height and recolours widgets through their palettes. Both public font
// functions go through PixelFont, and both colour functions change a copy of the widget's palette
// and set it back, so the roles they don't name keep their colours.
QFont PixelFont(const char* Family, int PixelHeight, bool Bold) {
    QFont Font(QString::fromLatin1(Family));
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(PixelHeight);
    Font.setBold(Bold);
    return Font;
}
}  // namespace

QFont ArialFont(int PixelHeight, bool Bold) { return PixelFont("Liberation Sans", PixelHeight, Bold); }

QFont SansSerifFont(int PixelHeight, bool Bold) { return PixelFont("Liberation Sans", PixelHeight, Bold); }

void SetTextColour(QWidget* Widget, const QColor& Colour) {
    QPalette Palette = Widget->palette();
    // The Disabled group is left out, so a disabled control keeps its own greyed text.
    for (auto Group : {QPalette::Active, QPalette::Inactive}) {
        Palette.setColor(Group, QPalette::WindowText, Colour);
        Palette.setColor(Group, QPalette::ButtonText, Colour);
        Palette.setColor(Group, QPalette::Text, Colour);
    }
    Widget->setPalette(Palette);
}

void SetBackground(QWidget* Widget, const QColor& Colour) {
    QPalette Palette = Widget->palette();
    Palette.setColor(QPalette::Window, Colour);
    Widget->setPalette(Palette);
    // Without this a plain child widget would not paint its Window colour.
    Widget->setAutoFillBackground(true);
}

}  // namespace q

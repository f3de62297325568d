// The fonts and colours of the forms: the designed faces mapped to the ones this machine has.
#pragma once

#include <QColor>
#include <QFont>

class QWidget;

namespace q {

// "Arial" is drawn with Liberation Sans, which has its metrics; "MS Sans Serif" with the
// closest sans serif available, Liberation Sans as well.
QFont ArialFont(int PixelHeight, bool Bold = false);
QFont SansSerifFont(int PixelHeight, bool Bold = false);

// Sets the colour of a control's text (labels, radio buttons, group box captions, buttons).
void SetTextColour(QWidget* Widget, const QColor& Colour);
// Fills a panel with a colour of its own.
void SetBackground(QWidget* Widget, const QColor& Colour);

inline const QColor TealColour(0, 128, 128);
inline const QColor GreenColour(0, 128, 0);
inline const QColor BlueColour(0, 0, 255);
inline const QColor MaroonColour(128, 0, 0);

}  // namespace q

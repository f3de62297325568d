// The poster's choices in a strip of two lines under the tool bar: the paper and its way, the
// poster's size by sheets across and down or by its width, the margin, the glue, marks and map.
#pragma once

#include <QWidget>

#include "tiles/Poster.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSettings;
class QSpinBox;
class QStackedWidget;

namespace q {

class TPosterPart : public QWidget {
    Q_OBJECT
public:
    explicit TPosterPart(QWidget* Parent = nullptr);

    // The poster the controls describe.
    TPosterOptions Options() const;
    // The choices kept between runs in the program's settings; a value out of place is ignored.
    void SaveChoices(QSettings& Settings) const;
    void RestoreChoices(const QSettings& Settings);

    QComboBox* Paper;
    QComboBox* Orientation;  // auto, portrait, landscape
    QComboBox* Sizing;       // by sheets, by width
    QStackedWidget* Size;    // the sheets' spin boxes or the width's
    QSpinBox* Across;
    QSpinBox* Down;
    QDoubleSpinBox* Width;   // cm
    QDoubleSpinBox* Margin;  // mm
    QDoubleSpinBox* Glue;    // mm
    QCheckBox* Marks;
    QCheckBox* Map;

signals:
    // Any choice changed: the preview's sheets are drawn anew.
    void Changed();
};

}  // namespace q

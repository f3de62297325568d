// The strip under the tool bar that opens on demand with the grid's other settings: tiles by size
// rather than by count, the gutter between neighbours, the lossless cut of a JPEG picture; or,
// instead of tiles, a poster printed across sheets of paper.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QSettings;
class QSpinBox;

namespace q {

struct TExportOptions;
class TPosterPart;

class TGridBar : public QWidget {
    Q_OBJECT
public:
    explicit TGridBar(QWidget* Parent = nullptr);

    // Writes the bar's choices into Options: the tile size when the grid is laid by size, the
    // gutters across and down.
    void ReadChoices(TExportOptions& Options) const;
    // Whether the tiles are cut from the picture's blocks, which only a JPEG picture has.
    bool LosslessChosen() const;
    // Whether a poster is made rather than tiles.
    bool PosterChosen() const;
    // A JPEG picture offers the lossless cut; any other turns it off.
    void SetJpegPicture(bool Jpeg);
    void SaveChoices(QSettings& Settings) const;
    void RestoreChoices(const QSettings& Settings);

    QCheckBox* BySize;
    QSpinBox* TileWidth;
    QSpinBox* TileHeight;
    // Pixels or percent of the tile shared by neighbours; negative, a gap between them.
    QSpinBox* Overlap;
    QComboBox* OverlapUnit;
    QCheckBox* Lossless;
    QCheckBox* Poster;
    // The poster's own choices, shown while a poster is chosen.
    TPosterPart* PosterPart;

signals:
    // Any choice changed, as it is typed: the preview shows the grid at once.
    void Changed();

private:
    void UnitChange();
    void PosterToggle(bool On);
    // The tiles' rows, which a poster does without.
    QWidget* FTileRows[2];
    bool FJpegPicture = false;
};

}  // namespace q

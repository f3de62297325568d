// The export options dialog: how the tiles are named and numbered, their format and quality, and
// in a part that opens on demand the rest: WebP, PNG's compression, the digits of the numbers,
// tiles of one colour left out, the manifest, the folder the tiles go to. Created once and only hidden when
// closed, so its choices last for the whole run.
#pragma once

#include <QDialog>

#include "tiles/Export.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QToolButton;

class QCheckBox;
class QSettings;
class QSpinBox;

namespace q {

class Tpartage : public QDialog {
    Q_OBJECT
public:
    explicit Tpartage(QWidget* Parent = nullptr);

    // Set only by the start button; the export clears it before every showing.
    bool LaunchRequested = false;

    // Shows the dialog modally; returns when it is closed by either button or its close box.
    void ShowModal();
    // Copies the dialog's choices (prefix, numbering, format, quality) into Options.
    void ReadChoices(TExportOptions& Options) const;
    // The choices kept between runs in the program's settings; a value out of place is ignored.
    void SaveChoices(QSettings& Settings) const;
    void RestoreChoices(const QSettings& Settings);

    QLabel* Label1;
    QGroupBox* GroupBox2;
    QRadioButton* Rlin;
    QRadioButton* Rxy;
    QGroupBox* GroupBox1;
    QRadioButton* Rnom;
    QRadioButton* Rautre;
    QLineEdit* Lautre;
    QGroupBox* GroupBox3;
    QRadioButton* Rbmp;
    QRadioButton* Rgif;
    QRadioButton* Rjpg;
    QRadioButton* Rpng;
    QLabel* Label2;
    QSlider* TB;
    QLabel* Label3;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    // Opens and closes the part below.
    QToolButton* MoreButton;
    QWidget* MorePart;
    QRadioButton* Rwebp;
    QSpinBox* PngLevel;
    QSpinBox* Digits;
    QCheckBox* SkipUniform;
    // Writes PREFIX_tiles.json beside the tiles: each tile's file and rectangle.
    QCheckBox* Manifest;
    // Empty: the tiles go beside the picture.
    QLineEdit* Folder;
    QToolButton* ChooseFolder;

    // Opens or closes the part with the other options.
    void ShowMore(bool Shown);
    // A lossless cut writes JPEG tiles at the picture's own quality: the format is not a choice.
    void SetLossless(bool Lossless);

protected:
    void showEvent(QShowEvent* Event) override;
    // Return launches, as the start button does; Escape cancels.
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void TBChange(int Position);
    // The quality applies to JPEG and WebP, the compression to PNG.
    void FormatChange();
    void SpeedButton1Click();
    void SpeedButton2Click();
};

}  // namespace q

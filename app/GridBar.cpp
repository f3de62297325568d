// The grid bar's controls in rows that fit the window's least width, and what they ask of the
// grid. Numbers follow each keystroke, so the preview and the export always read the same grid.
#include "app/GridBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>

#include "app/Messages.h"
#include "app/PosterPart.h"
#include "app/SettingsValues.h"
#include "tiles/Plan.h"

namespace q {

namespace {

// Builds the grid bar, reports edits through the Changed signal and hands its state over on
// request. Edits of the sides, the overlap or the poster's part are passed on as Changed, after
// which a listener can call ReadChoices, LosslessChosen and PosterChosen for the current values.
// The poster switch disables the tile rows and shows the poster's part instead. SaveChoices and
// RestoreChoices keep the same state under the keys below, and restoring depends on the order of
// its steps.
constexpr const char* SBySizeKey = "Grid/BySize";
constexpr const char* STileWidthKey = "Grid/TileWidth";
constexpr const char* STileHeightKey = "Grid/TileHeight";
constexpr const char* SOverlapKey = "Grid/Overlap";
constexpr const char* SOverlapPercentKey = "Grid/OverlapPercent";
constexpr const char* SLosslessKey = "Grid/Lossless";
constexpr const char* SPosterKey = "Grid/Poster";

// A tile side offered before any is chosen: the command line's example.
constexpr int FirstTileSide = 256;
// The spin boxes' width: a side of 5 digits, a gutter of 4 and its sign.
constexpr int SideBoxWidth = 72;
constexpr int OverlapBoxWidth = 64;

QSpinBox* MakeNumberBox(QWidget* Parent, int Minimum, int Maximum, int Value, int Width) {
    auto* Box = new QSpinBox(Parent);
    // The range comes before the value, because a spin box starts with 0 to 99 and would cut a
    // first value of 256 down to 99.
    Box->setRange(Minimum, Maximum);
    Box->setValue(Value);
    Box->setFixedWidth(Width);
    // With tracking on, valueChanged comes while a number is being typed, not only on Enter or
    // when the box loses the focus.
    Box->setKeyboardTracking(true);
    return Box;
}

// Controls side by side at their own sizes, the rest of the row left empty.
QWidget* Row(QWidget* Parent, std::initializer_list<QWidget*> Controls) {
    auto* Holder = new QWidget(Parent);
    auto* Layout = new QHBoxLayout(Holder);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(4);
    for (QWidget* Control : Controls) {
        // The controls were made as children of the bar. Moving them into Holder lets PosterToggle
        // enable or disable a whole row through its holder.
        Control->setParent(Holder);
        Layout->addWidget(Control);
    }
    Layout->addStretch(1);
    return Holder;
}

}  // namespace

TGridBar::TGridBar(QWidget* Parent) : QWidget(Parent) {
    setAutoFillBackground(true);
    BySize = new QCheckBox(QtText(Translate("Tiles of")), this);
    BySize->setToolTip(QtText(Translate("Lays as many tiles of this size as fit, instead of the columns and rows")));
    TileWidth = MakeNumberBox(this, TileSideRange.Min, TileSideRange.Max, FirstTileSide, SideBoxWidth);
    TileHeight = MakeNumberBox(this, TileSideRange.Min, TileSideRange.Max, FirstTileSide, SideBoxWidth);
    TileWidth->setToolTip(QtText(Translate("The tiles' width in pixels")));
    TileHeight->setToolTip(QtText(Translate("The tiles' height in pixels")));
    auto* Times = new QLabel(QStringLiteral("×"), this);
    auto* Pixels = new QLabel(QtText(Translate("pixels")), this);
    Lossless = new QCheckBox(QtText(Translate("Lossless JPEG")), this);
    Lossless->setToolTip(QtText(Translate(
        "Cuts the JPEG tiles from the picture's own blocks: no quality is lost, and the grid keeps to the blocks")));

    auto* OverlapLabel = new QLabel(QtText(Translate("Overlap:")), this);
    Overlap = MakeNumberBox(this, OverlapPercentRange.Min, OverlapPercentRange.Max, OverlapPercentRange.Default,
                            OverlapBoxWidth);
    // The order of the two items matters: index 0 means percent and 1 means pixels wherever this
    // box is read, saved or restored. The first item added becomes current, which agrees with the
    // percent range just given to Overlap.
    OverlapUnit = new QComboBox(this);
    // xgettext:no-c-format
    OverlapUnit->addItem(QtText(Translate("% of the tile")));
    OverlapUnit->addItem(QtText(Translate("pixels")));
    const QString OverlapHint =
        QtText(Translate("What neighbouring tiles share; a negative overlap leaves a gap between them"));
    for (QWidget* Control : {static_cast<QWidget*>(OverlapLabel), static_cast<QWidget*>(Overlap),
                             static_cast<QWidget*>(OverlapUnit)})
        Control->setToolTip(OverlapHint);

    Poster = new QCheckBox(QtText(Translate("A poster printed on sheets of paper, instead of tiles")), this);
    Poster->setToolTip(QtText(Translate("The save button writes a PDF: one page a sheet, with marks, labels and an assembly map")));
    PosterPart = new TPosterPart(this);
    PosterPart->hide();

    auto* Rows = new QGridLayout(this);
    Rows->setContentsMargins(6, 4, 6, 4);
    Rows->setVerticalSpacing(2);
    FTileRows[0] = Row(this, {BySize, TileWidth, Times, TileHeight, Pixels});
    FTileRows[1] = Row(this, {OverlapLabel, Overlap, OverlapUnit, Lossless});
    Rows->addWidget(FTileRows[0], 0, 0);
    Rows->addWidget(FTileRows[1], 1, 0);
    Rows->addWidget(Poster, 2, 0);
    Rows->addWidget(PosterPart, 3, 0);

    // The toggled signal comes only on a change, so the state that goes with unticked boxes has to
    // be set by hand here.
    TileWidth->setEnabled(false);
    TileHeight->setEnabled(false);
    Lossless->setEnabled(false);
    connect(BySize, &QCheckBox::toggled, this, [this](bool On) {
        TileWidth->setEnabled(On);
        TileHeight->setEnabled(On);
        emit Changed();
    });
    // The signals are connected after the first values are set, so filling the controls above does
    // not emit Changed.
    connect(OverlapUnit, &QComboBox::currentIndexChanged, this, &TGridBar::UnitChange);
    for (QSpinBox* Box : {TileWidth, TileHeight, Overlap}) connect(Box, &QSpinBox::valueChanged, this, &TGridBar::Changed);
    connect(Lossless, &QCheckBox::toggled, this, &TGridBar::Changed);
    connect(Poster, &QCheckBox::toggled, this, &TGridBar::PosterToggle);
    connect(PosterPart, &TPosterPart::Changed, this, &TGridBar::Changed);
}

// Disabling a holder leaves its controls' values and their own enabled flags alone. When the
// poster is switched off again, the side boxes therefore come back enabled only if BySize is
// ticked.
void TGridBar::PosterToggle(bool On) {
    PosterPart->setVisible(On);
    for (QWidget* Tiles : FTileRows) Tiles->setEnabled(!On);
    emit Changed();
}

bool TGridBar::PosterChosen() const { return Poster->isChecked(); }

void TGridBar::UnitChange() {
    const TTileSetting Range = OverlapUnit->currentIndex() == 0 ? OverlapPercentRange : OverlapPixelsRange;
    // One change of the unit is one redraw, whatever it does to the amount.
    const QSignalBlocker Quiet(Overlap);
    // The number is not converted between units: 10 percent becomes 10 pixels. Only an amount
    // outside the new range is moved to its nearest limit.
    Overlap->setRange(Range.Min, Range.Max);
    emit Changed();
}

void TGridBar::ReadChoices(TExportOptions& Options) const {
    // When the box is unticked the sides in Options are left as the caller set them.
    if (BySize->isChecked()) {
        Options.TileWidth = TileWidth->value();
        Options.TileHeight = TileHeight->value();
    }
    // The flag says whether the amount is a percentage, and one gutter serves both directions: 10
    // with the first unit gives {10, true} for X and Y alike.
    const TOverlap Gutter{Overlap->value(), OverlapUnit->currentIndex() == 0};
    Options.OverlapX = Gutter;
    Options.OverlapY = Gutter;
}

// The tick alone is not enough, since it stays on the disabled box while a picture of another kind
// is loaded.
bool TGridBar::LosslessChosen() const { return FJpegPicture && Lossless->isChecked(); }

// The tick is left as it was, so it counts again with the next JPEG picture. Changed is not
// emitted here, so a caller that needs the grid redrawn must see to it.
void TGridBar::SetJpegPicture(bool Jpeg) {
    FJpegPicture = Jpeg;
    Lossless->setEnabled(Jpeg);
}

void TGridBar::SaveChoices(QSettings& Settings) const {
    Settings.setValue(QLatin1String(SBySizeKey), BySize->isChecked());
    Settings.setValue(QLatin1String(STileWidthKey), TileWidth->value());
    Settings.setValue(QLatin1String(STileHeightKey), TileHeight->value());
    Settings.setValue(QLatin1String(SOverlapPercentKey), OverlapUnit->currentIndex() == 0);
    Settings.setValue(QLatin1String(SOverlapKey), Overlap->value());
    // The tick itself is stored, not LosslessChosen, so the wish survives closing the window on a
    // picture that is not a JPEG.
    Settings.setValue(QLatin1String(SLosslessKey), Lossless->isChecked());
    Settings.setValue(QLatin1String(SPosterKey), Poster->isChecked());
    PosterPart->SaveChoices(Settings);
}

void TGridBar::RestoreChoices(const QSettings& Settings) {
    // A missing key reads as false, which is the box's starting state. A change here runs the
    // toggled handler, which enables the side boxes and emits Changed.
    BySize->setChecked(Settings.value(QLatin1String(SBySizeKey)).toBool());
    RestoreNumber(Settings, STileWidthKey, TileWidth);
    RestoreNumber(Settings, STileHeightKey, TileHeight);
    // Without this test a missing key would read as false and switch the unit to pixels. The unit
    // is restored before the amount because UnitChange sets the range: a pixel amount put in first
    // would be held to the percent limits.
    if (Settings.contains(QLatin1String(SOverlapPercentKey)))
        OverlapUnit->setCurrentIndex(Settings.value(QLatin1String(SOverlapPercentKey)).toBool() ? 0 : 1);
    RestoreNumber(Settings, SOverlapKey, Overlap);
    Lossless->setChecked(Settings.value(QLatin1String(SLosslessKey)).toBool());
    PosterPart->RestoreChoices(Settings);
    // The poster's own choices are already in place when this tick makes PosterToggle show them
    // and emit Changed.
    Poster->setChecked(Settings.value(QLatin1String(SPosterKey)).toBool());
}

}  // namespace q

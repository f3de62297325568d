// The poster's controls laid out on two lines that fit the narrowest window in English and in
// French alike; every change is told once, as the one signal Changed.
#include "app/PosterPart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <optional>

#include "app/Messages.h"
#include "app/SettingsValues.h"
#include "platform/Text.h"

namespace q {

namespace {

// The way the sheets' choice offers them, in its order.
constexpr TSheetOrientation Ways[] = {TSheetOrientation::Auto, TSheetOrientation::Portrait, TSheetOrientation::Landscape};
// Index for index the same order as Ways and as the items of Orientation; a change to one must be
// made in all three. The settings hold these words, not the translated ones, so a change of
// language keeps the choice.
constexpr const char* WayKeys[] = {"auto", "portrait", "landscape"};
// The sizing's choice: the sheets across and down, or the finished width.
constexpr const char* SizingKeys[] = {"sheets", "width"};
// Positions in SizingKeys, in the items of Sizing and in the pages of Size alike.
constexpr int BySheets = 0, ByWidth = 1;

// A hundred sheets a side are a poster's most: a tenth of them cover the sheets' limit.
constexpr int DefaultAcross = 2, DefaultDown = 2, MostSheetsASide = 100;
// In centimetres, as the box shows it; Options turns it into millimetres.
constexpr double DefaultWidthCm = 100, MostWidthCm = 10000;
constexpr double MostMarginMm = 50, MostGlueMm = 50;

// The names the choices are stored under. Renaming one makes the value saved under the old name go
// unread.
constexpr const char* SPaperKey = "Poster/Paper";
constexpr const char* SOrientationKey = "Poster/Orientation";
constexpr const char* SSizingKey = "Poster/Sizing";
constexpr const char* SAcrossKey = "Poster/Across";
constexpr const char* SDownKey = "Poster/Down";
constexpr const char* SWidthKey = "Poster/WidthCm";
constexpr const char* SMarginKey = "Poster/MarginMm";
constexpr const char* SGlueKey = "Poster/GlueMm";
constexpr const char* SMarksKey = "Poster/Marks";
constexpr const char* SMapKey = "Poster/Map";

// The tip is copied once, so Buddy must have its own before this is called. The label has no
// parent until a layout takes it in.
QLabel* Caption(const char* Text, QWidget* Buddy) {
    auto* Label = new QLabel(QtText(Text));
    Label->setBuddy(Buddy);
    Label->setToolTip(Buddy->toolTip());
    return Label;
}

// The range and decimals come before the value, because a spin box fits a value to the limits it
// has at that moment: Qt's default maximum of 99.99 would cut a width of 100 down to 99.99.
QDoubleSpinBox* Length(double Most, double Value, const char* Unit, const char* Tip) {
    auto* Spin = new QDoubleSpinBox;
    Spin->setRange(0, Most);
    Spin->setDecimals(1);
    Spin->setValue(Value);
    Spin->setSuffix(QLatin1String(Unit));
    Spin->setToolTip(QtText(Tip));
    return Spin;
}

// Starts at 1, so a poster sized by sheets has at least one column and one row.
QSpinBox* Sheets(int Value, const char* Tip) {
    auto* Spin = new QSpinBox;
    Spin->setRange(1, MostSheetsASide);
    Spin->setValue(Value);
    Spin->setToolTip(QtText(Tip));
    return Spin;
}

// The choice whose key is Settings' value under Key, set in Box; anything else is ignored.
template <size_t N>
void RestoreChoice(const QSettings& Settings, const char* Key, const char* const (&Keys)[N], QComboBox* Box) {
    // A missing or unknown value matches no key, and the box keeps its current choice. The
    // comparison respects case.
    const QString Value = Settings.value(QLatin1String(Key)).toString();
    for (size_t I = 0; I < N && int(I) < Box->count(); ++I)
        if (Value == QLatin1String(Keys[I])) Box->setCurrentIndex(int(I));
}

// A missing value is checked for first, since it would read as false and clear a box that is
// ticked by default.
void RestoreFlag(const QSettings& Settings, const char* Key, QCheckBox* Box) {
    const QVariant Value = Settings.value(QLatin1String(Key));
    if (Value.isValid()) Box->setChecked(Value.toBool());
}

}  // namespace

// Fills the controls from a default TPosterOptions, lays them out and connects them last, so that
// setting the first values emits no Changed. The controls are made without a parent; the layouts
// and the stack give them one.
TPosterPart::TPosterPart(QWidget* Parent) : QWidget(Parent) {
    const TPosterOptions Defaults;
    Paper = new QComboBox;
    // The names are shown untranslated because the shown text is also the value: Options parses it
    // and SaveChoices stores it.
    for (const std::string& Name : PaperNames()) Paper->addItem(QString::fromStdString(Name));
    Paper->setCurrentText(QString::fromStdString(Defaults.Paper.Name));
    Paper->setToolTip(QtText(Translate("The paper the poster is printed on")));

    Orientation = new QComboBox;
    // The sheets turned whichever way suits the poster best.
    Orientation->addItem(QtText(Translate("auto")));
    // Items follow the order of Ways and WayKeys, which are read by this box's index.
    Orientation->addItem(QtText(Translate("portrait")));
    Orientation->addItem(QtText(Translate("landscape")));
    Orientation->setToolTip(QtText(Translate("The sheets' way: auto takes the way that needs fewer sheets, or that gives "
                                             "the larger poster")));

    Sizing = new QComboBox;
    Sizing->addItem(QtText(Translate("sheets")));
    Sizing->addItem(QtText(Translate("width")));
    Sizing->setToolTip(QtText(Translate("The poster's size: the sheets it fills across and down, or its finished width")));
    Across = Sheets(DefaultAcross, Translate("Sheets across"));
    Down = Sheets(DefaultDown, Translate("Sheets down"));
    Width = Length(MostWidthCm, DefaultWidthCm, " cm", Translate("The finished poster's width"));
    // Length starts its range at 0 with one decimal; a finished width needs at least 1 cm and is
    // given in whole centimetres.
    Width->setMinimum(1);
    Width->setDecimals(0);
    auto* SheetsBox = new QWidget;
    auto* SheetsLine = new QHBoxLayout(SheetsBox);
    SheetsLine->setContentsMargins(0, 0, 0, 0);
    SheetsLine->setSpacing(2);
    SheetsLine->addWidget(Across);
    SheetsLine->addWidget(new QLabel(QStringLiteral("×")));
    SheetsLine->addWidget(Down);
    // The width's page may be wider: the room left stays after the sheets' boxes.
    SheetsLine->addStretch(1);
    Size = new QStackedWidget;
    // The pages are added in the order of Sizing's items, whose index picks the page directly.
    Size->addWidget(SheetsBox);
    Size->addWidget(Width);
    // Keeps the stack at its own height when the strip is given more room.
    Size->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    Margin = Length(MostMarginMm, Defaults.Margin, " mm", Translate("The edge of each sheet the printer leaves blank"));
    Glue = Length(MostGlueMm, Defaults.Glue, " mm",
                  Translate("The strip a sheet shares with its right and lower neighbours, to glue them on"));
    Marks = new QCheckBox(QtText(Translate("Marks")));
    Marks->setChecked(Defaults.Marks);
    Marks->setToolTip(QtText(Translate("Trim marks, glue marks and labels on each sheet")));
    Map = new QCheckBox(QtText(Translate("Map")));
    Map->setChecked(Defaults.Map);
    Map->setToolTip(QtText(Translate("An assembly map before the sheets")));

    auto* Lines = new QVBoxLayout(this);
    Lines->setContentsMargins(4, 2, 4, 2);
    Lines->setSpacing(2);
    auto* First = new QHBoxLayout;
    First->setSpacing(4);
    First->addWidget(Caption(Translate("Paper"), Paper));
    First->addWidget(Paper);
    First->addWidget(Orientation);
    First->addSpacing(4);
    First->addWidget(Sizing);
    First->addWidget(Size);
    First->addStretch();
    auto* Second = new QHBoxLayout;
    Second->setSpacing(4);
    Second->addWidget(Caption(Translate("Margin"), Margin));
    Second->addWidget(Margin);
    Second->addSpacing(4);
    Second->addWidget(Caption(Translate("Glue"), Glue));
    Second->addWidget(Glue);
    Second->addSpacing(4);
    Second->addWidget(Marks);
    Second->addWidget(Map);
    Second->addStretch();
    Lines->addLayout(First);
    Lines->addLayout(Second);

    // Connected before Changed is: Qt calls slots in the order of connection, so the right page is
    // already up when the window hears of a new sizing.
    connect(Sizing, &QComboBox::currentIndexChanged, Size, &QStackedWidget::setCurrentIndex);
    // Signal is joined to signal, and the new value is dropped on the way: a listener calls
    // Options to learn the whole state.
    for (QComboBox* Box : {Paper, Orientation, Sizing}) connect(Box, &QComboBox::currentIndexChanged, this, &TPosterPart::Changed);
    for (QSpinBox* Spin : {Across, Down}) connect(Spin, &QSpinBox::valueChanged, this, &TPosterPart::Changed);
    for (QDoubleSpinBox* Spin : {Width, Margin, Glue}) connect(Spin, &QDoubleSpinBox::valueChanged, this, &TPosterPart::Changed);
    for (QCheckBox* Box : {Marks, Map}) connect(Box, &QCheckBox::toggled, this, &TPosterPart::Changed);
}

// Reads the controls afresh at each call, with lengths in millimetres. Only the fields of the
// chosen sizing are filled in; those of the other keep their defaults, whatever its hidden boxes
// hold.
TPosterOptions TPosterPart::Options() const {
    TPosterOptions O;
    // A name that does not parse leaves the default paper in place.
    if (std::optional<TPaper> Chosen = ParsePaper(Paper->currentText().toStdString())) O.Paper = *Chosen;
    // A combo box without a selection has index -1, which is brought to 0, auto.
    O.Orientation = Ways[std::clamp(Orientation->currentIndex(), 0, int(std::size(Ways)) - 1)];
    if (Sizing->currentIndex() == ByWidth) {
        O.Sizing = TPosterSizing::Width;
        // Centimetres to millimetres: 100 in the box gives a length of 1000.
        O.Length = Width->value() * 10;
    } else {
        O.Sizing = TPosterSizing::Pages;
        O.Columns = Across->value();
        O.Rows = Down->value();
    }
    O.Margin = Margin->value();
    O.Glue = Glue->value();
    O.Marks = Marks->isChecked();
    O.Map = Map->isChecked();
    return O;
}

// Stores the boxes of both sizings, the hidden ones too, so switching the sizing in a later run
// finds the old numbers.
void TPosterPart::SaveChoices(QSettings& Settings) const {
    Settings.setValue(QLatin1String(SPaperKey), Paper->currentText());
    // The index must lie within the keys. A combo box selects item 0 when its first item is added,
    // and nothing in this class clears that selection.
    Settings.setValue(QLatin1String(SOrientationKey), QLatin1String(WayKeys[Orientation->currentIndex()]));
    Settings.setValue(QLatin1String(SSizingKey), QLatin1String(SizingKeys[Sizing->currentIndex()]));
    Settings.setValue(QLatin1String(SAcrossKey), Across->value());
    Settings.setValue(QLatin1String(SDownKey), Down->value());
    // Kept in centimetres, as the box holds it, so that RestoreChoices can put it back
    // unconverted.
    Settings.setValue(QLatin1String(SWidthKey), Width->value());
    Settings.setValue(QLatin1String(SMarginKey), Margin->value());
    Settings.setValue(QLatin1String(SGlueKey), Glue->value());
    Settings.setValue(QLatin1String(SMarksKey), Marks->isChecked());
    Settings.setValue(QLatin1String(SMapKey), Map->isChecked());
}

// Compares what Options gives before and after, and emits Changed once at most; restoring the
// values already shown emits nothing.
void TPosterPart::RestoreChoices(const QSettings& Settings) {
    const TPosterOptions Before = Options();
    const int SizingBefore = Sizing->currentIndex();
    {
        // The controls change one by one: the window hears of it once, below.
        const QSignalBlocker Quiet(this);
        // A paper that is not in the list gives -1 and leaves the current one selected.
        const int Known = Paper->findText(Settings.value(QLatin1String(SPaperKey)).toString());
        if (Known >= 0) Paper->setCurrentIndex(Known);
        RestoreChoice(Settings, SOrientationKey, WayKeys, Orientation);
        RestoreChoice(Settings, SSizingKey, SizingKeys, Sizing);
        RestoreNumber(Settings, SAcrossKey, Across);
        RestoreNumber(Settings, SDownKey, Down);
        RestoreNumber(Settings, SWidthKey, Width);
        RestoreNumber(Settings, SMarginKey, Margin);
        RestoreNumber(Settings, SGlueKey, Glue);
        RestoreFlag(Settings, SMarksKey, Marks);
        RestoreFlag(Settings, SMapKey, Map);
    }
    const TPosterOptions After = Options();
    // Comparing the options leaves out changes that do not touch the poster: if it is sized by
    // width before and after, a restored Across of 5 stays in its hidden box and Columns is the
    // same default both times. Exact comparison of the lengths is enough, as an untouched box
    // gives the same number twice.
    if (Sizing->currentIndex() != SizingBefore || After.Paper.Name != Before.Paper.Name ||
        After.Orientation != Before.Orientation || After.Columns != Before.Columns || After.Rows != Before.Rows ||
        After.Length != Before.Length || After.Margin != Before.Margin || After.Glue != Before.Glue ||
        After.Marks != Before.Marks || After.Map != Before.Map)
        emit Changed();
}

}  // namespace q

// The options dialog laid out control by control at its designed places, with the enabling
// rules of the prefix box and the quality trackbar. The captions fit their places in English and
// in French alike.
#include "app/Partage.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QSpinBox>
#include <QSlider>
#include <QToolButton>

#include "app/Fonts.h"
#include "app/Messages.h"
#include "app/SettingsValues.h"
#include "platform/Text.h"

namespace q {

namespace {

// The window is laid out without layouts: it is ClientHeight + MoreRow = 298 high while the other
// options are closed, and MoreHeight more, 442, once they open. A control moved in the constructor
// has to stay inside these figures by hand.
constexpr int ClientWidth = 346;
constexpr int ClientHeight = 274;
// The button that opens the other options, under the rest, and the part it opens.
constexpr int MoreRow = 24;
constexpr int MoreHeight = 144;
// The limits and defaults come from the option types, so the controls hold no second copy of them.
// Quality serves the one slider that both JPEG and WebP use.
constexpr TTileSetting Quality = TTileWriterOptions::JpegQualityRange;
constexpr TTileSetting Compression = TTileWriterOptions::DeflateLevelRange;
constexpr TTileSetting DigitsRange = TExportOptions::DigitsRange;

// X and Y count from Parent's corner, not the window's, and Parent owns the label. Caption must
// already be translated, since QtText only converts it from UTF-8.
QLabel* MakeLabel(QWidget* Parent, const char* Caption, int X, int Y, int W, int H) {
    auto* Label = new QLabel(QtText(Caption), Parent);
    Label->setGeometry(X, Y, W, H);
    return Label;
}

QSpinBox* MakeSpin(QWidget* Parent, TTileSetting Range, int X, int Y) {
    auto* Spin = new QSpinBox(Parent);
    // The range goes in before the value, because a spin box clamps its value to the range it has
    // at that moment, 0 to 99 when new.
    Spin->setRange(Range.Min, Range.Max);
    Spin->setValue(Range.Default);
    Spin->setGeometry(X, Y, 48, 24);
    return Spin;
}

// Radio buttons with the same parent exclude one another, so the parent given here decides which
// choice a button belongs to.
QRadioButton* MakeRadio(QWidget* Parent, const char* Caption, int X, int Y, int W, int H) {
    auto* Radio = new QRadioButton(QtText(Caption), Parent);
    Radio->setGeometry(X, Y, W, H);
    return Radio;
}

QGroupBox* MakeGroup(QWidget* Parent, const char* Caption, int X, int Y, int W, int H) {
    auto* Group = new QGroupBox(QtText(Caption), Parent);
    Group->setGeometry(X, Y, W, H);
    // Controls placed in the group inherit this font unless they set their own, as Label3 does.
    Group->setFont(SansSerifFont(13));
    SetTextColour(Group, BlueColour);
    return Group;
}

QToolButton* MakeFlatButton(QWidget* Parent, const char* Caption, int X, int Y, int W, int H) {
    auto* Button = new QToolButton(Parent);
    Button->setText(QtText(Caption));
    Button->setAutoRaise(true);
    Button->setGeometry(X, Y, W, H);
    return Button;
}

}  // namespace

// Every control gets its starting state before the signals are connected, so no handler runs
// during the layout. States that depend on one another therefore have to be set to agree by hand.
Tpartage::Tpartage(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle(QString::fromUtf8(SApplicationTitle));
    // CustomizeWindowHint drops the default title bar buttons; what remains is the title and the
    // close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight + MoreRow);
    setFont(SansSerifFont(11));
    // A provisional place: showEvent centres the dialog when it appears.
    move(287, 241);

    Label1 = new QLabel(QtText(Translate("Making the tiles")), this);
    Label1->setGeometry(8, 8, 337, 25);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setFont(ArialFont(19));
    SetTextColour(Label1, BlueColour);

    GroupBox2 = MakeGroup(this, Translate("Numbering"), 8, 32, 161, 73);
    Rlin = MakeRadio(GroupBox2, Translate("Linear (0 to ..)"), 8, 24, 129, 17);
    Rxy = MakeRadio(GroupBox2, Translate("Coordinates (x-y)"), 8, 48, 137, 17);
    Rlin->setChecked(true);

    GroupBox1 = MakeGroup(this, Translate("Prefix"), 176, 40, 161, 105);
    Rnom = MakeRadio(GroupBox1, Translate("Picture name"), 8, 24, 129, 17);
    Rautre = MakeRadio(GroupBox1, Translate("Other (specify)"), 8, 48, 129, 17);
    Lautre = new QLineEdit(QStringLiteral("Image"), GroupBox1);
    Lautre->setGeometry(24, 72, 121, 24);
    // Matches Rnom being selected just below; the connection that ties this field to Rautre is
    // made later and reports only changes.
    Lautre->setEnabled(false);
    Rnom->setChecked(true);

    GroupBox3 = MakeGroup(this, Translate("Format"), 8, 112, 161, 153);
    Rbmp = MakeRadio(GroupBox3, "BMP", 8, 24, 57, 17);
    Rgif = MakeRadio(GroupBox3, "GIF", 80, 24, 57, 17);
    Rjpg = MakeRadio(GroupBox3, "JPG", 8, 48, 57, 17);
    Rpng = MakeRadio(GroupBox3, "PNG", 80, 48, 57, 17);
    Rbmp->setChecked(true);
    Label2 = new QLabel(QtText(Translate("JPEG quality")), GroupBox3);
    Label2->setGeometry(16, 72, 129, 16);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    TB = new QSlider(Qt::Horizontal, GroupBox3);
    TB->setGeometry(8, 88, 145, 25);
    TB->setRange(Quality.Min, Quality.Max);
    TB->setValue(Quality.Default);
    TB->setTickPosition(QSlider::TicksBelow);
    TB->setTickInterval(10);
    TB->setSingleStep(1);
    TB->setPageStep(2);
    TB->setEnabled(false);
    // Starts from the slider's default because TBChange is not yet connected and would not have
    // filled it in.
    Label3 = new QLabel(QString::number(Quality.Default), GroupBox3);
    Label3->setGeometry(56, 120, 49, 25);
    Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label3->setFont(SansSerifFont(19));

    SpeedButton1 = MakeFlatButton(this, Translate("START"), 176, 152, 161, 81);
    SpeedButton1->setFont(ArialFont(27, true));
    SetTextColour(SpeedButton1, GreenColour);
    SpeedButton2 = MakeFlatButton(this, Translate("CANCEL"), 176, 240, 161, 25);
    SpeedButton2->setFont(ArialFont(16, true));
    SetTextColour(SpeedButton2, MaroonColour);

    MoreButton = new QToolButton(this);
    MoreButton->setText(QtText(Translate("More options")));
    MoreButton->setCheckable(true);
    MoreButton->setAutoRaise(true);
    MoreButton->setArrowType(Qt::RightArrow);
    MoreButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    MoreButton->setGeometry(8, ClientHeight - 2, 329, MoreRow - 2);
    MorePart = new QWidget(this);
    // The part begins at y = 298, exactly the lower edge of the closed window, so it can be seen
    // only after ShowMore has made the window taller. Its last row ends at 106 + 24 = 130 of its
    // 136 pixels.
    MorePart->setGeometry(8, ClientHeight + MoreRow, 329, MoreHeight - 8);
    // Without this the part would be shown along with the dialog, as child widgets are by default.
    MorePart->hide();
    Rwebp = MakeRadio(MorePart, "WebP", 0, 4, 72, 20);
    MakeLabel(MorePart, Translate("PNG compression"), 96, 4, 170, 20)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PngLevel = MakeSpin(MorePart, Compression, 276, 2);
    MakeLabel(MorePart, Translate("Digits of the numbers"), 96, 32, 170, 20)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Digits = MakeSpin(MorePart, DigitsRange, 276, 30);
    SkipUniform = new QCheckBox(QtText(Translate("Leave out tiles of one colour")), MorePart);
    SkipUniform->setGeometry(0, 58, 329, 20);
    Manifest = new QCheckBox(QtText(Translate("Describe the tiles in a manifest (JSON)")), MorePart);
    Manifest->setGeometry(0, 82, 329, 20);
    MakeLabel(MorePart, Translate("Folder"), 0, 106, 56, 22);
    Folder = new QLineEdit(MorePart);
    Folder->setGeometry(56, 106, 209, 24);
    Folder->setPlaceholderText(QtText(Translate("beside the picture")));
    Folder->setClearButtonEnabled(true);
    ChooseFolder = new QToolButton(MorePart);
    ChooseFolder->setText(QtText(Translate("Choose…")));
    ChooseFolder->setGeometry(269, 106, 60, 24);
    // The five formats are one choice, WebP's button in the other part.
    auto* Formats = new QButtonGroup(this);
    for (QRadioButton* Button : {Rbmp, Rgif, Rjpg, Rpng, Rwebp}) {
        Formats->addButton(Button);
        // A change of format toggles two buttons, the one left and the one chosen, so FormatChange
        // runs twice. That does no harm, as it only reads which buttons are checked.
        connect(Button, &QRadioButton::toggled, this, &Tpartage::FormatChange);
    }
    // BMP was checked before the connections existed, so the dependent controls are brought into
    // line once here.
    FormatChange();
    connect(MoreButton, &QToolButton::toggled, this, &Tpartage::ShowMore);
    connect(ChooseFolder, &QToolButton::clicked, this, [this] {
        const QString Chosen = QFileDialog::getExistingDirectory(this, QtText(Translate("Folder of the tiles")), Folder->text());
        // A cancelled folder dialog returns an empty string, and the folder already entered is
        // then kept.
        if (!Chosen.isEmpty()) Folder->setText(Chosen);
    });

    // Lautre is enabled exactly while Rautre is selected.
    connect(Rautre, &QRadioButton::toggled, Lautre, &QWidget::setEnabled);
    connect(TB, &QSlider::valueChanged, this, &Tpartage::TBChange);
    connect(SpeedButton1, &QToolButton::clicked, this, &Tpartage::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &Tpartage::SpeedButton2Click);

    // Tab goes through the dialog as it reads: numbering, prefix, format, then the buttons.
    QWidget* Order[] = {Rlin,         Rxy,          Rnom,       Rautre,   Lautre, Rbmp,        Rgif,
                        Rjpg,         Rpng,         TB,         SpeedButton1, SpeedButton2, MoreButton, Rwebp,
                        PngLevel,     Digits,       SkipUniform, Manifest, Folder, ChooseFolder};
    // Each call links one neighbour to the next, so the pairs must be made from first to last; 20
    // controls give 19 links.
    for (size_t I = 0; I + 1 < std::size(Order); ++I) setTabOrder(Order[I], Order[I + 1]);
}

// Enter starts the export from any control that does not use the key itself. The click goes
// through the button, so it follows the same path as the mouse. Other keys go to QDialog, where
// Escape rejects like CANCEL.
void Tpartage::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        SpeedButton1->click();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void Tpartage::TBChange(int Position) { Label3->setText(QString::number(Position)); }

// Derives the enabled controls from the selected format: with WebP the slider is on, its caption
// says WebP and the compression box is off. A disabled control keeps its value, which ReadChoices
// and SaveChoices still read.
void Tpartage::FormatChange() {
    TB->setEnabled(Rjpg->isChecked() || Rwebp->isChecked());
    Label2->setText(QtText(Rwebp->isChecked() ? Translate("WebP quality") : Translate("JPEG quality")));
    PngLevel->setEnabled(Rpng->isChecked());
}

void Tpartage::ShowMore(bool Shown) {
    // A click arrives here with the button already in this state. When RestoreChoices calls, the
    // change emits toggled and enters ShowMore once more with the same value; there setChecked
    // changes nothing, so the recursion ends.
    MoreButton->setChecked(Shown);
    MoreButton->setArrowType(Shown ? Qt::DownArrow : Qt::RightArrow);
    MorePart->setVisible(Shown);
    setFixedSize(ClientWidth, ClientHeight + MoreRow + (Shown ? MoreHeight : 0));
}

void Tpartage::SpeedButton1Click() {
    // Set before accept() ends the modal loop, so the flag is ready when ShowModal returns.
    // CANCEL, Escape and the close button leave it untouched.
    LaunchRequested = true;
    accept();
}

// Nothing is rolled back: the controls keep whatever was changed before cancelling.
void Tpartage::SpeedButton2Click() { reject(); }

// Blocks until the dialog closes and drops exec's result; LaunchRequested is what tells a start
// from a cancel.
void Tpartage::ShowModal() { exec(); }

void Tpartage::showEvent(QShowEvent* Event) {
    // Centred on the screen each time it is shown.
    if (QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen()) {
        // The frame is centred rather than the client area, since move() places the frame's
        // corner, title bar included.
        QRect Frame = frameGeometry();
        Frame.moveCenter(Screen->geometry().center());
        move(Frame.topLeft());
    }
    QDialog::showEvent(Event);
}

namespace {

// The buttons are tested in the order BMP, JPG, GIF, WebP, PNG; exactly one is ever selected.
const char* FormatOf(const Tpartage& Dialog) {
    // PNG needs no test, being what is left when the other four are unchecked. The name returned
    // both finds the tile writer and is stored in the settings, so the two uses must keep the same
    // spelling.
    return Dialog.Rbmp->isChecked()    ? "bmp"
           : Dialog.Rjpg->isChecked()  ? "jpg"
           : Dialog.Rgif->isChecked()  ? "gif"
           : Dialog.Rwebp->isChecked() ? "webp"
                                       : "png";
}

}  // namespace

// Copies the controls into Options without checking which of them are enabled. The prefix text is
// passed even when the picture's name is used; CustomPrefix tells the two apart. Folder and
// Manifest are not copied here.
void Tpartage::ReadChoices(TExportOptions& Options) const {
    Options.CustomPrefix = Rautre->isChecked();
    Options.PrefixText = Lautre->text().toStdString();
    Options.Numbering = Rxy->isChecked() ? TNumbering::ColumnRow : TNumbering::Linear;
    Options.Writer = GetTileWriters().Find(FormatOf(*this));
    // One slider stands for both qualities, so both fields receive the same number.
    Options.WriterOptions.JpegQuality = TB->value();
    Options.WriterOptions.WebpQuality = TB->value();
    Options.WriterOptions.DeflateLevel = PngLevel->value();
    Options.Digits = Digits->value();
    Options.SkipUniform = SkipUniform->isChecked();
}

namespace {

// These names are what saved settings are found by: renaming one makes the choice stored under the
// old name go unread.
constexpr const char* SCustomPrefixKey = "Tiles/CustomPrefix";
constexpr const char* SPrefixKey = "Tiles/Prefix";
constexpr const char* SColumnRowKey = "Tiles/ColumnRow";
constexpr const char* SFormatKey = "Tiles/Format";
constexpr const char* SQualityKey = "Tiles/Quality";
constexpr const char* SCompressionKey = "Tiles/Compression";
constexpr const char* SDigitsKey = "Tiles/Digits";
constexpr const char* SSkipUniformKey = "Tiles/SkipUniform";
constexpr const char* SFolderKey = "Tiles/Folder";
constexpr const char* SManifestKey = "Tiles/Manifest";
constexpr const char* SMoreKey = "Tiles/MoreOptions";

}  // namespace

// Turning the cut off only enables the buttons again; JPG stays selected and the earlier format
// does not come back.
void Tpartage::SetLossless(bool Lossless) {
    if (Lossless) Rjpg->setChecked(true);
    GroupBox3->setEnabled(!Lossless);
    // WebP's button sits outside GroupBox3, so disabling the group does not reach it.
    Rwebp->setEnabled(!Lossless);
    GroupBox3->setToolTip(Lossless ? QtText(Translate("The lossless cut writes JPEG tiles at the picture's own quality"))
                                   : QString());
}

// Goes through ReadChoices for the prefix and numbering choices and takes the rest straight from
// the controls. The format is stored by name, as the writer in Options is not something to save.
void Tpartage::SaveChoices(QSettings& Settings) const {
    TExportOptions Options;
    ReadChoices(Options);
    Settings.setValue(QLatin1String(SCustomPrefixKey), Options.CustomPrefix);
    Settings.setValue(QLatin1String(SPrefixKey), Lautre->text());
    Settings.setValue(QLatin1String(SColumnRowKey), Options.Numbering == TNumbering::ColumnRow);
    Settings.setValue(QLatin1String(SFormatKey), QLatin1String(FormatOf(*this)));
    Settings.setValue(QLatin1String(SQualityKey), TB->value());
    Settings.setValue(QLatin1String(SCompressionKey), PngLevel->value());
    Settings.setValue(QLatin1String(SDigitsKey), Digits->value());
    Settings.setValue(QLatin1String(SSkipUniformKey), SkipUniform->isChecked());
    Settings.setValue(QLatin1String(SFolderKey), Folder->text());
    Settings.setValue(QLatin1String(SManifestKey), Manifest->isChecked());
    Settings.setValue(QLatin1String(SMoreKey), MoreButton->isChecked());
}

// Setting the controls fires their signals, so the dependent states follow by themselves. Call
// SetLossless after this rather than before: setChecked also works on a disabled button, so a
// saved format would replace the JPG it selected.
void Tpartage::RestoreChoices(const QSettings& Settings) {
    if (Settings.contains(QLatin1String(SCustomPrefixKey)))
        (Settings.value(QLatin1String(SCustomPrefixKey)).toBool() ? Rautre : Rnom)->setChecked(true);
    // The test for the key keeps the default "Image"; reading a missing key would blank the field.
    if (Settings.contains(QLatin1String(SPrefixKey))) Lautre->setText(Settings.value(QLatin1String(SPrefixKey)).toString());
    if (Settings.contains(QLatin1String(SColumnRowKey)))
        (Settings.value(QLatin1String(SColumnRowKey)).toBool() ? Rxy : Rlin)->setChecked(true);
    const QString Format = Settings.value(QLatin1String(SFormatKey)).toString();
    // A missing or unknown format matches no entry, and the current selection stays.
    for (auto [Button, Extension] : {std::pair{Rbmp, "bmp"}, {Rgif, "gif"}, {Rjpg, "jpg"}, {Rpng, "png"}, {Rwebp, "webp"}})
        if (Format == QLatin1String(Extension)) Button->setChecked(true);
    RestoreNumber(Settings, SQualityKey, TB);
    RestoreNumber(Settings, SCompressionKey, PngLevel);
    RestoreNumber(Settings, SDigitsKey, Digits);
    // From here on a missing key is read as false or empty, which equals the constructor's state:
    // boxes unchecked, no folder, the other options closed.
    SkipUniform->setChecked(Settings.value(QLatin1String(SSkipUniformKey)).toBool());
    Folder->setText(Settings.value(QLatin1String(SFolderKey)).toString());
    Manifest->setChecked(Settings.value(QLatin1String(SManifestKey)).toBool());
    ShowMore(Settings.value(QLatin1String(SMoreKey)).toBool());
}

}  // namespace q

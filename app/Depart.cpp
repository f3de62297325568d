// The main window's layout, start-up, loading, fitting, grid and the save button. Every handler
// runs guarded: an error ends it with a message box and the window stays usable. The export
// runs on a thread of its own, so the window repaints and can stop it.
#include "app/Depart.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDesktopServices>
#include <QDropEvent>
#include <QEventLoop>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QCloseEvent>
#include <QToolButton>
#include <QTimer>
#include <QUrl>
#include <sys/stat.h>

#include <cfenv>
#include <cmath>
#include <filesystem>
#include <new>

#include "app/Fonts.h"
#include "app/Glyphs.h"
#include "app/GridBar.h"
#include "app/ImageView.h"
#include "app/Messages.h"
#include "app/Partage.h"
#include "app/PictureDialog.h"
#include "app/PosterPart.h"
#include "app/PosterSheets.h"
#include "app/PreviewImage.h"
#include "app/ProgramIcon.h"
#include "app/UpDown.h"
#include "formats/Picture.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "formats/RowReaders.h"
#include "pdf/PosterFile.h"
#include "tiles/CutPicture.h"
#include "tiles/Export.h"
#include "tiles/ExportLossless.h"
#include "tiles/Manifest.h"
#include "tiles/Plan.h"
#include "tiles/Poster.h"
#include "tiles/WorkingImage.h"

namespace q {

namespace {

constexpr int ClientWidth = 688;
constexpr int ClientHeight = 450;
constexpr int ToolBarHeight = 36;
constexpr int StatusBarHeight = 26;
constexpr int FitMargin = 4;  // 2 pixels on each side of the limiting dimension
// Every control of the tool bar, and a preview still worth looking at.
constexpr int MinimumWidth = 442;
constexpr int MinimumHeight = 200;
// What a window manager adds around the client area, at most: its title bar and borders.
constexpr int FrameRoom = 48;
// A picture read row by row is kept for the preview at most this long a side: sharp on any screen.
constexpr int PreviewSide = 4096;

// The texts' %1, %2… are filled in by QString::arg, in any order a language needs.
inline constexpr TText SAbout{N_("Quadrillette: cuts a picture into equal pieces along a grid.\n"
                                 "Each piece is saved in a file of its own (BMP, JPEG, GIF or PNG).\n\n"
                                 "Version %1")};
constexpr const char* SLastFolderKey = "LastFolder";
constexpr const char* SRecentKey = "RecentPictures";
constexpr const char* SGridBarKey = "Grid/BarShown";
constexpr const char* SColumnsKey = "Grid/Columns";
constexpr const char* SRowsKey = "Grid/Rows";
constexpr int RecentCount = 8;
// Counted by the tiles written, the whole grid.
inline constexpr TPluralText SExportDone = NP_("%1 tile of %2 × %3 written to %4", "%1 tiles of %2 × %3 written to %4");
// Counted by the tiles of the grid, of which %1 were written.
inline constexpr TPluralText SExportStopped =
    NP_("Stopped: %1 of %2 tile, %3 × %4, written to %5", "Stopped: %1 of %2 tiles, %3 × %4, written to %5");
// Counted by the tiles of one colour that got no file.
inline constexpr TPluralText SSkippedTiles =
    NP_("; %1 tile of one colour left out", "; %1 tiles of one colour left out");
inline constexpr TPluralText SReplaceTiles =
    NP_("%1 file already exists in %2. Replace it?", "%1 files already exist in %2. Replace them?");
inline constexpr TText SColumnsCaption{N_("columns: ")};
inline constexpr TText SRowsCaption{N_("rows: ")};
inline constexpr TText SLoadHint{N_("Click to load the picture to cut")};
inline constexpr TText SSaveHint{N_("Click to save the tiles")};
inline constexpr TText SColumnsHint{N_("Sets the number of columns")};
inline constexpr TText SRowsHint{N_("Sets the number of rows")};
inline constexpr TText SAboutHint{N_("About Quadrillette")};
inline constexpr TText SGridBarHint{N_("Tile size, overlap, lossless cut, poster")};
inline constexpr TPluralText SPosterInfo = NP_("%1 sheet of %2 %3 (%4 × %5); poster of %6 × %7 cm at %8 dpi",
                                               "%1 sheets of %2 %3 (%4 × %5); poster of %6 × %7 cm at %8 dpi");
inline constexpr TText SPosterStopped{N_("Poster stopped: %1 is not written")};
inline constexpr TText SReplacePoster{N_("%1 already exists. Replace it?")};
inline constexpr TText SStopExportHint{N_("Stops the export after the tile being written (Esc)")};
inline constexpr TText SStopLoadHint{N_("Stops loading the picture (Esc)")};
// A button's hint and its keys: "Click to save the tiles (Ctrl+S)".
inline constexpr TText SHintWithKeys{N_("%1 (%2)")};
inline constexpr TText SNoRecentPictures{N_("No picture opened yet")};
// The picture's name and what was found wrong in it.
inline constexpr TText SPictureNotice{N_("%1: %2")};
inline constexpr TText SEmptyHint{N_("Open a picture (Ctrl+O) or drop one here")};
// Counted by the tiles of the grid.
inline constexpr TPluralText SGridInfo = NP_("%1 tile of %2 × %3 pixels", "%1 tiles of %2 × %3 pixels");
inline constexpr TText SColumnsLimit{N_("At most %1 columns")};
inline constexpr TText SRowsLimit{N_("At most %1 rows")};
// Counted by the picture's width, then its height.
inline constexpr TPluralText SPictureNarrow =
    NP_("The picture is %1 pixel wide: at most %1 column", "The picture is %1 pixels wide: at most %1 columns");
inline constexpr TPluralText SPictureLow =
    NP_("The picture is %1 pixel high: at most %1 row", "The picture is %1 pixels high: at most %1 rows");


// Nearest integer, a half going to the even neighbour.
int RoundHalfEven(double Value) {
    const int Saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double Rounded = std::nearbyint(Value);
    std::fesetround(Saved);
    return int(Rounded);
}

std::string LocalPath(const QString& Path) { return QFile::encodeName(Path).toStdString(); }

QString WithTrailingSlash(QString Folder) {
    if (!Folder.endsWith(QLatin1Char('/'))) Folder += QLatin1Char('/');
    return Folder;
}

QToolButton* MakeFlatButton(QWidget* Parent, int X, int Y) {
    auto* Button = new QToolButton(Parent);
    Button->setAutoRaise(true);
    Button->setGeometry(X, Y, 33, 33);
    Button->setIconSize(QSize(18, 19));
    return Button;
}

QLabel* MakeCaption(QWidget* Parent, TText Caption, int X, int Y, int W, int H) {
    auto* Label = new QLabel(QtText(Caption), Parent);
    Label->setGeometry(X, Y, W, H);
    Label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label->setFont(ArialFont(16, true));
    SetTextColour(Label, Qt::white);
    return Label;
}

QLineEdit* MakeCountEdit(QWidget* Parent, int X, int Y) {
    auto* Edit = new QLineEdit(Parent);
    Edit->setGeometry(X, Y, 33, 30);
    Edit->setFont(ArialFont(19));
    Edit->setTextMargins(0, 0, 0, 0);
    return Edit;
}

// Hides the progress bar however the work ends.
template <class F>
struct TAtExit {
    F Action;
    ~TAtExit() { Action(); }
};
template <class F>
TAtExit(F) -> TAtExit<F>;

bool IsPictureFile(const QFileInfo& File) {
    return File.isFile() && GetFileFormats().FindExt(File.suffix().toLower().toStdString()) != nullptr;
}

// The first picture among dropped files and folders (a folder gives its first picture by name).
QString FirstDroppedPicture(const QStringList& Paths) {
    for (const QString& Path : Paths) {
        const QFileInfo Info(Path);
        if (IsPictureFile(Info)) return Info.absoluteFilePath();
        if (Info.isDir())
            for (const QFileInfo& Entry : QDir(Path).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase))
                if (IsPictureFile(Entry)) return Entry.absoluteFilePath();
    }
    return {};
}

QStringList LocalFiles(const QMimeData* Data) {
    QStringList Paths;
    if (Data && Data->hasUrls())
        for (const QUrl& Url : Data->urls())
            if (Url.isLocalFile()) Paths << Url.toLocalFile();
    return Paths;
}

// Raised from a progress call to end the export or the load under way.
struct EWorkStopped {};

// Whether Error is a file or folder that could not be made.
// Describes the tiles of Plan in PREFIX_tiles.json beside them, written whole or not at all.
void WriteManifest(const TTilePlan& Plan, const std::vector<bool>& Skipped) {
    const TExportOptions& O = Plan.Options;
    TSafeFileStream File(O.OutputFolder + (O.CustomPrefix ? O.PrefixText : PicturePrefix(O.PictureFileName)) + "_tiles.json");
    TManifestWriter Manifest(File);
    Manifest.Add(Plan, Skipped);
    Manifest.Finish();
    File.Commit();
}

bool IsCreateError(std::exception_ptr Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const EFCreateError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Reads the picture at Path: whole, or for one of more than StreamFrom pixels that its format
// reads row by row, a reduced copy for the preview made while reading.
TDepart::TLoadedPicture TDepart::ReadPicture(const std::string& Path, uint64_t StreamFrom,
                                             const std::function<void(int)>& OnProgress) {
    TLoadedPicture Loaded;
    std::string WhyWhole;
    std::unique_ptr<TRowReader> Rows = OpenRowReader(Path, TDecodeLimits(), WhyWhole);
    if (Rows && uint64_t(Rows->Width()) * uint64_t(Rows->Height()) > StreamFrom) {
        Loaded.Bitmap = ReducedPicture(*Rows, PreviewSide, OnProgress);
        Loaded.Notice = Rows->Notice();
        Loaded.StreamedFile = Path;
        Loaded.Width = Rows->Width();
        Loaded.Height = Rows->Height();
    } else {
        Rows.reset();
        TWorkingImageLoad Load(Path, OnProgress, TLoadThread::Caller);
        Loaded.Bitmap = Load.Release();
        Loaded.Notice = Load.Notice();
        Loaded.Width = Loaded.Bitmap->Width();
        Loaded.Height = Loaded.Bitmap->Height();
    }
    // A JPEG stored upright can be cut from its blocks; one to be turned, or that its header
    // does not allow, is only cut decoded.
    if (IsJpegFile(Path)) try {
            const TLosslessPicture Jpeg = ReadLosslessPicture(Path, TLoadOrientation::Apply);
            if (Jpeg.Width == Loaded.Width && Jpeg.Height == Loaded.Height) {
                Loaded.BlockWidth = Jpeg.BlockWidth;
                Loaded.BlockHeight = Jpeg.BlockHeight;
            }
        } catch (const Exception&) {
        }
    return Loaded;
}

QString PictureTitle(const QString& FileName, int Width, int Height) {
    return QString::fromUtf8("%1 — %2 (%3 × %4)")
        .arg(QString::fromUtf8(SApplicationTitle), QFileInfo(FileName).fileName())
        .arg(Width)
        .arg(Height);
}

TRect FitPreview(int W, int H, int PW, int PH) {
    // Nothing to fit, or a panel shrunk to nothing: the control shows nothing.
    if (W <= 0 || H <= 0 || PW <= 0 || PH <= 0) return {};
    const float R = float(H) / float(W);
    const float Q = float(PH) / float(PW);
    int Width;
    int Height;
    if (R >= Q) {
        Height = PH - FitMargin;
        Width = RoundHalfEven(double(Height) / double(R));
    } else {
        Width = PW - FitMargin;
        Height = RoundHalfEven(double(Width) * double(R));
    }
    const int Left = PW / 2 - Width / 2;
    const int Top = PH / 2 - Height / 2;
    return Bounds(Left, Top, Width, Height);
}

QRect FirstGeometry(const QRect& Available) {
    const int Width = std::max(MinimumWidth, std::min(ClientWidth, Available.width() - FrameRoom));
    const int Height = std::max(MinimumHeight, std::min(ClientHeight, Available.height() - FrameRoom));
    const int Left = std::max(Available.left(), std::min(Available.left() + 192, Available.right() + 1 - FrameRoom / 2 - Width));
    const int Top = std::max(Available.top(), std::min(Available.top() + 128, Available.bottom() + 1 - FrameRoom - Height));
    return QRect(Left, Top, Width, Height);
}

QString StartingFolder() {
    const QString Last = QSettings().value(QString::fromLatin1(SLastFolderKey)).toString();
    if (!Last.isEmpty() && QFileInfo(Last).isDir()) return Last;
    const QString Pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!Pictures.isEmpty() && QFileInfo(Pictures).isDir()) return Pictures;
    return QDir::homePath();
}

QString EmptyPictureMessage(const QString& FileName) {
    return QtText(Translate("The picture %1 is empty (zero width or height): it is not loaded."))
        .arg(QFileInfo(FileName).fileName());
}

QString ReplaceQuestion(int Existing, const QString& Folder) {
    return QtText(SReplaceTiles.For(uint64_t(Existing))).arg(Existing).arg(Folder);
}

QString ExportReportText(int Done, int Total, int TileWidth, int TileHeight, const QString& Folder, bool Stopped,
                         int Skipped) {
    const QString LeftOut = Skipped > 0 ? QtText(SSkippedTiles.For(uint64_t(Skipped))).arg(Skipped) : QString();
    if (Stopped)
        return QtText(SExportStopped.For(uint64_t(Total)))
                   .arg(Done)
                   .arg(Total)
                   .arg(TileWidth)
                   .arg(TileHeight)
                   .arg(Folder) +
               LeftOut;
    const int Written = Done - Skipped;
    return QtText(SExportDone.For(uint64_t(Written))).arg(Written).arg(TileWidth).arg(TileHeight).arg(Folder) + LeftOut;
}

TDepart::TDepart(QWidget* Parent) : QWidget(Parent), StreamFromPixels(StreamedFromPixels) {
    setWindowTitle(QString::fromUtf8(SApplicationTitle));
    setWindowIcon(ProgramIcon());
    setFont(SansSerifFont(11));
    setMinimumSize(MinimumWidth, MinimumHeight);
    QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
    setGeometry(FirstGeometry(Screen ? Screen->availableGeometry() : QRect(0, 0, 1920, 1080)));

    Panel1 = new QWidget(this);
    SetBackground(Panel1, TealColour);
    SpeedButton1 = MakeFlatButton(Panel1, 2, 2);
    SpeedButton1->setIcon(CrispIcon(OpenFolderGlyph()));
    // Held down, the open button offers the last pictures opened.
    RecentMenu = new QMenu(SpeedButton1);
    SpeedButton1->setMenu(RecentMenu);
    SpeedButton1->setPopupMode(QToolButton::DelayedPopup);
    connect(RecentMenu, &QMenu::aboutToShow, this, &TDepart::FillRecentMenu);
    SpeedButton2 = MakeFlatButton(Panel1, 36, 2);
    SpeedButton2->setIcon(CrispIcon(FloppyGlyph()));
    Label1 = MakeCaption(Panel1, SColumnsCaption, 80, 8, 89, 17);
    Edit1 = MakeCountEdit(Panel1, 168, 2);
    cols = new TUpDown(Edit1, GridCountRange.Min, GridCountRange.Max, Panel1);
    cols->setGeometry(201, 2, 17, 30);
    Label2 = MakeCaption(Panel1, SRowsCaption, 232, 8, 81, 25);
    Edit2 = MakeCountEdit(Panel1, 312, 2);
    ligs = new TUpDown(Edit2, GridCountRange.Min, GridCountRange.Max, Panel1);
    ligs->setGeometry(345, 2, 17, 30);
    SpeedButton3 = MakeFlatButton(Panel1, 372, 2);
    SpeedButton3->setText(QStringLiteral("?"));
    SpeedButton3->setFont(SansSerifFont(21, true));
    SetTextColour(SpeedButton3, GreenColour);
    SpeedButton4 = MakeFlatButton(Panel1, 406, 2);
    SpeedButton4->setIcon(CrispIcon(GridGlyph()));
    SpeedButton4->setCheckable(true);
    GridBar = new TGridBar(this);
    GridBar->hide();

    P2 = new QWidget(this);
    IM = new TImageView(P2);
    IM->setGeometry(40, 24, 185, 185);
    EmptyHint = new QLabel(QtText(SEmptyHint), P2);
    EmptyHint->setAlignment(Qt::AlignCenter);
    EmptyHint->setWordWrap(true);
    EmptyHint->setFont(SansSerifFont(13));
    EmptyHint->setForegroundRole(QPalette::PlaceholderText);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setStyleSheet(QStringLiteral("QStatusBar { border-top: 1px solid palette(mid); }"));
    ProgressBar1 = new QProgressBar(StatusBar1);
    ProgressBar1->setMaximumWidth(200);
    ProgressBar1->setMaximumHeight(StatusBarHeight - 8);
    StatusBar1->addPermanentWidget(ProgressBar1);
    ProgressBar1->hide();
    StopButton = new QToolButton(StatusBar1);
    StopButton->setText(QtText(Translate("Stop")));
    StopButton->setToolTip(QtText(SStopExportHint));
    StopButton->setAutoRaise(true);
    StopButton->setMaximumHeight(StatusBarHeight - 4);
    StatusBar1->addPermanentWidget(StopButton);
    StopButton->hide();
    // The grid's line gives way to a hint while one shows, and to the report of an export.
    GridInfo = new QLabel(StatusBar1);
    StatusBar1->addWidget(GridInfo, 1);
    GridInfo->hide();
    ExportReport = new QLabel(StatusBar1);
    ExportReport->setTextFormat(Qt::RichText);
    ExportReport->setToolTip(QtText(Translate("Opens the tiles' folder")));
    StatusBar1->addWidget(ExportReport, 1);
    ExportReport->hide();
    connect(ExportReport, &QLabel::linkActivated, this,
            [](const QString& Link) { QDesktopServices::openUrl(QUrl(Link)); });
    connect(StopButton, &QToolButton::clicked, this, &TDepart::StopExport);
    // Escape reaches the export whichever of the program's windows the desktop left active once
    // the options dialog closed; it is armed only while an export runs.
    FEscape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    FEscape->setContext(Qt::ApplicationShortcut);
    FEscape->setEnabled(false);
    connect(FEscape, &QShortcut::activated, this, &TDepart::StopExport);
    setAcceptDrops(true);
    OD = new TOpenPictureDialog(this);

    // The hints of the buttons name their keys.
    const auto WithKeys = [](TText Hint, const QKeySequence& Keys) {
        return QtText(SHintWithKeys).arg(QtText(Hint), Keys.toString(QKeySequence::NativeText));
    };
    WatchForHint(SpeedButton1, WithKeys(SLoadHint, QKeySequence(Qt::CTRL | Qt::Key_O)));
    WatchForHint(SpeedButton2, WithKeys(SSaveHint, QKeySequence(Qt::CTRL | Qt::Key_S)));
    WatchForHint(Edit1, QtText(SColumnsHint));
    WatchForHint(cols, QtText(SColumnsHint));
    WatchForHint(Edit2, QtText(SRowsHint));
    WatchForHint(ligs, QtText(SRowsHint));
    WatchForHint(SpeedButton3, WithKeys(SAboutHint, QKeySequence(Qt::Key_F1)));
    WatchForHint(SpeedButton4, WithKeys(SGridBarHint, QKeySequence(Qt::CTRL | Qt::Key_G)));
    AddShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), SpeedButton1);
    AddShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), SpeedButton2);
    AddShortcut(QKeySequence(Qt::Key_F1), SpeedButton3);
    AddShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), SpeedButton4);
    auto* Quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(Quit, &QShortcut::activated, this, &QWidget::close);
    // The save button waits for a picture.
    SpeedButton2->setEnabled(false);
    for (QWidget* Blank : {static_cast<QWidget*>(StatusBar1), Panel1, static_cast<QWidget*>(Label1),
                           static_cast<QWidget*>(Label2), P2, static_cast<QWidget*>(IM)})
        WatchForHint(Blank, QString());

    auto Handler = [this](void (TDepart::*Method)()) { return [this, Method] { Guarded(this, [&] { (this->*Method)(); }); }; };
    connect(SpeedButton1, &QToolButton::clicked, this, Handler(&TDepart::SpeedButton1Click));
    connect(SpeedButton2, &QToolButton::clicked, this, Handler(&TDepart::SpeedButton2Click));
    connect(SpeedButton3, &QToolButton::clicked, this, Handler(&TDepart::SpeedButton3Click));
    connect(cols, &TUpDown::Click, this, Handler(&TDepart::colsClick));
    connect(ligs, &TUpDown::Click, this, Handler(&TDepart::colsClick));
    // A typed count shows once typing ends (Return, Tab, leaving the box).
    connect(cols, &TUpDown::Typed, this, Handler(&TDepart::colsClick));
    connect(ligs, &TUpDown::Typed, this, Handler(&TDepart::colsClick));
    connect(SpeedButton4, &QToolButton::toggled, this, [this](bool Shown) { Guarded(this, [&] { GridBarToggle(Shown); }); });
    connect(GridBar, &TGridBar::Changed, this, Handler(&TDepart::GridBarChange));
    connect(cols, &TUpDown::Refused, this, [this](int Count) { ShowRefusedCount(cols, Count); });
    connect(ligs, &TUpDown::Refused, this, [this](int Count) { ShowRefusedCount(ligs, Count); });

    LayoutPanels();
    FormCreate();
    // Created after the main window, hidden until the first export.
    partage = new Tpartage(this);
}

TDepart::~TDepart() {
    FStopRequested = true;
    if (FExport.joinable()) FExport.join();
    // The controls outlive this object's own part: a box losing the focus as it goes ends its
    // typing, whose signal must not reach a window already half gone.
    for (QObject* Child : findChildren<QObject*>()) Child->disconnect(this);
}

void TDepart::FormCreate() {
    QString Folder = QCoreApplication::applicationDirPath();
    if (Folder.isEmpty()) Folder = QFileInfo(QStringLiteral(".")).absoluteFilePath();
    ProgramFolder = LocalPath(WithTrailingSlash(Folder));
    // A folder that cannot be entered is reported, and the window opens all the same.
    std::error_code Error;
    std::filesystem::current_path(ProgramFolder, Error);
    if (Error) ShowMessage(this, QtText(Translate("I/O error %1")).arg(Error.value()));
    OD->SetInitialDir(StartingFolder());
    WorkingBitmap = std::make_unique<TBitmap>();
}

void TDepart::WatchForHint(QWidget* Control, const QString& Hint) {
    FHints.insert(Control, Hint);
    Control->setToolTip(Hint);
    Control->setMouseTracking(true);
    Control->installEventFilter(this);
}

// A key goes through the button's own click, so it runs the very handler the button runs.
void TDepart::AddShortcut(const QKeySequence& Keys, QToolButton* Button) {
    auto* Shortcut = new QShortcut(Keys, this);
    Shortcut->setContext(Qt::WindowShortcut);
    connect(Shortcut, &QShortcut::activated, Button, &QToolButton::click);
}

bool TDepart::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::MouseMove || Event->type() == QEvent::Enter) {
        const auto Hint = FHints.constFind(Watched);
        // A move that a control ignored travels on to its parent: the control keeps the say.
        bool FromChild = false;
        if (Event->type() == QEvent::MouseMove) {
            const QPoint At = static_cast<QMouseEvent*>(Event)->position().toPoint();
            FromChild = FHints.contains(static_cast<QWidget*>(Watched)->childAt(At));
        }
        if (Hint != FHints.constEnd() && !FromChild && StatusBar1->currentMessage() != *Hint) {
            if (Hint->isEmpty()) StatusBar1->clearMessage();
            else StatusBar1->showMessage(*Hint);
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TDepart::LayoutPanels() {
    const int Width = width();
    const int Height = height();
    // The grid bar, when open, sits under the tool bar and the preview gives it its room.
    const int Bar = GridBar->isHidden() ? 0 : GridBar->sizeHint().height();
    Panel1->setGeometry(0, 0, Width, ToolBarHeight);
    GridBar->setGeometry(0, ToolBarHeight, Width, Bar);
    StatusBar1->setGeometry(0, std::max(ToolBarHeight + Bar, Height - StatusBarHeight), Width, StatusBarHeight);
    P2->setGeometry(0, ToolBarHeight + Bar, Width, std::max(0, Height - ToolBarHeight - Bar - StatusBarHeight));
    EmptyHint->setGeometry(P2->rect().adjusted(20, 20, -20, -20));
}

void TDepart::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    LayoutPanels();
    Guarded(this, [this] { FormResize(); });
}

void TDepart::SpeedButton1Click() {
    if (const auto FileName = OD->Execute()) OpenPicture(*FileName);
}

void TDepart::OpenPicture(const QString& FileName) {
    // The export reads the working image until it ends; a load under way ends first.
    if (Exporting() || FLoading) return;
    Guarded(this, [&] {
        const QFileInfo Chosen(FileName);
        OD->SetFileName(Chosen.absoluteFilePath());
        // The folder changes before the read, so a failed read still names the new folder.
        OutputFolder = LocalPath(WithTrailingSlash(Chosen.absolutePath()));
        TLoadedPicture Loaded;
        try {
            Loaded = LoadPicture(LocalPath(Chosen.absoluteFilePath()));
        } catch (const EEmptyPicture&) {
            ShowMessage(this, EmptyPictureMessage(FileName));
            return;
        }
        if (!Loaded.Bitmap) {
            StatusBar1->showMessage(QtText(Translate("Loading stopped: %1 is not open")).arg(Chosen.fileName()));
            return;
        }
        WorkingBitmap = std::move(Loaded.Bitmap);
        StreamedFile = Loaded.StreamedFile;
        PictureWidth = Loaded.Width;
        PictureHeight = Loaded.Height;
        PictureLoaded = true;
        FPictureFile = LocalPath(Chosen.absoluteFilePath());
        FBlockWidth = Loaded.BlockWidth;
        FBlockHeight = Loaded.BlockHeight;
        GridBar->SetJpegPicture(FBlockWidth > 0);
        EmptyHint->hide();
        SpeedButton2->setEnabled(true);
        // A grid finer than the picture would leave tiles without pixels: the counters stop short.
        cols->SetMaximum(std::min(GridCountRange.Max, PictureWidth));
        ligs->SetMaximum(std::min(GridCountRange.Max, PictureHeight));
        Fitted = QImage();
        FitPicture();
        setWindowTitle(PictureTitle(FileName, PictureWidth, PictureHeight));
        // Notes about the last drop or export concern another picture.
        ShowStatusLine(false);
        // Read in spite of damage, or only in part: said once the picture shows.
        if (!Loaded.Notice.empty())
            ShowMessage(this, QtText(SPictureNotice).arg(Chosen.fileName(), QString::fromStdString(Loaded.Notice)));
        QSettings Settings;
        Settings.setValue(QString::fromLatin1(SLastFolderKey), Chosen.absolutePath());
        QStringList Recent = Settings.value(QString::fromLatin1(SRecentKey)).toStringList();
        Recent.removeAll(Chosen.absoluteFilePath());
        Recent.prepend(Chosen.absoluteFilePath());
        Settings.setValue(QString::fromLatin1(SRecentKey), Recent.mid(0, RecentCount));
    });
}

TDepart::TLoadedPicture TDepart::LoadPicture(const std::string& Path) {
    FStopRequested = false;
    FProgressQueued = false;
    FLoading = true;
    SpeedButton1->setEnabled(false);
    SpeedButton2->setEnabled(false);
    FEscape->setEnabled(true);
    StopButton->setToolTip(QtText(SStopLoadHint));
    StopButton->show();
    ShowProgress(0, 100, QtText(Translate("%p%")));
    TAtExit Done{[this] {
        FLoading = false;
        SpeedButton1->setEnabled(true);
        SpeedButton2->setEnabled(PictureLoaded);
        FEscape->setEnabled(false);
        StopButton->hide();
        HideProgress();
    }};
    // Read on a thread of its own while the window goes on drawing and answering; the picture
    // shown stays until the new one is whole.
    TLoadedPicture Loaded;
    std::exception_ptr Error;
    std::atomic<bool> Ended{false};
    QEventLoop Wait;
    std::thread Loader([&, StreamFrom = StreamFromPixels] {
        try {
            Loaded = ReadPicture(Path, StreamFrom, [this](int Percent) {
                if (FStopRequested) throw EWorkStopped();
                PostProgress(Percent, 100, QtText(Translate("%p%")));
            });
        } catch (const EWorkStopped&) {
        } catch (...) {
            Error = std::current_exception();
        }
        Ended = true;
        QMetaObject::invokeMethod(&Wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    Wait.exec();
    // The program quitting ends every loop: the load is stopped rather than waited for.
    if (!Ended) FStopRequested = true;
    Loader.join();
    if (Error) std::rethrow_exception(Error);
    return Loaded;
}

QStringList RecentPictures() {
    QStringList Recent;
    for (const QString& Path : QSettings().value(QString::fromLatin1(SRecentKey)).toStringList())
        if (QFileInfo(Path).isFile()) Recent << Path;
    return Recent;
}

void TDepart::FillRecentMenu() {
    RecentMenu->clear();
    const QStringList Recent = RecentPictures();
    for (const QString& Path : Recent) {
        QAction* Item = RecentMenu->addAction(QFileInfo(Path).fileName());
        Item->setToolTip(QDir::toNativeSeparators(Path));
        connect(Item, &QAction::triggered, this, [this, Path] { OpenPicture(Path); });
    }
    if (Recent.isEmpty()) RecentMenu->addAction(QtText(SNoRecentPictures))->setEnabled(false);
}

void TDepart::RestoreSettings() {
    const QSettings Settings;
    for (auto [Counter, Key] : {std::pair{cols, SColumnsKey}, {ligs, SRowsKey}}) {
        bool Number = false;
        const int Count = Settings.value(QString::fromLatin1(Key)).toInt(&Number);
        if (Number) Counter->SetPosition(Count);
    }
    partage->RestoreChoices(Settings);
    GridBar->RestoreChoices(Settings);
    SpeedButton4->setChecked(Settings.value(QString::fromLatin1(SGridBarKey)).toBool());
}

void TDepart::SaveSettings() const {
    QSettings Settings;
    Settings.setValue(QString::fromLatin1(SColumnsKey), cols->Position());
    Settings.setValue(QString::fromLatin1(SRowsKey), ligs->Position());
    partage->SaveChoices(Settings);
    GridBar->SaveChoices(Settings);
    Settings.setValue(QString::fromLatin1(SGridBarKey), SpeedButton4->isChecked());
}

void TDepart::FitPicture() {
    const TRect R = FitPreview(PictureWidth, PictureHeight, P2->width(), P2->height());
    // A panel narrower than the margin leaves nothing to show.
    const int Width = std::max(0, R.Width());
    const int Height = std::max(0, R.Height());
    IM->setGeometry(R.Left, R.Top, Width, Height);
    // Fitted to the screen's own pixels, so that a scaled screen shows the picture and its lines
    // sharp rather than enlarged.
    const qreal Ratio = IM->devicePixelRatioF();
    const QSize Device(qRound(Width * Ratio), qRound(Height * Ratio));
    if (Fitted.size() != Device || Fitted.isNull()) {
        Fitted = FitImage(*WorkingBitmap, Device.width(), Device.height());
        Fitted.setDevicePixelRatio(Ratio);
    }
    DrawGrid();
}

void TDepart::DrawGrid() {
    FShownColumns = cols->Position();
    FShownRows = ligs->Position();
    // The lines shown are those of the plan the export lays; a grid the plan refuses has none,
    // and the status bar says why.
    if (GridBar->PosterChosen()) {
        DrawPoster();
        return;
    }
    TTileGrid Grid;
    QString Refusal;
    try {
        Grid = PlanGrid(GridOptions()).Grid;
    } catch (const ERefusal& E) {
        Refusal = QString::fromStdString(E.Message());
    }
    IM->SetPicture(DrawGridLines(Fitted, Grid));
    GridInfo->setText(Grid.Count() == 0 ? Refusal
                                        : QtText(SGridInfo.For(uint64_t(Grid.Count())))
                                                  .arg(Grid.Count())
                                                  .arg(Grid.TileWidth)
                                                  .arg(Grid.TileHeight) +
                                              QString::fromStdString(LeftOutSuffix(Grid)));
}

void TDepart::DrawPoster() {
    try {
        const TPosterPlan Plan = PlanPoster(GridBar->PosterPart->Options(), PictureWidth, PictureHeight, 0);
        IM->SetPicture(DrawPosterSheets(Fitted, Plan));
        GridInfo->setText(QtText(SPosterInfo.For(uint64_t(Plan.Count())))
                              .arg(Plan.Count())
                              .arg(QString::fromStdString(Plan.Paper.Name), QString::fromStdString(OrientationWords(Plan)))
                              .arg(Plan.Columns)
                              .arg(Plan.Rows)
                              .arg(QString::fromStdString(Millimetres(Plan.PosterWidth / 10)),
                                   QString::fromStdString(Millimetres(Plan.PosterHeight / 10)))
                              .arg(std::lround(Plan.Dpi)));
    } catch (const ERefusal& E) {
        IM->SetPicture(Fitted);
        GridInfo->setText(QString::fromStdString(E.Message()));
    }
}

TExportOptions TDepart::GridOptions() const {
    TExportOptions Options;
    Options.Columns = cols->Position();
    Options.Rows = ligs->Position();
    GridBar->ReadChoices(Options);
    return Options;
}

TTilePlan TDepart::PlanGrid(const TExportOptions& Options) const {
    if (GridBar->LosslessChosen()) return PlanTiles(Options, PictureWidth, PictureHeight, {}, FBlockWidth, FBlockHeight);
    return PlanTiles(Options, PictureWidth, PictureHeight);
}

void TDepart::GridBarToggle(bool Shown) {
    GridBar->setVisible(Shown);
    LayoutPanels();
    FormResize();
}

void TDepart::GridBarChange() {
    // By size, the counts are the plan's, not the counters'; a poster has none.
    const bool ByCount = !GridBar->BySize->isChecked() && !GridBar->PosterChosen();
    for (QWidget* Counter : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(cols), static_cast<QWidget*>(Edit2),
                             static_cast<QWidget*>(ligs)})
        Counter->setEnabled(ByCount && !Exporting());
    // The poster's choices open a part of the bar, and close it.
    if (!GridBar->isHidden() && GridBar->height() != GridBar->sizeHint().height()) {
        LayoutPanels();
        FormResize();
    }
    colsClick();
}

void TDepart::ShowRefusedCount(const TUpDown* Counter, int Count) {
    if (!PictureLoaded || Count <= Counter->Maximum()) return;
    const bool Columns = Counter == cols;
    const int Side = Columns ? PictureWidth : PictureHeight;
    const QString Reason = Side > GridCountRange.Max
                               ? QtText(Columns ? SColumnsLimit : SRowsLimit).arg(GridCountRange.Max)
                               : QtText((Columns ? SPictureNarrow : SPictureLow).For(uint64_t(Side))).arg(Side);
    StatusBar1->showMessage(Reason);
}

void TDepart::FormResize() {
    if (!PictureLoaded) return;
    FitPicture();
}

void TDepart::colsClick() {
    if (!PictureLoaded) return;
    DrawGrid();
    // The last export's report gives way to the grid now chosen.
    if (FReportShown) ShowStatusLine(false);
}

void TDepart::ShowStatusLine(bool Report) {
    FReportShown = Report;
    // Shown under a hint, a line would cover it: the hint goes, to come back at the next move.
    StatusBar1->clearMessage();
    ExportReport->setVisible(Report);
    GridInfo->setVisible(!Report && PictureLoaded);
}

void TDepart::CommitTypedCounts() {
    if (PictureLoaded && (cols->Position() != FShownColumns || ligs->Position() != FShownRows)) DrawGrid();
}

void TDepart::SpeedButton3Click() {
    Messenger().ShowAbout(this, QtText(SAbout).arg(QStringLiteral(QUADRILLETTE_VERSION)));
}

void TDepart::SpeedButton2Click() {
    // The grid cut is the grid shown, typed counts included.
    CommitTypedCounts();
    if (GridBar->PosterChosen() && PictureLoaded) {
        SavePoster();
        return;
    }
    TExportOptions Options = GridOptions();
    const bool Lossless = GridBar->LosslessChosen();
    TTilePlan Plan;
    try {
        if (!Options.BySize()) CheckGrid(Options.Columns, Options.Rows, PictureLoaded);
        Plan = PlanGrid(Options);
        partage->LaunchRequested = false;
        partage->SetLossless(Lossless);
        partage->ShowModal();
        partage->ReadChoices(Options);
        // The empty custom prefix is answered whether the dialog was launched or cancelled.
        CheckPrefix(Options);
        if (!partage->LaunchRequested) return;
        Options.PictureFileName = LocalPath(OD->FileName());
        SetOutputFolder(Options);
        Plan = PlanGrid(Options);
    } catch (const ERefusal& Refusal) {
        ShowMessage(this, QString::fromStdString(Refusal.Message()));
        return;
    }
    if (!ReplaceExistingTiles(Plan)) return;
    SaveSettings();
    StartExport(Plan);
}

// Asks once before tiles already on disk are replaced; answers whether the export goes on.
bool TDepart::ReplaceExistingTiles(const TTilePlan& Plan) {
    int Existing = 0;
    for (int I = 0; I < Plan.Count(); ++I) {
        struct stat Info;
        if (::lstat(Plan.Path(I).c_str(), &Info) == 0) ++Existing;
    }
    if (Existing == 0) return true;
    const QString Folder =
        QDir::toNativeSeparators(QFileInfo(QFile::decodeName(Plan.Options.OutputFolder.c_str())).absolutePath());
    return Messenger().Ask(this, ReplaceQuestion(Existing, Folder));
}

void TDepart::StartExport(const TTilePlan& Plan) {
    const int Total = Plan.Count();
    const int TileWidth = Plan.Grid.TileWidth;
    const int TileHeight = Plan.Grid.TileHeight;
    const QString Folder = QFileInfo(QFile::decodeName(Plan.Options.OutputFolder.c_str())).absolutePath();
    FStopRequested = false;
    FProgressQueued = false;
    SetBusy(true);
    ShowProgress(0, Total, QStringLiteral("%v / %m"));
    // The thread reads the working image, which no load replaces while it runs (SetBusy), and
    // reports to the window through queued calls, dropped if the window is gone.
    const bool Manifest = partage->Manifest->isChecked();
    const std::string Lossless = GridBar->LosslessChosen() ? FPictureFile : std::string();
    FExport = std::thread([this, Plan, Total, TileWidth, TileHeight, Folder, Manifest, Lossless] {
        int Written = 0, Skipped = 0;
        std::vector<bool> SkippedTiles(Manifest ? size_t(Total) : 0);
        bool Stopped = false;
        std::exception_ptr Error;
        try {
            const TTileProgressEvent OnTile = [&](const TTileProgress& Tile) {
                Written = Tile.Done;
                Skipped += Tile.Skipped;
                if (!SkippedTiles.empty()) SkippedTiles[size_t(Tile.Done - 1)] = Tile.Skipped;
                PostProgress(Tile.Done, Total, QStringLiteral("%v / %m"));
                if (FStopRequested && Tile.Done < Tile.Total) throw EWorkStopped();
            };
            if (!Lossless.empty()) {
                // Cut from the file's blocks, which the working image does not keep.
                const TLosslessPicture Compressed = ReadLosslessPicture(Lossless, TLoadOrientation::Apply);
                ExportLosslessTiles(Compressed, Plan,
                                    Plan.Options.SkipUniform ? LosslessUniformTiles(Compressed, Plan.Grid) : std::vector<bool>(),
                                    OnTile);
            } else if (StreamedFile.empty()) {
                TReadyRows Working(*WorkingBitmap);
                ExportTiles(Working, Plan, OnTile);
            } else {
                // Read again from the top: only bands of rows and the tiles being written are held.
                TCutPicture Picture(StreamedFile, TLoadOrientation::Apply);
                Picture.Export(Plan, OnTile, 0);
            }
            if (Manifest) WriteManifest(Plan, SkippedTiles);
        } catch (const EWorkStopped&) {
            Stopped = true;
        } catch (...) {
            Error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [=, this] {
                FinishExport(ExportReportText(Written, Total, TileWidth, TileHeight, QDir::toNativeSeparators(Folder), Stopped, Skipped),
                             Folder, Error, Written == 0);
            },
            Qt::QueuedConnection);
    });
}

void TDepart::FinishExport(const QString& Text, const QString& Folder, std::exception_ptr Error, bool OfferFolder) {
    if (FExport.joinable()) FExport.join();
    SetBusy(false);
    HideProgress();
    if (Error) {
        // Failures keep the messages they have on the command line. A folder chosen in the dialog
        // that could not take the tiles is offered again, to be mended or changed.
        Guarded(this, [&] { std::rethrow_exception(Error); });
        if (OfferFolder && !partage->Folder->text().trimmed().isEmpty() && IsCreateError(Error))
            QTimer::singleShot(0, this, [this] {
                partage->ShowMore(true);
                partage->Folder->setFocus();
                partage->Folder->selectAll();
                Guarded(this, [this] { SpeedButton2Click(); });
            });
        return;
    }
    ExportReport->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(QUrl::fromLocalFile(Folder).toString(QUrl::FullyEncoded).toHtmlEscaped(), Text.toHtmlEscaped()));
    ShowStatusLine(true);
}

void TDepart::SetOutputFolder(TExportOptions& Options) const {
    // A folder chosen in the dialog is made when missing; by default the files go beside the picture.
    const QString Chosen = partage->Folder->text().trimmed();
    Options.OutputFolder = Chosen.isEmpty() ? OutputFolder : LocalPath(WithTrailingSlash(QFileInfo(Chosen).absoluteFilePath()));
    Options.CreateFolder = !Chosen.isEmpty();
}

void TDepart::SavePoster() {
    TPosterJob Job;
    Job.Picture = FPictureFile;
    Job.Poster = GridBar->PosterPart->Options();
    Job.Export.PictureFileName = FPictureFile;
    // The poster goes where the tiles would.
    SetOutputFolder(Job.Export);
    Job.Spared = {FPictureFile};
    Job.Creator = "quadrillette";
    try {
        PlanPoster(Job.Poster, PictureWidth, PictureHeight, 0);
    } catch (const ERefusal& Refusal) {
        ShowMessage(this, QString::fromStdString(Refusal.Message()));
        return;
    }
    const QString Path = QFile::decodeName(PosterPath(Job.Export).c_str());
    struct stat Info;
    if (::lstat(QFile::encodeName(Path).constData(), &Info) == 0 &&
        !Messenger().Ask(this, QtText(SReplacePoster).arg(QDir::toNativeSeparators(Path))))
        return;
    SaveSettings();
    const QString Folder = QFileInfo(Path).absolutePath();
    FStopRequested = false;
    FProgressQueued = false;
    SetBusy(true);
    ShowProgress(0, 1, QStringLiteral("%v / %m"));
    FExport = std::thread([this, Job = std::move(Job), Path, Folder] {
        QString Text;
        std::exception_ptr Error;
        try {
            TPosterFile Poster(Job);
            Poster.Write([this](int Done, int Total) {
                if (FStopRequested) throw EWorkStopped();
                PostProgress(Done, Total, QStringLiteral("%v / %m"));
            });
            Text = QString::fromStdString(
                PosterSummary(Poster.Plan(), QDir::toNativeSeparators(Path).toStdString(), true, Job.Poster.Map));
        } catch (const EWorkStopped&) {
            Text = QtText(SPosterStopped).arg(QDir::toNativeSeparators(Path));
        } catch (...) {
            Error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this, [=, this] { FinishExport(Text, Folder, Error, false); }, Qt::QueuedConnection);
    });
}

void TDepart::StopExport() {
    if (Exporting() || FLoading) FStopRequested = true;
}

void TDepart::SetBusy(bool Busy) {
    for (QWidget* Control : {static_cast<QWidget*>(SpeedButton1), static_cast<QWidget*>(SpeedButton2),
                             static_cast<QWidget*>(Edit1), static_cast<QWidget*>(cols), static_cast<QWidget*>(Edit2),
                             static_cast<QWidget*>(ligs), static_cast<QWidget*>(SpeedButton3),
                             static_cast<QWidget*>(SpeedButton4), static_cast<QWidget*>(GridBar)})
        Control->setEnabled(!Busy);
    if (!Busy) GridBarChange();
    StopButton->setVisible(Busy);
    StopButton->setToolTip(QtText(SStopExportHint));
    FEscape->setEnabled(Busy);
    if (Busy) ShowStatusLine(false);
}

void TDepart::closeEvent(QCloseEvent* Event) {
    SaveSettings();
    // The tile being written is finished; the ones after it are not begun.
    StopExport();
    if (FExport.joinable()) FExport.join();
    QWidget::closeEvent(Event);
}

void TDepart::ShowProgress(int Done, int Total, const QString& Format) {
    ProgressBar1->setFormat(Format);
    if (ProgressBar1->isHidden()) {
        ProgressBar1->show();
        StatusBar1->layout()->activate();
    }
    if (ProgressBar1->maximum() != Total) ProgressBar1->setRange(0, Total);
    ProgressBar1->setValue(Done);
}

void TDepart::PostProgress(int Done, int Total, const QString& Format) {
    // One update waits in the queue at most: small steps would flood the event loop and keep the
    // keys (Escape) and paints behind them.
    FProgressDone = Done;
    if (!FProgressQueued.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this, Total, Format] {
                FProgressQueued = false;
                ShowProgress(FProgressDone, Total, Format);
            },
            Qt::QueuedConnection);
}

void TDepart::HideProgress() {
    ProgressBar1->hide();
    ProgressBar1->reset();
}

void TDepart::dragEnterEvent(QDragEnterEvent* Event) {
    if (!LocalFiles(Event->mimeData()).isEmpty()) Event->acceptProposedAction();
}

void TDepart::dropEvent(QDropEvent* Event) {
    if (Exporting()) return;
    const QStringList Paths = LocalFiles(Event->mimeData());
    if (Paths.isEmpty()) return;
    Event->acceptProposedAction();
    const QString Picture = FirstDroppedPicture(Paths);
    if (Picture.isEmpty()) {
        StatusBar1->showMessage(QtText(Translate("No picture among the dropped files")));
        return;
    }
    const bool OnlyOne = Paths.size() == 1 && QFileInfo(Paths.first()).isFile();
    OpenPicture(Picture);
    if (!OnlyOne)
        StatusBar1->showMessage(
            QtText(Translate("Several files dropped: only the picture %1 is loaded")).arg(QFileInfo(Picture).fileName()));
}

}  // namespace q

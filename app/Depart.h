// The main window: the teal tool bar with the load and save buttons and the two counters, the
// client panel with the fitted preview, and the status bar that explains the tool bar.
// It owns the working image that tiles are cut from, the fitted preview the grid is drawn over,
// and the export that runs beside the event loop.
#pragma once

#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Bitmap.h"
#include "platform/Types.h"

class QCloseEvent;
class QLabel;
class QMenu;
class QLineEdit;
class QProgressBar;
class QShortcut;
class QStatusBar;
class QDragEnterEvent;
class QDropEvent;
class QKeySequence;
class QToolButton;

namespace q {

class TGridBar;
class TImageView;
class TOpenPictureDialog;
class TUpDown;
class Tpartage;
struct TExportOptions;
struct TTilePlan;

// Size and place of the image control that fits a W x H picture into a PW x PH panel with a
// margin of 2 pixels on its limiting side (ratios rounded to 32-bit floats, halves to even).
TRect FitPreview(int W, int H, int PW, int PH);

// Where the window first opens on a screen whose free area is Available: 688 x 450 at 192, 128
// from its corner, moved and shrunk (not below the window's minimum) to lie whole on it.
QRect FirstGeometry(const QRect& Available);

// The message shown for a picture that has no pixels (a width or a height of 0).
QString EmptyPictureMessage(const QString& FileName);

// The question asked before Existing tiles already in Folder are replaced.
QString ReplaceQuestion(int Existing, const QString& Folder);

// The completion notice of an export, whole or stopped after Done of Total tiles, of which
// Skipped were of one colour and got no file.
QString ExportReportText(int Done, int Total, int TileWidth, int TileHeight, const QString& Folder, bool Stopped,
                         int Skipped = 0);

// The window's title once a picture is loaded: "Quadrillette — vue.jpg (300 × 200)".
QString PictureTitle(const QString& FileName, int Width, int Height);

// The pictures last opened that are still there, the latest first.
QStringList RecentPictures();

// The folder the open dialog starts in: the last one a picture was opened from, else the
// user's pictures folder, else the home folder.
QString StartingFolder();

class TDepart : public QWidget {
    Q_OBJECT
public:
    explicit TDepart(QWidget* Parent = nullptr);
    ~TDepart() override;

    // Loading steps after the open dialog: the folder, the read, the working image, the preview.
    // Pictures named on the command line come in here too.
    void OpenPicture(const QString& FileName);
    void FitPicture();
    void DrawGrid();
    // Whether an export is running; the picture, the grid and the buttons wait for its end.
    bool Exporting() const { return FExport.joinable(); }
    // Whether a picture is being read; the window goes on meanwhile, but for the open and save
    // buttons.
    bool Loading() const { return FLoading; }
    // Asks a running export to stop after the tile being written, or a load to stop.
    void StopExport();

    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void colsClick();
    void FormResize();
    // The grid and the options dialog's choices as the last run left them; the program restores
    // them at start, and they are kept at each export and when the window closes.
    void RestoreSettings();
    void SaveSettings() const;

    // State shared with the export: the working image, or for a picture too large to be held
    // (StreamedFile set) a reduced copy for the preview, the file being read again to cut it.
    std::unique_ptr<TBitmap> WorkingBitmap;
    std::string StreamedFile;
    // Pictures of more pixels than this are read row by row (a setting for the tests).
    uint64_t StreamFromPixels;
    int PictureWidth = 0;
    int PictureHeight = 0;
    // The working image at the image control's size, without lines; the control shows a copy
    // with the grid drawn over it.
    QImage Fitted;
    std::string OutputFolder;
    std::string ProgramFolder;
    bool PictureLoaded = false;

    QWidget* Panel1;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    QLabel* Label1;
    QLineEdit* Edit1;
    TUpDown* cols;
    QLabel* Label2;
    QLineEdit* Edit2;
    TUpDown* ligs;
    QToolButton* SpeedButton3;
    // Opens and closes the grid bar.
    QToolButton* SpeedButton4;
    TGridBar* GridBar;
    QWidget* P2;
    TImageView* IM;
    QStatusBar* StatusBar1;
    // How far a load or an export has gone; shown in the status bar only while one runs.
    QProgressBar* ProgressBar1;
    // Stops a running export; shown beside the bar while one runs.
    QToolButton* StopButton;
    // What the last export did, a link that opens the tiles' folder.
    QLabel* ExportReport;
    // The grid the counters lay over the picture: the tiles, their size, the pixels left out.
    QLabel* GridInfo;
    // How to begin, in the empty window.
    QLabel* EmptyHint;
    TOpenPictureDialog* OD;
    // The open button's list of the last pictures opened.
    QMenu* RecentMenu;
    Tpartage* partage;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    // A picture read: the working image, or for one read row by row a reduced copy and the file
    // to read again; no bitmap when the load was stopped.
    struct TLoadedPicture {
        std::unique_ptr<TBitmap> Bitmap;
        std::string StreamedFile;
        int Width = 0;
        int Height = 0;
        // What was found wrong while reading it, in the user's words; empty when nothing was.
        std::string Notice;
        // For a JPEG picture its blocks can be cut from, their size; 0 otherwise.
        int BlockWidth = 0;
        int BlockHeight = 0;
    };
    static TLoadedPicture ReadPicture(const std::string& Path, uint64_t StreamFrom,
                                      const std::function<void(int)>& OnProgress);
    // Reads Path on a thread while the window's events go on; raises the picture's error.
    TLoadedPicture LoadPicture(const std::string& Path);
    void FormCreate();
    void FillRecentMenu();
    void LayoutPanels();
    // Reads typed counts and redraws the grid when they differ from the one shown.
    void CommitTypedCounts();
    // The grid the tool bar and the grid bar ask for, as the preview shows it and the export cuts it.
    TExportOptions GridOptions() const;
    TTilePlan PlanGrid(const TExportOptions& Options) const;
    void GridBarToggle(bool Shown);
    void GridBarChange();
    bool ReplaceExistingTiles(const TTilePlan& Plan);
    void StartExport(const TTilePlan& Plan);
    // Shows what an export did (Text, a link to Folder), or its error; OfferFolder: a folder
    // chosen in the options dialog that could not be made is offered there again.
    void FinishExport(const QString& Text, const QString& Folder, std::exception_ptr Error, bool OfferFolder);
    // Sets where the files of an export go: the options dialog's folder, else beside the picture.
    void SetOutputFolder(TExportOptions& Options) const;
    // Writes the poster the grid bar describes, as a PDF where the tiles would go.
    void SavePoster();
    // The poster's sheets over the preview, and its line in the status bar.
    void DrawPoster();
    void SetBusy(bool Busy);
    // Shows in the status bar the last export's report, or the grid's line.
    void ShowStatusLine(bool Report);
    // Says why a counter did not take Count.
    void ShowRefusedCount(const TUpDown* Counter, int Count);
    void WatchForHint(QWidget* Control, const QString& Hint);
    void AddShortcut(const QKeySequence& Keys, QToolButton* Button);
    // Places the bar and sets it; it is painted with the next frame.
    void ShowProgress(int Done, int Total, const QString& Format);
    void HideProgress();
    // Called from a working thread: the bar shows Done of Total with the next frame.
    void PostProgress(int Done, int Total, const QString& Format);

    QHash<QObject*, QString> FHints;
    int FShownColumns = 1;
    int FShownRows = 1;
    // The picture shown, as opened.
    std::string FPictureFile;
    // The blocks of the JPEG picture loaded, which its lossless cut keeps to; 0 for another picture.
    int FBlockWidth = 0;
    int FBlockHeight = 0;
    bool FReportShown = false;
    bool FLoading = false;
    QShortcut* FEscape;
    std::thread FExport;
    std::atomic<bool> FStopRequested{false};
    std::atomic<int> FProgressDone{0};
    std::atomic<bool> FProgressQueued{false};
};

}  // namespace q

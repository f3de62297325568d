// The main window: the teal tool bar with the load and save buttons and the two counters, the
// client panel with the fitted preview, and the status bar that explains the tool bar.
// It owns the working image that tiles are cut from and the preview drawn over with the grid.
#pragma once

#include <QHash>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Types.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QStatusBar;
class QDragEnterEvent;
class QDropEvent;
class QKeySequence;
class QToolButton;

namespace q {

class TImageView;
class TOpenPictureDialog;
class TUpDown;
class Tpartage;

// Size and place of the image control that fits a W x H picture into a PW x PH panel with a
// margin of 2 pixels on its limiting side (ratios rounded to 32-bit floats, halves to even).
TRect FitPreview(int W, int H, int PW, int PH);

// The message shown for a picture that has no pixels (a width or a height of 0).
QString EmptyPictureMessage(const QString& FileName);

// The window's title once a picture is loaded: "Quadrillette — vue.jpg (300 × 200)".
QString PictureTitle(const QString& FileName, int Width, int Height);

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

    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void colsClick();
    void FormResize();

    // State shared with the export.
    std::unique_ptr<TBitmap> WorkingBitmap;
    TBitmap Preview;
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
    QWidget* P2;
    TImageView* IM;
    QStatusBar* StatusBar1;
    // How far a load or an export has gone; shown in the status bar only while one runs.
    QProgressBar* ProgressBar1;
    TOpenPictureDialog* OD;
    Tpartage* partage;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    void FormCreate();
    void LayoutPanels();
    void UpdatePreview();
    void WatchForHint(QWidget* Control, const char* Hint);
    void AddShortcut(const QKeySequence& Keys, QToolButton* Button);
    // Paints the bar at once: the handler holds the GUI thread, so no later paint would come.
    void ShowProgress(int Done, int Total, const QString& Format);
    void HideProgress();

    QHash<QObject*, QString> FHints;
};

}  // namespace q

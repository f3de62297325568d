// The open-picture dialog: a file dialog whose filter lists every registered picture format,
// with a preview pane beside the file list that shows the selected picture and its size.
#pragma once

#include <QFileDialog>
#include <QImage>
#include <optional>

class QLabel;
class QToolButton;

namespace q {

class TImageView;

// The Qt name filters for the registry's filter text ("description|pattern|..."): each pair
// keeps its description as shown and lists its patterns in a form Qt can match.
QStringList NameFiltersFromGraphicFilter(const std::string& Filter);

// Loads a picture the way the window does and answers it as a Qt image; nothing when the file
// cannot be read or is empty.
std::optional<QImage> LoadPreviewPicture(const QString& FileName);

class TOpenPictureDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TOpenPictureDialog(QWidget* Parent);

    // Shows the dialog modally; the chosen file, or nothing when cancelled. The next showing
    // starts at the file chosen.
    std::optional<QString> Execute();
    void SetInitialDir(const QString& Folder) { FInitialDir = Folder; }
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& Value) { FFileName = Value; }

    // Shows FileName in the preview pane (called when the selection changes).
    void ShowPreview(const QString& FileName);
    QLabel* PictureLabel() const { return FPictureLabel; }
    QLabel* PaintPanel() const { return FPaintPanel; }
    QToolButton* PreviewButton() const { return FPreviewButton; }

private:
    void PreviewClick();

    QString FInitialDir;
    QString FFileName;
    QImage FPicture;
    QLabel* FPictureLabel;
    QLabel* FPaintPanel;
    QToolButton* FPreviewButton;
};

}  // namespace q

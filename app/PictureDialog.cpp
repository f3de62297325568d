// The open dialog and its preview pane. The pane reads the selected file through the picture
// registry, so it shows exactly what a load would give, and stays silent on unreadable files.
#include "app/PictureDialog.h"

#include <QDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ImageView.h"
#include "app/Messages.h"
#include "formats/Picture.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Text.h"
#include "tiles/WorkingImage.h"

namespace q {

namespace {
// The panel's outer size. Its frame takes a little of it, so ShowPreview fits pictures to the
// contents rectangle, not to these numbers.
constexpr int PreviewPaneWidth = 180;
constexpr int PreviewPaneHeight = 180;
inline constexpr TText SPictureLabel{N_("Picture:")};
// %1 takes the width and %2 the height: " (640x480)". This text replaces "Picture:" in the label
// instead of following it.
constexpr const char* SPictureDesc = " (%1x%2)";
inline constexpr TText SNone{N_("(empty)")};
inline constexpr TText SPreviewHint{N_("Preview")};
}  // namespace

// Takes the parts two by two: "Bitmaps|*.bmp;*.dib" becomes "Bitmaps (*.bmp *.dib)". A last part
// without a partner is dropped, and a text without a bar gives an empty list.
QStringList NameFiltersFromGraphicFilter(const std::string& Filter) {
    const QStringList Parts = QString::fromStdString(Filter).split(QLatin1Char('|'));
    QStringList Result;
    for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
        QString Patterns = Parts[I + 1];
        // Qt separates the patterns of one filter with spaces.
        Patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt matches the patterns of the last parentheses and, hiding them, shows the rest.
        Result << Parts[I] + QStringLiteral(" (") + Patterns + QLatin1Char(')');
    }
    return Result;
}

std::optional<QImage> LoadPreviewPicture(const QString& FileName) {
    try {
        return BitmapToImage(*LoadWorkingImage(QFile::encodeName(FileName).toStdString()));
    } catch (const std::exception&) {
        // A failed load is an ordinary answer here: the selection passes over files of many kinds,
        // and ShowPreview turns nothing into the empty pane.
        return std::nullopt;
    }
}

TOpenPictureDialog::TOpenPictureDialog(QWidget* Parent) : QFileDialog(Parent) {
    // The pane is put into the layout of Qt's own dialog, which a native dialog would not show.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::HideNameFilterDetails, true);
    // AnyFile also accepts a typed name that does not exist, so Execute can return a path with no
    // file behind it.
    setFileMode(QFileDialog::AnyFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(QtText(Translate("Open")));
    resize(760, 440);
    const QStringList Filters = NameFiltersFromGraphicFilter(GraphicFilter(TGraphic::StaticClass()));
    setNameFilters(Filters);
    if (!Filters.isEmpty()) selectNameFilter(Filters.first());

    auto* Pane = new QWidget(this);
    auto* PaneLayout = new QVBoxLayout(Pane);
    PaneLayout->setContentsMargins(4, 0, 0, 0);
    auto* Header = new QHBoxLayout;
    FPictureLabel = new QLabel(QtText(SPictureLabel), Pane);
    FPreviewButton = new QToolButton(Pane);
    FPreviewButton->setText(QStringLiteral("…"));
    FPreviewButton->setToolTip(QtText(SPreviewHint));
    FPreviewButton->setEnabled(false);
    Header->addWidget(FPictureLabel, 1);
    Header->addWidget(FPreviewButton);
    PaneLayout->addLayout(Header);
    FPaintPanel = new QLabel(QtText(SNone), Pane);
    FPaintPanel->setFixedSize(PreviewPaneWidth, PreviewPaneHeight);
    FPaintPanel->setAlignment(Qt::AlignCenter);
    FPaintPanel->setFrameShape(QFrame::StyledPanel);
    FPaintPanel->setFrameShadow(QFrame::Sunken);
    PaneLayout->addWidget(FPaintPanel);
    PaneLayout->addStretch(1);
    // The non-native dialog lays itself out on a grid: the pane takes a column of its own.
    if (auto* Grid = qobject_cast<QGridLayout*>(layout())) Grid->addWidget(Pane, 0, Grid->columnCount(), Grid->rowCount(), 1);

    // Qt reports folders here as well as files; ShowPreview sorts them out.
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& Path) { ShowPreview(Path); });
    connect(FPreviewButton, &QToolButton::clicked, this, [this] { Guarded(this, [this] { PreviewClick(); }); });
}

// Leaves the pane in one of two states: a picture with its size and the button enabled, or the
// empty text with FPicture null and the button disabled.
void TOpenPictureDialog::ShowPreview(const QString& FileName) {
    std::optional<QImage> Picture;
    if (QFileInfo(FileName).isFile()) Picture = LoadPreviewPicture(FileName);
    if (!Picture) {
        FPicture = QImage();
        FPictureLabel->setText(QtText(SPictureLabel));
        // A label holds either a pixmap or a text, and setting one clears the other. The one to be
        // seen is therefore set last, here and in the branch for a loaded picture.
        FPaintPanel->setPixmap(QPixmap());
        FPaintPanel->setText(QtText(SNone));
        FPreviewButton->setEnabled(false);
        return;
    }
    FPicture = std::move(*Picture);
    FPictureLabel->setText(QString::fromUtf8(SPictureDesc).arg(FPicture.width()).arg(FPicture.height()));
    const QSize Room = FPaintPanel->contentsRect().size();
    QImage Shown = FPicture;
    // Pictures are only ever reduced: in a room of 176 by 176, one of 352 by 176 is shown at 176
    // by 88, and one of 100 by 50 stays as it is. FPicture keeps its full size for PreviewClick.
    if (Shown.width() > Room.width() || Shown.height() > Room.height())
        Shown = Shown.scaled(Room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    FPaintPanel->setText(QString());
    FPaintPanel->setPixmap(QPixmap::fromImage(Shown));
    FPreviewButton->setEnabled(true);
}

void TOpenPictureDialog::PreviewClick() {
    if (FPicture.isNull()) return;
    QDialog Window(this);
    Window.setWindowTitle(QtText(SPreviewHint));
    auto* Layout = new QVBoxLayout(&Window);
    auto* Scroll = new QScrollArea(&Window);
    auto* Shown = new QLabel;
    Shown->setPixmap(QPixmap::fromImage(FPicture));
    // The scroll area takes ownership of the label and sizes it now, so the pixmap must already be
    // set.
    Scroll->setWidget(Shown);
    Scroll->setAlignment(Qt::AlignCenter);
    Layout->addWidget(Scroll);
    // Forty pixels are added around the picture, up to a limit: 640 by 480 opens at 680 by 520,
    // while 3000 by 500 opens at 1000 by 540 and scrolls sideways.
    Window.resize(std::min(FPicture.width() + 40, 1000), std::min(FPicture.height() + 40, 750));
    Window.exec();
}

// FFileName is both the starting point and the result. The initial folder counts only while no
// file is named, and cancelling leaves FFileName as it was.
std::optional<QString> TOpenPictureDialog::Execute() {
    if (FFileName.isEmpty()) {
        setDirectory(FInitialDir);
    } else {
        setDirectory(QFileInfo(FFileName).absolutePath());
        selectFile(FFileName);
    }
    // Without this, the picture of an earlier showing could stay in the pane when no file is
    // named.
    ShowPreview(FFileName);
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) return std::nullopt;
    FFileName = selectedFiles().first();
    return FFileName;
}

}  // namespace q

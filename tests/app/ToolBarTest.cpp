// The tool bar: the counters and their typing rule, the status-bar hints, the "?" button, the
// button pictures and the layout of the main window.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStatusBar>
#include <QToolButton>

#include "app/Depart.h"
#include "app/GridBar.h"
#include "app/Glyphs.h"
#include "app/ImageView.h"
#include "app/UpDown.h"
#include "tests/app/WindowTest.h"

namespace q::test {

// Checks the tool bar and the main window's first layout by driving the real widgets with mouse,
// key and text input and reading back counts, messages and geometry. A count lives in two linked
// widgets: the edit box holds the text, and the up-down beside it gives the number when read and
// rewrites the text when stepped. The tests share no state: those that need a window build their
// own, while placement and button pictures are checked through free functions. Qt Test runs a slot
// once for each row of the slot with the same name plus "_data".
class TToolBarTest : public QObject {
    Q_OBJECT

private slots:
    void TypedCountsCountWhenRead_data() {
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<int>("Count");
        QTest::addColumn<int>("AfterUpArrow");
        // The previous position is 4 in every row.
        QTest::newRow("7 then up gives 8") << QStringLiteral("7") << 7 << 8;
        // The lower limit is 1, so 0 leaves the count at 4 and the arrow then steps from 4 to 5,
        // not from 0 to 1.
        QTest::newRow("0 is refused") << QStringLiteral("0") << 4 << 5;
        QTest::newRow("150 is refused") << QStringLiteral("150") << 4 << 5;
        // The upper limit itself is accepted, and the up arrow then has nowhere to go, so both
        // expected values are 100.
        QTest::newRow("100 is the last") << QStringLiteral("100") << 100 << 100;
        QTest::newRow("text is refused") << QStringLiteral("abc") << 4 << 5;
        QTest::newRow("negative is refused") << QStringLiteral("-3") << 4 << 5;
        QTest::newRow("empty is refused") << QString() << 4 << 5;
        QTest::newRow("fraction is refused") << QStringLiteral("2.5") << 4 << 5;
    }
    // Each row starts from position 4 and puts its text in the box with setText, which does not
    // filter as typing does, so even "abc" gets there. Position() must then give the typed count
    // if it is a whole number from 1 to 100, and 4 otherwise.
    void TypedCountsCountWhenRead() {
        QFETCH(QString, Typed);
        QFETCH(int, Count);
        QFETCH(int, AfterUpArrow);
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.cols->SetPosition(4);
        Depart.Edit1->setText(Typed);
        QCOMPARE(Depart.cols->Position(), Count);
        // The control is 17 x 30, so y = 4 lies in its upper half, the up arrow.
        QTest::mouseClick(Depart.cols, Qt::LeftButton, {}, QPoint(8, 4));
        QCOMPARE(Depart.cols->Position(), AfterUpArrow);
        // The step also rewrites the box: after "abc" it shows 5, so refused text does not outlive
        // the first arrow.
        QCOMPARE(Depart.Edit1->text(), QString::number(AfterUpArrow));
    }

    void ArrowsStopAtTheLimits() {
        TMessageRecorder Messages;
        TDepart Depart;
        int Clicks = 0;
        // Counts the steps asked for, including those that a limit stops.
        connect(Depart.ligs, &TUpDown::Click, this, [&] { ++Clicks; });
        QTest::mouseClick(Depart.ligs, Qt::LeftButton, {}, QPoint(8, 26));  // down half
        QCOMPARE(Depart.ligs->Position(), 1);
        QTest::keyClick(Depart.Edit2, Qt::Key_Up);
        QTest::keyClick(Depart.Edit2, Qt::Key_Up);
        QCOMPARE(Depart.ligs->Position(), 3);
        QTest::keyClick(Depart.Edit2, Qt::Key_Down);
        QCOMPARE(Depart.Edit2->text(), QStringLiteral("2"));
        // Text set by code raises no Click, yet the next arrow key starts from it: the step begins
        // at 100, not at the 2 shown before.
        Depart.Edit2->setText(QStringLiteral("100"));
        QTest::keyClick(Depart.Edit2, Qt::Key_Up);
        QCOMPARE(Depart.ligs->Position(), 100);
        // One mouse click and four arrow keys make 5. The first and the last changed nothing, at 1
        // and at 100, but still raised Click.
        QCOMPARE(Clicks, 5);
        // The column counter is a separate one.
        QCOMPARE(Depart.cols->Position(), 1);
    }

    void StatusBarExplainsTheToolBar() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Depart));
        // Sends the move straight to the widget, so the result does not depend on where the real
        // pointer is. On the panel, (3, 3) would fall on SpeedButton1, which starts at (2, 2); x =
        // 600 is well past the last button, which ends at 439.
        auto MoveOver = [&](QWidget* W) {
            // On the tool bar, a point beside its controls.
            const QPointF At = W == Depart.Panel1 ? QPointF(600, 10) : QPointF(3, 3);
            QMouseEvent Move(QEvent::MouseMove, At, W->mapToGlobal(At), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(W, &Move);
        };
        // Controls with a hint alternate with controls without one. A message left over from the
        // previous control therefore fails the test, even for Edit1 and cols, which share the same
        // text.
        const QList<QPair<QWidget*, QString>> Expected = {
            {Depart.SpeedButton1, QString::fromUtf8("Clique pour charger l'image à partager (Ctrl+O)")},
            {Depart.Panel1, QString()},
            {Depart.SpeedButton2, QString::fromUtf8("Clique pour enregistrer les vignettes (Ctrl+S)")},
            {Depart.Label1, QString()},
            {Depart.Edit1, QString::fromUtf8("Indique le nombre de colonnes désiré")},
            {Depart.P2, QString()},
            {Depart.cols, QString::fromUtf8("Indique le nombre de colonnes désiré")},
            {Depart.IM, QString()},
            {Depart.ligs, QString::fromUtf8("Indique le nombre de lignes désiré")},
            {Depart.Label2, QString()},
            {Depart.Edit2, QString::fromUtf8("Indique le nombre de lignes désiré")},
            {Depart.StatusBar1, QString()},
            {Depart.SpeedButton3, QString::fromUtf8("A propos de Quadrillette (F1)")},
        };
        for (const auto& [Control, Hint] : Expected) {
            MoveOver(Control);
            QCOMPARE(Depart.StatusBar1->currentMessage(), Hint);
        }
    }

    // Two lines on what the program does, then its version.
    void AboutShowsTwoLinesAndTheVersion() {
        TMessageRecorder Messages;
        TDepart Depart;
        Depart.SpeedButton3->click();
        QCOMPARE(Messages.Shown.size(), 1);
        const QStringList Lines = Messages.Shown[0].split(QLatin1Char('\n'));
        // Two lines of description, an empty one and the version make four. A line break added to
        // the text changes this count and moves the version away from index 3.
        QCOMPARE(Lines.size(), 4);
        QVERIFY(Lines[0].startsWith(QStringLiteral("Quadrillette")));
        QCOMPARE(Lines[2], QString());
        QCOMPARE(Lines[3], QStringLiteral("Version " QUADRILLETTE_VERSION));
    }

    // The window is not shown here, so the places must already hold when the constructor returns.
    // Heights add up to the window's: 36 + 388 + 26 = 450. Each up-down starts where its box ends:
    // 168 + 33 = 201 and 312 + 33 = 345.
    void LayoutFollowsTheDesign() {
        TMessageRecorder Messages;
        TDepart Depart;
        QCOMPARE(Depart.windowTitle(), QStringLiteral("Quadrillette"));
        QCOMPARE(Depart.size(), QSize(688, 450));
        const QList<QPair<QWidget*, QRect>> Places = {
            {Depart.Panel1, QRect(0, 0, 688, 36)},        {Depart.SpeedButton1, QRect(2, 2, 33, 33)},
            {Depart.SpeedButton2, QRect(36, 2, 33, 33)},  {Depart.Label1, QRect(80, 8, 89, 17)},
            {Depart.Edit1, QRect(168, 2, 33, 30)},        {Depart.cols, QRect(201, 2, 17, 30)},
            {Depart.Label2, QRect(232, 8, 81, 25)},       {Depart.Edit2, QRect(312, 2, 33, 30)},
            {Depart.ligs, QRect(345, 2, 17, 30)},         {Depart.SpeedButton3, QRect(372, 2, 33, 33)},
            {Depart.SpeedButton4, QRect(406, 2, 33, 33)},
            {Depart.P2, QRect(0, 36, 688, 388)},          {Depart.StatusBar1, QRect(0, 424, 688, 26)},
        };
        for (const auto& [Control, Place] : Places) QCOMPARE(Control->geometry(), Place);
        QCOMPARE(Depart.Label1->text(), QStringLiteral("colonnes : "));
        QCOMPARE(Depart.Label2->text(), QString::fromUtf8("rangées : "));
        QCOMPARE(Depart.Edit1->text(), QStringLiteral("1"));
        QCOMPARE(Depart.Label1->font().pixelSize(), 16);
        QVERIFY(Depart.Label1->font().bold());
        QCOMPARE(Depart.Panel1->palette().color(QPalette::Window), QColor(0, 128, 128));
        QCOMPARE(Depart.SpeedButton3->palette().color(QPalette::ButtonText), QColor(0, 128, 0));
        QVERIFY(!Depart.PictureLoaded);
        QVERIFY(Depart.ProgramFolder.ends_with('/'));
        // OpenPicture sets this folder, even for a file it then refuses, so it is empty only until
        // the first attempt to load.
        QVERIFY(Depart.OutputFolder.empty());
    }

    // The window opens whole on any screen, at any scaling: a screen's free area is given in
    // device-independent pixels, half its pixels at 2x.
    void FirstPlaceFitsTheScreen_data() {
        QTest::addColumn<QRect>("Available");
        QTest::addColumn<QRect>("Expected");
        QTest::newRow("1920 x 1080 less a panel") << QRect(0, 0, 1920, 1050) << QRect(192, 128, 688, 450);
        // The usual offset is (192, 128) from the area's corner, but 128 + 450 passes 525. The
        // window moves up before it shrinks, with 48 pixels of height left free: 525 - 48 - 450 =
        // 27.
        QTest::newRow("the same at 2x") << QRect(0, 0, 960, 525) << QRect(192, 27, 688, 450);
        // Here moving up is not enough: y stops at the area's top, 27, and the height is cut to
        // 485 - 48 = 437.
        QTest::newRow("1366 x 768 at 1.5x, panel on top") << QRect(0, 27, 911, 485) << QRect(192, 27, 688, 437);
        // The offset counts from the screen's own corner: 1920 + 192 = 2112.
        QTest::newRow("a second screen") << QRect(1920, 0, 1280, 1024) << QRect(2112, 128, 688, 450);
        // The minimum size wins over the free area, so the window sticks out on the right and at
        // the bottom, but its top left corner stays on the screen.
        QTest::newRow("smaller than the minimum") << QRect(0, 0, 400, 180) << QRect(0, 0, 442, 200);
    }
    void FirstPlaceFitsTheScreen() {
        QFETCH(QRect, Available);
        QFETCH(QRect, Expected);
        QCOMPARE(FirstGeometry(Available), Expected);
    }

    // The window can be made smaller, never so small that a control of the tool bar is cut.
    void MinimumSizeKeepsEveryControl() {
        TDepart Depart;
        // QRect::right() is the last column inside the rectangle, 406 + 33 - 1 = 438, so the width
        // needed is one more, 439.
        QVERIFY(Depart.minimumWidth() >= Depart.SpeedButton4->geometry().right() + 1);
        // Qt holds a resize to the minimum size, so the window ends up larger than the 100 x 100
        // asked for.
        Depart.resize(100, 100);
        QVERIFY(Depart.width() >= Depart.SpeedButton4->geometry().right() + 1);
        // The grid bar's rows fit the least width.
        Depart.SpeedButton4->setChecked(true);
        QVERIFY(Depart.GridBar->sizeHint().width() <= Depart.minimumWidth());
        // Some height must remain between the tool bar and the status bar, or there would be no
        // room for the picture.
        QVERIFY(Depart.height() > Depart.Panel1->height() + Depart.StatusBar1->height());
    }

    void ButtonPicturesAreTransparentOnGreen() {
        for (const QPixmap& Glyph : {OpenFolderGlyph(), FloppyGlyph(), GridGlyph()}) {
            const QImage Image = Glyph.toImage();
            QCOMPARE(Image.size(), QSize(18, 19));
            QCOMPARE(qAlpha(Image.pixel(0, 0)), 0);  // the corners are green in the maps
            // An opaque pixel inside shows that the picture was not made transparent as a whole.
            QCOMPARE(qAlpha(Image.pixel(8, 10)), 255);
        }
        // Only pure green is the transparent colour: one step away, (0, 254, 0), must stay opaque.
        // RGB32 holds no alpha, so the transparency can only come from the conversion.
        QImage Map(2, 1, QImage::Format_RGB32);
        Map.setPixel(0, 0, qRgb(0, 255, 0));
        Map.setPixel(1, 0, qRgb(0, 254, 0));
        const QImage Result = GlyphWithTransparentGreen(Map).toImage();
        QCOMPARE(qAlpha(Result.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(Result.pixel(1, 0)), 255);
        // At 2x, each pixel of the map is a sharp 2 x 2 square.
        const QImage Large = CrispIcon(FloppyGlyph()).pixmap(QSize(18, 19), 2.0).toImage();
        const QImage Small = FloppyGlyph().toImage();
        QCOMPARE(Large.size(), QSize(36, 38));
        // Dividing by 2 maps each 2 x 2 square back to its source pixel. Smooth scaling would
        // blend neighbours along the edges and fail here.
        for (int Y = 0; Y < 38; ++Y)
            for (int X = 0; X < 36; ++X) QCOMPARE(Large.pixel(X, Y), Small.pixel(X / 2, Y / 2));
    }
};

Q_REGISTER_WINDOW_TEST(TToolBarTest)

}  // namespace q::test

#include "ToolBarTest.moc"

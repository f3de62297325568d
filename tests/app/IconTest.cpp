// The program's icon: drawn at every installed size, opaque inside its frame and cut by white
// lines at the thirds, and set on the window.
#include "app/Depart.h"
#include "app/ProgramIcon.h"
#include "tests/app/WindowTest.h"

namespace q::test {

class TIconTest : public QObject {
    Q_OBJECT

private slots:
    void DrawnAtEverySize() {
        for (const int Size : ProgramIconSizes) {
            const QImage Icon = DrawProgramIcon(Size);
            QCOMPARE(Icon.size(), QSize(Size, Size));
            QVERIFY(Icon.hasAlphaChannel());
            QCOMPARE(qAlpha(Icon.pixel(0, 0)), 0);  // rounded corner
            if (Size < 64) continue;  // below, the cut is thinner than a pixel
            // The cut at the first third is white; the middle of a tile is not.
            const int Cut = int(Size * (0.06 + 0.88 / 3));
            const QColor OnCut = Icon.pixelColor(Cut, Size / 2 + Size / 12);
            QVERIFY2(OnCut.red() > 230 && OnCut.green() > 230 && OnCut.blue() > 230, qPrintable(OnCut.name()));
            const QColor InTile = Icon.pixelColor(Size / 2, Size / 2 + Size / 12);
            QVERIFY(InTile.red() < 200);
            QCOMPARE(InTile.alpha(), 255);
        }
    }

    void WindowCarriesTheIcon() {
        TMessageRecorder Messages;
        TDepart Depart;
        QVERIFY(!Depart.windowIcon().isNull());
        QCOMPARE(Depart.windowIcon().availableSizes().size(), qsizetype(std::size(ProgramIconSizes)));
    }
};

Q_REGISTER_WINDOW_TEST(TIconTest)

}  // namespace q::test

#include "IconTest.moc"

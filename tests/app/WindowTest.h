// What the window's tests share: a registry of test classes, a messenger that records what
// would have been shown, pictures written in code, and a way to answer the modal options dialog.
#pragma once

#include <QObject>
#include <QList>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "app/Messages.h"
#include "platform/Types.h"

namespace q {
class TDepart;
class Tpartage;
}

namespace q::test {

using TTestFactory = std::function<std::unique_ptr<QObject>()>;
inline std::vector<TTestFactory>& Registry() {
    static std::vector<TTestFactory> Factories;
    return Factories;
}
template <class T>
struct TRegisterTest {
    TRegisterTest() { Registry().push_back([] { return std::make_unique<T>(); }); }
};
#define Q_REGISTER_WINDOW_TEST(Class) static ::q::test::TRegisterTest<Class> Register##Class;

// Records every message and question instead of showing it, for as long as it lives; questions
// are answered with Answer.
class TMessageRecorder : public TMessenger {
public:
    TMessageRecorder() { SetMessenger(this); }
    ~TMessageRecorder() override { SetMessenger(nullptr); }
    void ShowMessage(QWidget*, const QString& Text) override { Shown << Text; }
    bool Ask(QWidget*, const QString& Question) override {
        Asked << Question;
        return Answer;
    }
    QStringList Shown;
    QStringList Asked;
    bool Answer = true;
};

// A colour that differs from pixel to pixel, so that misplaced or inverted pixels show.
TColor PatternColour(int X, int Y);
// Writes a W x H 24-bit BMP of the pattern; answers the path.
QString WritePatternPicture(const QString& Folder, const QString& Name, int W, int H);

// Columns of row Y where the shown preview inverts the clean one, and rows of column X.
QList<int> InvertedColumns(const TDepart& Depart, int Y);
QList<int> InvertedRows(const TDepart& Depart, int X);
// Separate lines among inverted positions: runs of neighbours count once.
int Lines(const QList<int>& Positions);

// Clicks the save button; while the options dialog is up, Answer acts on it and must close it
// (the dialog is cancelled if it does not). Answers whether the dialog was shown. Unless told
// not to, waits for the export the click started to end.
bool ClickSave(TDepart& Depart, const std::function<void(Tpartage&)>& Answer, bool WaitForExport = true);
// The same, the save asked for by Press (a key, say).
bool SaveBy(TDepart& Depart, const std::function<void()>& Press, const std::function<void(Tpartage&)>& Answer,
            bool WaitForExport = true);

}  // namespace q::test

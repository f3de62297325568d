// An up-down attached to the right of an edit box, as the tool bar's counters need it: the
// count is the up-down's position; the box takes digits only, and a typed count is taken when
// typing ends.
#pragma once

#include <QTimer>
#include <QWidget>

class QLineEdit;

namespace q {

class TUpDown : public QWidget {
    Q_OBJECT
public:
    TUpDown(QLineEdit* Associate, int Min, int Max, QWidget* Parent);

    // The count in force: a whole number from Min to Max typed into the edit box becomes the
    // position here; any other text leaves the last valid position.
    int Position();
    void SetPosition(int Value);
    QLineEdit* Associate() const { return FAssociate; }
    // One arrow step (+1 up, -1 down), without wrapping, then Click.
    void Step(int Delta);

signals:
    // An arrow was used (mouse or key), whether or not the position could move.
    void Click();
    // Typing ended (Return, Tab, the box left) with a count from Min to Max.
    void Typed();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void SyncFromText();
    void Repeat();
    // The largest font, up to the box's own, that shows the whole count.
    void FitText();

    QLineEdit* FAssociate;
    int FMin;
    int FMax;
    int FPosition;
    int FPressed = 0;  // +1 up half held, -1 down half held
    QTimer FRepeatTimer;
    int FFontSize = 0;
};

}  // namespace q

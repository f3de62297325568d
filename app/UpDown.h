// An up-down attached to the right of an edit box, as the tool bar's counters need it: the
// count is the up-down's position; the box takes digits only, and a typed count is taken as it
// is typed, so that the count shown and the count in force never differ.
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
    int Maximum() const { return FMax; }
    // Lowers or raises the largest count (at least Min), the position brought within it.
    void SetMaximum(int Max);
    QLineEdit* Associate() const { return FAssociate; }
    // One arrow step (+1 up, -1 down), without wrapping, then Click; a step past the maximum
    // is Refused.
    void Step(int Delta);

signals:
    // An arrow was used (mouse, key or wheel), whether or not the position could move.
    void Click();
    // A count from Min to Max was typed, or typing ended (Return, Tab, the box left).
    void Typed();
    // A count over the maximum was typed or stepped to, and not taken.
    void Refused(int Count);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Takes the box's count when it is one; answers whether the position moved.
    bool SyncFromText();
    void Repeat();
    // One step a notch of the wheel, fine-grained wheels summed to whole notches.
    void Wheel(QWheelEvent* Event);
    // The largest font, up to the box's own, that shows the whole count.
    void FitText();

    QLineEdit* FAssociate;
    int FMin;
    int FMax;
    int FPosition;
    int FPressed = 0;  // +1 up half held, -1 down half held
    QTimer FRepeatTimer;
    int FFontSize = 0;
    int FWheelAngle = 0;
};

}  // namespace q

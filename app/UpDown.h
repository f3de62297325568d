// An up-down attached to the right of an edit box, as the tool bar's counters need it: the
// count is the up-down's position, and text typed into the box counts only once it is read.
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

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void SyncFromText();
    void Repeat();

    QLineEdit* FAssociate;
    int FMin;
    int FMax;
    int FPosition;
    int FPressed = 0;  // +1 up half held, -1 down half held
    QTimer FRepeatTimer;
};

}  // namespace q

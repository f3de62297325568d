// The counters' arrows: two half-height buttons that step the position, auto-repeating while
// held, and the up and down keys of the attached edit box.
#include "app/UpDown.h"

#include <QValidator>
#include <QKeyEvent>
#include <algorithm>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace q {

namespace {
// Both delays are in milliseconds. A press steps at once, again after 400, then every 100, so a
// button held for one second gives 8 steps.
constexpr int FirstRepeatDelay = 400;
constexpr int RepeatInterval = 100;

// Digits only, never above the maximum; text left unfinished (nothing, a count under the
// minimum) gives way to the count in force when the box is left.
class TCountValidator : public QValidator {
public:
    TCountValidator(TUpDown& Owner, int Min) : QValidator(&Owner), FOwner(Owner), FMin(Min) {}
    State validate(QString& Input, int&) const override {
        if (Input.isEmpty()) return Intermediate;
        // The length is checked before the value, and cutting to nine digits keeps the reported
        // count within an int.
        if (Input.size() > QString::number(FOwner.Maximum()).size()) {
            emit FOwner.Refused(Input.left(9).toInt());
            return Invalid;
        }
        for (QChar C : Input)
            if (C < QLatin1Char('0') || C > QLatin1Char('9')) return Invalid;
        const int Value = Input.toInt();
        if (Value > FOwner.Maximum()) {
            emit FOwner.Refused(Value);
            return Invalid;
        }
        // A count under the minimum has to stay Intermediate, as it may be the start of a valid
        // one: with a minimum of 10, the 1 of 12 must be accepted first.
        return Value < FMin ? Intermediate : Acceptable;
    }
    // Position() cannot take the unfinished text here, because SyncFromText turns down an empty
    // box or a count under the minimum, so the last valid count comes back.
    void fixup(QString& Input) const override { Input = QString::number(FOwner.Position()); }

private:
    TUpDown& FOwner;
    int FMin;
};

}  // namespace

TUpDown::TUpDown(QLineEdit* Associate, int Min, int Max, QWidget* Parent)
    : QWidget(Parent), FAssociate(Associate), FMin(Min), FMax(Max), FPosition(Min) {
    // The validator asks its owner for the maximum at each check, so a later SetMaximum applies
    // without replacing it; the minimum is copied because it stays fixed.
    FAssociate->setValidator(new TCountValidator(*this, Min));
    FAssociate->setText(QString::number(FPosition));
    FAssociate->installEventFilter(this);
    connect(&FRepeatTimer, &QTimer::timeout, this, &TUpDown::Repeat);
    // Each keystroke that leaves a count takes it; the end of typing puts back the count in force
    // over text left unfinished.
    connect(FAssociate, &QLineEdit::textEdited, this, [this] {
        // textEdited comes from the user's edits only, so the setText in SetPosition does not
        // raise Typed.
        if (SyncFromText()) emit Typed();
    });
    connect(FAssociate, &QLineEdit::editingFinished, this, [this] {
        SyncFromText();
        emit Typed();
    });
    // textChanged also follows setText, so stepped counts are fitted as well as typed ones.
    connect(FAssociate, &QLineEdit::textChanged, this, &TUpDown::FitText);
}

// Each fit starts again from the size first seen, kept in FFontSize, so the text grows back when
// the count gets shorter. The smallest size tried is 9, kept even if the text is still too wide.
void TUpDown::FitText() {
    QFont Font = FAssociate->font();
    if (FFontSize == 0) FFontSize = Font.pixelSize();
    // The frame and the box's own margin of 2 pixels a side, and room for the cursor.
    const int Room = FAssociate->width() - 2 * FAssociate->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 5;
    int Size = FFontSize;
    for (; Size > 8; --Size) {
        Font.setPixelSize(Size);
        if (QFontMetrics(Font).horizontalAdvance(FAssociate->text()) <= Room) break;
    }
    if (Font.pixelSize() != FAssociate->font().pixelSize()) FAssociate->setFont(Font);
}

bool TUpDown::SyncFromText() {
    const QString Text = FAssociate->text().trimmed();
    // Nine digits at most, so that toInt cannot overflow.
    if (Text.isEmpty() || Text.size() > 9) return false;
    for (QChar C : Text)
        if (C < QLatin1Char('0') || C > QLatin1Char('9')) return false;
    const int Value = Text.toInt();
    // An unchanged count also answers false, which keeps textEdited from announcing it as a new
    // one.
    if (Value < FMin || Value > FMax || Value == FPosition) return false;
    FPosition = Value;
    return true;
}

int TUpDown::Position() {
    SyncFromText();
    return FPosition;
}

void TUpDown::SetPosition(int Value) {
    FPosition = std::clamp(Value, FMin, FMax);
    // The text is rewritten even when the position did not move, which clears away anything
    // unfinished in the box.
    FAssociate->setText(QString::number(FPosition));
}

void TUpDown::SetMaximum(int Max) {
    // Never below FMin, since std::clamp in SetPosition needs its bounds in order.
    FMax = std::max(FMin, Max);
    if (FPosition > FMax) SetPosition(FMax);
}

void TUpDown::Step(int Delta) {
    // The box is read first so that the step starts from the count shown. At a maximum of 100, a
    // step up from 100 emits Refused(101), stays at 100 and still emits Click.
    SyncFromText();
    if (FPosition + Delta > FMax) emit Refused(FPosition + Delta);
    SetPosition(FPosition + Delta);
    emit Click();
}

void TUpDown::Wheel(QWheelEvent* Event) {
    // Accepted even when disabled, so that the turn does not pass on to a parent widget.
    Event->accept();
    if (!isEnabled()) return;
    FWheelAngle += Event->angleDelta().y();
    // A notch is 120 units and the rest is kept for the next event: three turns of 50 make 150,
    // which gives one step and leaves 30.
    for (; FWheelAngle >= QWheelEvent::DefaultDeltasPerStep; FWheelAngle -= QWheelEvent::DefaultDeltasPerStep) Step(1);
    for (; FWheelAngle <= -QWheelEvent::DefaultDeltasPerStep; FWheelAngle += QWheelEvent::DefaultDeltasPerStep) Step(-1);
}

void TUpDown::wheelEvent(QWheelEvent* Event) { Wheel(Event); }

void TUpDown::Repeat() {
    FRepeatTimer.setInterval(RepeatInterval);
    if (FPressed) Step(FPressed);
}

void TUpDown::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || !isEnabled()) return;
    FPressed = Event->position().y() < height() / 2.0 ? 1 : -1;
    update();
    Step(FPressed);
    // Starting with the long delay also undoes the shorter interval Repeat set during an earlier
    // press.
    FRepeatTimer.start(FirstRepeatDelay);
}

void TUpDown::mouseReleaseEvent(QMouseEvent*) {
    FPressed = 0;
    FRepeatTimer.stop();
    update();
}

bool TUpDown::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FAssociate && Event->type() == QEvent::Wheel) {
        Wheel(static_cast<QWheelEvent*>(Event));
        // Answering true keeps the event from the edit box, so it is handled only once.
        return true;
    }
    if (Watched == FAssociate && Event->type() == QEvent::KeyPress) {
        const int Key = static_cast<QKeyEvent*>(Event)->key();
        if (Key == Qt::Key_Up || Key == Qt::Key_Down) {
            Step(Key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TUpDown::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    const int Half = height() / 2;
    // The lower half takes the odd row: a height of 21 splits into 10 and 11.
    const QRect Halves[2] = {QRect(0, 0, width(), Half), QRect(0, Half, width(), height() - Half)};
    for (int I = 0; I < 2; ++I) {
        QStyleOptionButton Button;
        Button.initFrom(this);
        Button.rect = Halves[I];
        const bool Down = (I == 0 && FPressed == 1) || (I == 1 && FPressed == -1);
        Button.state |= Down ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &Button, &Painter, this);
        QStyleOption Arrow;
        Arrow.initFrom(this);
        Arrow.rect = Halves[I].adjusted(4, 3, -4, -3);
        style()->drawPrimitive(I == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &Arrow, &Painter, this);
    }
}

}  // namespace q

// Reading back what the window keeps between runs: a value that is missing, of another kind or
// out of its control's range leaves the control as it is.
#pragma once

#include <QSettings>

namespace q {

// A whole number of Settings within Control's range (a spin box, a slider), set there.
template <class TControl>
void RestoreNumber(const QSettings& Settings, const char* Key, TControl* Control) {
    bool Number = false;
    const int Value = Settings.value(QLatin1String(Key)).toInt(&Number);
    if (Number && Value >= Control->minimum() && Value <= Control->maximum()) Control->setValue(Value);
}

}  // namespace q

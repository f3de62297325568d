// Reading back what the window keeps between runs: a value that is missing, of another kind or
// out of its control's range leaves the control as it is.
#pragma once

#include <QSettings>
#include <type_traits>

namespace q {

// A number of Settings within Control's range (a spin box, a slider), set there: a whole one
// for a control of whole numbers.
template <class TControl>
void RestoreNumber(const QSettings& Settings, const char* Key, TControl* Control) {
    using TValue = decltype(Control->value());
    const QVariant Stored = Settings.value(QLatin1String(Key));
    bool Number = false;
    TValue Value;
    if constexpr (std::is_integral_v<TValue>) Value = Stored.toInt(&Number);
    else Value = Stored.toDouble(&Number);
    if (Number && Value >= Control->minimum() && Value <= Control->maximum()) Control->setValue(Value);
}

}  // namespace q

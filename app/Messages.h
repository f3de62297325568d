// Every message and question the window shows goes through one messenger, a plain box captioned
// with the application's title; tests install their own messenger to read what would have been shown.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace q {

inline constexpr const char* SApplicationTitle = "Quadrillette";

class TMessenger {
public:
    virtual ~TMessenger() = default;
    virtual void ShowMessage(QWidget* Parent, const QString& Text) = 0;
    // A question answered "Oui" (true) or "Non".
    virtual bool Ask(QWidget* Parent, const QString& Question) = 0;
};

// The messenger in force (a message box with one "OK" button, or "Oui" and "Non", unless replaced).
TMessenger& Messenger();
// Replaces the messenger; nullptr restores the message box. The caller keeps ownership.
void SetMessenger(TMessenger* Value);

inline void ShowMessage(QWidget* Parent, const QString& Text) { Messenger().ShowMessage(Parent, Text); }

// Runs a handler's body and shows any error that escapes it, as the application's default
// handler does: the handler ends where it stood and the program goes on.
void Guarded(QWidget* Parent, const std::function<void()>& Body);

}  // namespace q

// Every message and question the window shows goes through one messenger, a plain box captioned
// with the application's title; tests install their own messenger to read what would have been shown.
// The texts come in the user's language, the buttons of our boxes included.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace q {

inline constexpr const char* SApplicationTitle = "Quadrillette";

// A text in the user's language (a TText, or what Translate gave), as Qt takes it.
inline QString QtText(const char* Text) { return QString::fromUtf8(Text); }

class TMessenger {
public:
    virtual ~TMessenger() = default;
    virtual void ShowMessage(QWidget* Parent, const QString& Text) = 0;
    // A question answered "Yes" (true) or "No".
    virtual bool Ask(QWidget* Parent, const QString& Question) = 0;
    // What the program is, with the choice of the window's language; a plain message unless the
    // messenger knows better.
    virtual void ShowAbout(QWidget* Parent, const QString& Text) { ShowMessage(Parent, Text); }
};

// The messenger in force (a message box with one "OK" button, or "Yes" and "No", unless replaced).
TMessenger& Messenger();
// Replaces the messenger; nullptr restores the message box. The caller keeps ownership.
void SetMessenger(TMessenger* Value);

inline void ShowMessage(QWidget* Parent, const QString& Text) { Messenger().ShowMessage(Parent, Text); }

// Runs a handler's body and shows any error that escapes it, as the application's default
// handler does: the handler ends where it stood and the program goes on.
void Guarded(QWidget* Parent, const std::function<void()>& Body);

}  // namespace q

// What the program says of a picture it read in spite of damage, or of which it cuts only a part:
// one short notice a picture, kept by the reader and shown once the picture is read.
#pragma once

#include <string>

#include "platform/Text.h"

namespace q {

// The notices, each with what became of the picture.
inline constexpr TText SNoticeCutShortGrey{N_("the picture is cut short; its missing part is grey")};
inline constexpr TText SNoticeCutShortEmpty{N_("the picture is cut short; its missing part is left empty")};
inline constexpr TText SNoticeDataEndEarly{N_("the picture's data end early; its missing part is left empty")};
inline constexpr TText SNoticeDamaged{N_("the picture's data are damaged; part of it may look wrong")};
inline constexpr TText SNoticeFirstImage{N_("the picture is animated; only its first image is cut")};

// No notice: the picture was read whole.
inline constexpr TText NoNotice{nullptr};

// A notice in the language of the moment; empty for none.
inline std::string NoticeString(TText Notice) { return Notice.Id ? Notice.String() : std::string(); }

// Keeps the first notice given: the first thing found wrong is the one the user needs.
inline void KeepFirstNotice(TText& Kept, TText Found) {
    if (!Kept.Id) Kept = Found;
}

}  // namespace q

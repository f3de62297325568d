// The working image the tiles are cut from: a picture file drawn onto a white 24-bit bitmap.
// Shared by the command line and the tools that load pictures as the program does.
#pragma once

#include <memory>
#include <string>

#include "platform/Bitmap.h"

namespace q {

// Loads FileName through the picture registry and draws it onto a white 24-bit bitmap of its
// size; raises the format's error, or SEmptyPicture for a picture without pixels. A JPEG is
// decoded once, straight into the result when it decodes to 24 bits, so that only one full-size
// copy of the pixels is ever held.
std::unique_ptr<TBitmap> LoadWorkingImage(const std::string& FileName);

}  // namespace q

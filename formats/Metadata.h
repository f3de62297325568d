// The metadata of a loaded picture, taken from whichever codec read it, so that the tiles can
// keep it.
#pragma once

#include "platform/Graphic.h"
#include "platform/PictureMetadata.h"

namespace q {

// The metadata of a loaded picture, for the classes that carry any (JPEG and PNG); nothing for
// the others. Read before the pixels are handed over, which may empty the graphic. A profile is
// kept only when it describes RGB pixels, which the working image and its tiles always hold: a
// grey or CMYK profile would misdescribe them, and readers refuse it.
TPictureMetadata PictureMetadataOf(const TGraphic& Graphic);

}  // namespace q

// The formats the program knows, registered in start-up order: the built-in ones, then PNG,
// GIF and JPEG. A later registration of an extension hides an earlier one.
#include "formats/Picture.h"
#include "gif/GIFImage.h"

namespace q {

void RegisterDefaultFormats(TFileFormatsList& List) {
    List.Add("bmp", "Bitmaps", 0, TBitmap::StaticClass());
    List.Add("GIF", "GIF Image", 0, TGIFImage::StaticClass());
}

}  // namespace q

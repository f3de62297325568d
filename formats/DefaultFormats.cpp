// The formats the program knows, registered in start-up order: the built-in ones, then PNG,
// GIF and JPEG. A later registration of an extension hides an earlier one.
#include "formats/Icon.h"
#include "formats/Jpeg.h"
#include "formats/Picture.h"

namespace q {

void RegisterDefaultFormats(TFileFormatsList& List) {
    List.Add("ico", "Icônes", 0, TIcon::StaticClass());
    List.Add("bmp", "Bitmaps", 0, TBitmap::StaticClass());
    List.Add("jpeg", "Fichier image JPEG", 0, TJPEGImage::StaticClass());
    List.Add("jpg", "Fichier image JPEG", 0, TJPEGImage::StaticClass());
}

}  // namespace q

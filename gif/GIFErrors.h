// How every GIF stage fails and what it reports: the codec's exception, its failure routine, and
// the texts of its errors, warnings and progress, apart from the object tree so each stage has them.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace q {

Q_EXCEPTION_CLASS(GIFException, EInvalidGraphic)

// Every failure of the codec leaves through here.
[[noreturn]] void GIFError(const std::string& Message);
// The failure routine of every TByteReader over GIF bytes: running past them is a truncated file.
[[noreturn]] void GIFPrematureEnd();

inline constexpr const char* sPrematureEnd = "Premature end of data";
inline constexpr const char* sBadSignature = "Invalid GIF signature";
inline constexpr const char* sUnsupportedVersion = "Unsupported GIF version";
inline constexpr const char* sUnknownBlock = "Unknown GIF block type";
inline constexpr const char* sBadTrailer = "Invalid Image trailer";
inline constexpr const char* sExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* sWidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* sHeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* sTableOverflow = "Color table overflow";
inline constexpr const char* sBadColorIndex = "Invalid color index";
inline constexpr const char* sEmptyTable = "Color table is empty";
inline constexpr const char* sBadPixelCoord = "Invalid pixel coordinates";
inline constexpr const char* sImageEmpty = "Image is empty";
inline constexpr const char* sBadBitCount = "Invalid Bits Per Pixel value";
inline constexpr const char* sBadIntroducer = "Invalid extension introducer";
inline constexpr const char* sUnknownExtension = "Unknown extension type";
inline constexpr const char* sLabelMismatch = "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* sBadAppBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* sBadData = "Invalid GIF data";
inline constexpr const char* sBitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* sCircularEntry = "Circular decoder table entry";
inline constexpr const char* sUnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* sBadDimensions = "Invalid image dimensions";
inline constexpr const char* sNoDIB = "Image has no DIB";
inline constexpr const char* sBadStreamOperation = "Invalid stream operation";
inline constexpr const char* sColorNotInTable = "Color not in color table";
inline constexpr const char* sBadReductionMethod = "Invalid reduction method";
inline constexpr const char* sLoading = "Loading...";
inline constexpr const char* sSaving = "Saving...";
inline constexpr const char* sConverting = "Converting...";
inline constexpr const char* sOptimizing = "Optimizing...";
inline constexpr const char* sCopying = "Copying...";
inline constexpr const char* sGIFImage = "GIF Image";

}  // namespace q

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

inline constexpr const char* SGifPrematureEnd = "Premature end of data";
inline constexpr const char* SGifBadSignature = "Invalid GIF signature";
inline constexpr const char* SGifUnsupportedVersion = "Unsupported GIF version";
inline constexpr const char* SGifUnknownBlock = "Unknown GIF block type";
inline constexpr const char* SGifBadTrailer = "Invalid Image trailer";
inline constexpr const char* SGifExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* SGifWidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* SGifHeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* SGifTableOverflow = "Color table overflow";
inline constexpr const char* SGifBadColorIndex = "Invalid color index";
inline constexpr const char* SGifEmptyTable = "Color table is empty";
inline constexpr const char* SGifBadPixelCoord = "Invalid pixel coordinates";
inline constexpr const char* SGifImageEmpty = "Image is empty";
inline constexpr const char* SGifBadBitCount = "Invalid Bits Per Pixel value";
inline constexpr const char* SGifBadIntroducer = "Invalid extension introducer";
inline constexpr const char* SGifUnknownExtension = "Unknown extension type";
inline constexpr const char* SGifLabelMismatch = "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* SGifBadAppBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* SGifBadData = "Invalid GIF data";
inline constexpr const char* SGifBitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* SGifCircularEntry = "Circular decoder table entry";
inline constexpr const char* SGifUnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* SGifBadDimensions = "Invalid image dimensions";
inline constexpr const char* SGifNoDIB = "Image has no DIB";
inline constexpr const char* SGifBadStreamOperation = "Invalid stream operation";
inline constexpr const char* SGifColorNotInTable = "Color not in color table";
inline constexpr const char* SGifBadReductionMethod = "Invalid reduction method";
inline constexpr const char* SGifLoading = "Loading...";
inline constexpr const char* SGifSaving = "Saving...";
inline constexpr const char* SGifConverting = "Converting...";
inline constexpr const char* SGifOptimizing = "Optimizing...";
inline constexpr const char* SGifCopying = "Copying...";
inline constexpr const char* SGifImage = "GIF Image";

}  // namespace q

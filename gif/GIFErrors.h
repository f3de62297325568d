// How every GIF stage fails and what it reports: the codec's exception, its failure routine, and
// the texts of its errors, warnings and progress, apart from the object tree so each stage has them.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace q {

Q_EXCEPTION_CLASS(GIFException, EInvalidGraphic)

// Every failure of the codec leaves through here.
[[noreturn]] void GIFError(const std::string& Message);
[[noreturn]] inline void GIFError(TText Message) { GIFError(Message.String()); }
// The failure routine of every TByteReader over GIF bytes: running past them is a truncated file.
[[noreturn]] void GIFPrematureEnd();

inline constexpr TText SGifPrematureEnd{N_("Premature end of data")};
inline constexpr TText SGifBadSignature{N_("Invalid GIF signature")};
inline constexpr TText SGifUnsupportedVersion{N_("Unsupported GIF version")};
inline constexpr TText SGifUnknownBlock{N_("Unknown GIF block type")};
inline constexpr TText SGifBadTrailer{N_("Invalid Image trailer")};
inline constexpr TText SGifExceedsScreen{N_("Image exceeds Logical Screen size")};
inline constexpr TText SGifWidthTooSmall{N_("Image width too small for contained frames")};
inline constexpr TText SGifHeightTooSmall{N_("Image height too small for contained frames")};
inline constexpr TText SGifTableOverflow{N_("Color table overflow")};
inline constexpr TText SGifBadColorIndex{N_("Invalid color index")};
inline constexpr TText SGifEmptyTable{N_("Color table is empty")};
inline constexpr TText SGifBadPixelCoord{N_("Invalid pixel coordinates")};
inline constexpr TText SGifImageEmpty{N_("Image is empty")};
inline constexpr TText SGifBadBitCount{N_("Invalid Bits Per Pixel value")};
inline constexpr TText SGifBadIntroducer{N_("Invalid extension introducer")};
inline constexpr TText SGifUnknownExtension{N_("Unknown extension type")};
inline constexpr TText SGifLabelMismatch{N_("Internal error: Extension Instance does not match Extension Label")};
inline constexpr TText SGifBadAppBlockSize{N_("Unsupported Application Extension block size")};
inline constexpr TText SGifBadData{N_("Invalid GIF data")};
inline constexpr TText SGifBitBufferUnderrun{N_("Decoder bit buffer under-run")};
inline constexpr TText SGifCircularEntry{N_("Circular decoder table entry")};
inline constexpr TText SGifUnsupportedPixelFormat{N_("Unsupported PixelFormat")};
inline constexpr TText SGifBadDimensions{N_("Invalid image dimensions")};
inline constexpr TText SGifNoDIB{N_("Image has no DIB")};
inline constexpr TText SGifBadStreamOperation{N_("Invalid stream operation")};
inline constexpr TText SGifColorNotInTable{N_("Color not in color table")};
inline constexpr TText SGifBadReductionMethod{N_("Invalid reduction method")};
inline constexpr TText SGifLoading{N_("Loading...")};
inline constexpr TText SGifSaving{N_("Saving...")};
inline constexpr TText SGifConverting{N_("Converting...")};
inline constexpr TText SGifOptimizing{N_("Optimizing...")};
inline constexpr TText SGifCopying{N_("Copying...")};
inline constexpr TText SGifImage{N_("GIF Image")};

}  // namespace q

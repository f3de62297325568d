// The PNG codec's exception classes and their English messages.
// Every refusal of the codec goes through RaisePngError, so each failure has exactly one text.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace q {

Q_EXCEPTION_CLASS(EPngError, Exception)
Q_EXCEPTION_CLASS(EPNGInvalidFileHeader, Exception)
Q_EXCEPTION_CLASS(EPNGIHDRNotFirst, Exception)
Q_EXCEPTION_CLASS(EPngUnexpectedEnd, Exception)
Q_EXCEPTION_CLASS(EPngInvalidCRC, Exception)
Q_EXCEPTION_CLASS(EPngInvalidIHDR, Exception)
Q_EXCEPTION_CLASS(EPNGSizeExceeds, Exception)
Q_EXCEPTION_CLASS(EPNGUnknownCompression, Exception)
Q_EXCEPTION_CLASS(EPNGUnknownInterlace, Exception)
Q_EXCEPTION_CLASS(EPNGUnknownCriticalChunk, Exception)
Q_EXCEPTION_CLASS(EPNGInvalidPalette, Exception)
Q_EXCEPTION_CLASS(EPNGNoImageData, Exception)
Q_EXCEPTION_CLASS(EPNGMissingMultipleIDAT, Exception)
Q_EXCEPTION_CLASS(EPNGZLIBError, Exception)
Q_EXCEPTION_CLASS(EPNGHeaderNotPresent, Exception)
Q_EXCEPTION_CLASS(EPNGOutMemory, Exception)
Q_EXCEPTION_CLASS(EPNGUnsupportedHeader, Exception)
Q_EXCEPTION_CLASS(EPNGEmptyBitmap, Exception)

enum class TPngFailure {
    InvalidFileHeader,
    IHDRNotFirst,
    UnexpectedEnd,
    InvalidCRC,
    InvalidIHDR,
    SizeExceeds,
    PictureTooLarge,   // over the program's pixel limit; Detail is "W x H" as two numbers
    UnknownCompression,
    UnknownInterlace,
    UnknownCriticalChunk,
    InvalidPalette,
    NoImageData,
    MissingMultipleIDAT,
    ZLIBError,         // Detail is the zlib result code as a number
    HeaderNotPresent,
    OutMemory,
    IncompatibleChunks,
    NoSuchPaletteEntry,
    CannotResize,
    UnsupportedHeader, // colour type and bit depth outside the raster table, or a zero size
    EmptyBitmap,       // a bitmap without pixels assigned to a picture
};

inline constexpr const char* EPngInvalidFileHeaderText =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
inline constexpr const char* EPNGIHDRNotFirstText =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
    "(IHDR chunk is not the first)";
inline constexpr const char* EPngUnexpectedEndText =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
inline constexpr const char* EPngInvalidCRCText =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)";
inline constexpr const char* EPngInvalidIHDRText =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
    "might be corrupted";
inline constexpr const char* EPNGSizeExceedsText =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
inline constexpr const char* EPNGUnknownCompressionText =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
inline constexpr const char* EPNGUnknownInterlaceText =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
inline constexpr const char* EPNGUnknownCriticalChunkText =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
inline constexpr const char* EPNGInvalidPaletteText =
    "The \"Portable Network Graphics\" image contains an invalid palette.";
inline constexpr const char* EPNGNoImageDataText = "This \"Portable Network Graphics\" image contains no data.";
inline constexpr const char* EPNGMissingMultipleIDATText =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
inline constexpr const char* EPNGZLIBErrorText =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
inline constexpr const char* EPNGHeaderNotPresentText =
    "This operation is not valid because the current image contains no valid header.";
inline constexpr const char* EPNGOutMemoryText =
    "Some operation could not be performed because the system is out of resources. Close some windows and try "
    "again.";
inline constexpr const char* EPngIncompatibleChunksText = "The chunks must be compatible to be assigned.";
inline constexpr const char* EPngNoSuchPaletteEntryText = "There is no such palette entry.";
inline constexpr const char* EPngCannotResizeText =
    "The \"Portable Network Graphics\" image can not be resize by changing width and height properties. Try "
    "assigning the image from a bitmap.";
inline constexpr const char* EPNGUnsupportedHeaderText =
    "This \"Portable Network Graphics\" image is not supported because its header holds an invalid size, colour "
    "type or bit depth.";
inline constexpr const char* EPNGEmptyBitmapText =
    "A \"Portable Network Graphics\" image can not be made from a bitmap without pixels.";

// The description zlib's result code gets in EPNGZLIBError ("data error (-3)").
std::string ZlibErrorText(int Code);

// Raises the exception class of Failure with its message; Detail completes the messages that need it.
[[noreturn]] void RaisePngError(TPngFailure Failure, const std::string& Detail = std::string());

}  // namespace q

// The PNG codec's exception classes and their English messages. Like GIF's and JPEG's, every
// class is an EInvalidGraphic, through EPngError; every refusal of the codec goes through
// RaisePngError, so each failure has exactly one text.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace q {

Q_EXCEPTION_CLASS(EPngError, EInvalidGraphic)
Q_EXCEPTION_CLASS(EPngInvalidFileHeader, EPngError)
Q_EXCEPTION_CLASS(EPngIHDRNotFirst, EPngError)
Q_EXCEPTION_CLASS(EPngUnexpectedEnd, EPngError)
Q_EXCEPTION_CLASS(EPngInvalidCRC, EPngError)
Q_EXCEPTION_CLASS(EPngInvalidIHDR, EPngError)
Q_EXCEPTION_CLASS(EPngSizeExceeds, EPngError)
Q_EXCEPTION_CLASS(EPngUnknownCompression, EPngError)
Q_EXCEPTION_CLASS(EPngUnknownInterlace, EPngError)
Q_EXCEPTION_CLASS(EPngUnknownCriticalChunk, EPngError)
Q_EXCEPTION_CLASS(EPngInvalidPalette, EPngError)
Q_EXCEPTION_CLASS(EPngNoImageData, EPngError)
Q_EXCEPTION_CLASS(EPngMissingMultipleIDAT, EPngError)
Q_EXCEPTION_CLASS(EPngZLIBError, EPngError)
Q_EXCEPTION_CLASS(EPngHeaderNotPresent, EPngError)
Q_EXCEPTION_CLASS(EPngOutMemory, EPngError)
Q_EXCEPTION_CLASS(EPngUnsupportedHeader, EPngError)
Q_EXCEPTION_CLASS(EPngEmptyBitmap, EPngError)

enum class TPngFailure {
    InvalidFileHeader,
    IHDRNotFirst,
    UnexpectedEnd,
    InvalidCRC,
    InvalidIHDR,
    SizeExceeds,
    PictureTooLarge,   // over the picture's pixel limit; Detail is the whole message (PictureTooLargeText)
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

inline constexpr const char* SPngInvalidFileHeader =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
inline constexpr const char* SPngIHDRNotFirst =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
    "(IHDR chunk is not the first)";
inline constexpr const char* SPngUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
inline constexpr const char* SPngInvalidCRC =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)";
inline constexpr const char* SPngInvalidIHDR =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
    "might be corrupted";
inline constexpr const char* SPngSizeExceeds =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
inline constexpr const char* SPngUnknownCompression =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
inline constexpr const char* SPngUnknownInterlace =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
inline constexpr const char* SPngUnknownCriticalChunk =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
inline constexpr const char* SPngInvalidPalette =
    "The \"Portable Network Graphics\" image contains an invalid palette.";
inline constexpr const char* SPngNoImageData = "This \"Portable Network Graphics\" image contains no data.";
inline constexpr const char* SPngMissingMultipleIDAT =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
inline constexpr const char* SPngZLIBError =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
inline constexpr const char* SPngHeaderNotPresent =
    "This operation is not valid because the current image contains no valid header.";
inline constexpr const char* SPngOutMemory =
    "Some operation could not be performed because the system is out of resources. Close some windows and try "
    "again.";
inline constexpr const char* SPngIncompatibleChunks = "The chunks must be compatible to be assigned.";
inline constexpr const char* SPngNoSuchPaletteEntry = "There is no such palette entry.";
inline constexpr const char* SPngCannotResize =
    "The \"Portable Network Graphics\" image can not be resize by changing width and height properties. Try "
    "assigning the image from a bitmap.";
inline constexpr const char* SPngUnsupportedHeader =
    "This \"Portable Network Graphics\" image is not supported because its header holds an invalid size, colour "
    "type or bit depth.";
inline constexpr const char* SPngEmptyBitmap =
    "A \"Portable Network Graphics\" image can not be made from a bitmap without pixels.";

// The description zlib's result code gets in EPngZLIBError ("data error (-3)").
std::string ZlibErrorText(int Code);

// Raises the exception class of Failure with its message; Detail completes the messages that need it.
[[noreturn]] void RaisePngError(TPngFailure Failure, const std::string& Detail = std::string());

}  // namespace q

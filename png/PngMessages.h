// The PNG codec's exception classes and their messages. Like GIF's and JPEG's, every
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

inline constexpr TText SPngInvalidFileHeader{
    N_("This file is not a valid PNG image: its header is invalid. The file may be corrupt; try obtaining it "
       "again.")};
inline constexpr TText SPngIHDRNotFirst{
    N_("This PNG image is not supported or may be invalid (its IHDR chunk is not the first).")};
inline constexpr TText SPngUnexpectedEnd{N_("This PNG image is invalid: the file ends unexpectedly.")};
inline constexpr TText SPngInvalidCRC{N_("This PNG image is invalid: some of its data is damaged (CRC error).")};
inline constexpr TText SPngInvalidIHDR{
    N_("This PNG image could not be loaded: its header chunk (IHDR) may be corrupt.")};
inline constexpr TText SPngSizeExceeds{
    N_("This PNG image is not supported: its width or height exceeds the maximum of 65535 pixels.")};
inline constexpr TText SPngUnknownCompression{
    N_("This PNG image uses an unknown compression method and cannot be decoded.")};
inline constexpr TText SPngUnknownInterlace{
    N_("This PNG image uses an unknown interlace method and cannot be decoded.")};
inline constexpr TText SPngUnknownCriticalChunk{
    N_("This PNG image contains an unknown critical chunk and cannot be decoded.")};
inline constexpr TText SPngInvalidPalette{N_("This PNG image contains an invalid palette.")};
inline constexpr TText SPngNoImageData{N_("This PNG image contains no image data.")};
inline constexpr TText SPngMissingMultipleIDAT{N_("This PNG image is invalid: parts of its image data are missing.")};
// Followed by zlib's own description of its result (ZlibErrorText).
inline constexpr TText SPngZLIBError{N_("The image's compressed data is invalid and cannot be decompressed: ")};
inline constexpr TText SPngHeaderNotPresent{N_("This operation is not valid: the image has no valid header.")};
inline constexpr TText SPngOutMemory{
    N_("The operation could not be performed: the system is out of resources. Close some windows and try again.")};
inline constexpr TText SPngIncompatibleChunks{N_("The chunks must be compatible to be assigned.")};
inline constexpr TText SPngNoSuchPaletteEntry{N_("There is no such palette entry.")};
inline constexpr TText SPngCannotResize{
    N_("A PNG image cannot be resized by changing its width and height. Assign it from a bitmap instead.")};
inline constexpr TText SPngUnsupportedHeader{
    N_("This PNG image is not supported: its header holds an invalid size, colour type or bit depth.")};
inline constexpr TText SPngEmptyBitmap{N_("A PNG image cannot be made from a bitmap without pixels.")};

// The description zlib's result code gets in EPngZLIBError ("data error (-3)"), in zlib's own
// words, as libjpeg's and libtiff's reasons are.
std::string ZlibErrorText(int Code);

// Raises the exception class of Failure with its message; Detail completes the messages that need it.
[[noreturn]] void RaisePngError(TPngFailure Failure, const std::string& Detail = std::string());

}  // namespace q

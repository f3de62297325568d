// The one routine through which the PNG codec raises, and the zlib descriptions it appends.
// Callers name the failure; the class and the text come from here.
#include "png/PngMessages.h"

#include "platform/Checked.h"

namespace q {

std::string ZlibErrorText(int Code) {
    switch (Code) {
        case -6: return "incompatible version (-6)";
        case -5: return "buffer error (-5)";
        case -4: return "insufficient memory (-4)";
        case -3: return "data error (-3)";
        case -2: return "stream error (-2)";
        case -1: return "file error (-1)";
        case 0: return "(0)";
        case 1: return "stream end (1)";
        case 2: return "need dictionary (2)";
        default: {
            std::string Text(1, '(');
            Text.append(std::to_string(Code)).append(1, ')');
            return Text;
        }
    }
}

void RaisePngError(TPngFailure Failure, const std::string& Detail) {
    switch (Failure) {
        case TPngFailure::InvalidFileHeader: throw EPNGInvalidFileHeader(EPngInvalidFileHeaderText);
        case TPngFailure::IHDRNotFirst: throw EPNGIHDRNotFirst(EPNGIHDRNotFirstText);
        case TPngFailure::UnexpectedEnd: throw EPngUnexpectedEnd(EPngUnexpectedEndText);
        case TPngFailure::InvalidCRC: throw EPngInvalidCRC(EPngInvalidCRCText);
        case TPngFailure::InvalidIHDR: throw EPngInvalidIHDR(EPngInvalidIHDRText);
        case TPngFailure::SizeExceeds: throw EPNGSizeExceeds(EPNGSizeExceedsText);
        case TPngFailure::PictureTooLarge: {
            const size_t Space = Detail.find(' ');
            throw EPNGSizeExceeds(Format(SPictureTooLarge, {Detail.substr(0, Space), Detail.substr(Space + 1)}));
        }
        case TPngFailure::UnknownCompression: throw EPNGUnknownCompression(EPNGUnknownCompressionText);
        case TPngFailure::UnknownInterlace: throw EPNGUnknownInterlace(EPNGUnknownInterlaceText);
        case TPngFailure::UnknownCriticalChunk: throw EPNGUnknownCriticalChunk(EPNGUnknownCriticalChunkText);
        case TPngFailure::InvalidPalette: throw EPNGInvalidPalette(EPNGInvalidPaletteText);
        case TPngFailure::NoImageData: throw EPNGNoImageData(EPNGNoImageDataText);
        case TPngFailure::MissingMultipleIDAT: throw EPNGMissingMultipleIDAT(EPNGMissingMultipleIDATText);
        case TPngFailure::ZLIBError:
        {
            std::string Text(EPNGZLIBErrorText);
            Text.append(ZlibErrorText(std::stoi(Detail)));
            throw EPNGZLIBError(Text);
        }
        case TPngFailure::HeaderNotPresent: throw EPNGHeaderNotPresent(EPNGHeaderNotPresentText);
        case TPngFailure::OutMemory: throw EPNGOutMemory(EPNGOutMemoryText);
        case TPngFailure::IncompatibleChunks: throw EPngError(EPngIncompatibleChunksText);
        case TPngFailure::NoSuchPaletteEntry: throw EPngError(EPngNoSuchPaletteEntryText);
        case TPngFailure::CannotResize: throw EPngError(EPngCannotResizeText);
        case TPngFailure::UnsupportedHeader: throw EPNGUnsupportedHeader(EPNGUnsupportedHeaderText);
        case TPngFailure::EmptyBitmap: throw EPNGEmptyBitmap(EPNGEmptyBitmapText);
    }
    throw EPngError(Detail);
}

}  // namespace q

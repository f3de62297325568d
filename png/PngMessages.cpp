// The one routine through which the PNG codec raises, and the zlib descriptions it appends.
// Callers name the failure; the class and the text come from here.
#include "png/PngMessages.h"


namespace q {

// Codes -6 to 2 have fixed texts with the number in brackets; 0 has the number alone, the same
// form the default builds for a code outside that range.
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
            // The count comes first in this constructor and in the last append, so each adds one
            // bracket: 7 gives "(7)".
            std::string Text(1, '(');
            Text.append(std::to_string(Code)).append(1, ')');
            return Text;
        }
    }
}

// Each case ends in a throw, so none falls into the next. Detail is read only for PictureTooLarge,
// ZLIBError and the throw after the switch; elsewhere it is ignored.
void RaisePngError(TPngFailure Failure, const std::string& Detail) {
    switch (Failure) {
        case TPngFailure::InvalidFileHeader: throw EPngInvalidFileHeader(SPngInvalidFileHeader);
        case TPngFailure::IHDRNotFirst: throw EPngIHDRNotFirst(SPngIHDRNotFirst);
        case TPngFailure::UnexpectedEnd: throw EPngUnexpectedEnd(SPngUnexpectedEnd);
        case TPngFailure::InvalidCRC: throw EPngInvalidCRC(SPngInvalidCRC);
        case TPngFailure::InvalidIHDR: throw EPngInvalidIHDR(SPngInvalidIHDR);
        case TPngFailure::SizeExceeds: throw EPngSizeExceeds(SPngSizeExceeds);
        // Shares its class with SizeExceeds, so a handler for EPngSizeExceeds catches both and
        // only the text differs.
        case TPngFailure::PictureTooLarge: throw EPngSizeExceeds(Detail);
        case TPngFailure::UnknownCompression: throw EPngUnknownCompression(SPngUnknownCompression);
        case TPngFailure::UnknownInterlace: throw EPngUnknownInterlace(SPngUnknownInterlace);
        case TPngFailure::UnknownCriticalChunk: throw EPngUnknownCriticalChunk(SPngUnknownCriticalChunk);
        case TPngFailure::InvalidPalette: throw EPngInvalidPalette(SPngInvalidPalette);
        case TPngFailure::NoImageData: throw EPngNoImageData(SPngNoImageData);
        case TPngFailure::MissingMultipleIDAT: throw EPngMissingMultipleIDAT(SPngMissingMultipleIDAT);
        case TPngFailure::ZLIBError:
        {
            std::string Text(SPngZLIBError.String());
            // Detail must start with a decimal number: std::stoi throws std::invalid_argument on
            // the default empty string, and that would replace the PNG error. "-3" ends the
            // message with "data error (-3)".
            Text.append(ZlibErrorText(std::stoi(Detail)));
            throw EPngZLIBError(Text);
        }
        case TPngFailure::HeaderNotPresent: throw EPngHeaderNotPresent(SPngHeaderNotPresent);
        case TPngFailure::OutMemory: throw EPngOutMemory(SPngOutMemory);
        // Raised as the base class, so a handler can tell this failure from the next two only by
        // its text.
        case TPngFailure::IncompatibleChunks: throw EPngError(SPngIncompatibleChunks);
        case TPngFailure::NoSuchPaletteEntry: throw EPngError(SPngNoSuchPaletteEntry);
        case TPngFailure::CannotResize: throw EPngError(SPngCannotResize);
        case TPngFailure::UnsupportedHeader: throw EPngUnsupportedHeader(SPngUnsupportedHeader);
        case TPngFailure::EmptyBitmap: throw EPngEmptyBitmap(SPngEmptyBitmap);
    }
    // Reached only by a value outside the enumerators; throwing here keeps the [[noreturn]]
    // promise.
    throw EPngError(Detail);
}

}  // namespace q

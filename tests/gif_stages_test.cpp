// The GIF coding stages driven on plain buffers, without the object tree: sizes that do not fit
// the pixels are refused instead of read or written past, and the decoder says how far it read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif/GIFDecoder.h"
#include "gif/GIFEncoder.h"
#include "gif/GIFQuantizer.h"

using namespace q;

namespace {

// Five rows give each of the four interlace passes something to do: row 0, then 4, then 2, then 1
// and 3.
constexpr int W = 7, H = 5;

std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> P(size_t(W) * H);
    // Values stay within 0 to 3, which fit the minimum code size of 2 bits used below. The I / W
    // term shifts the sequence from row to row.
    for (size_t I = 0; I < P.size(); ++I) P[I] = uint8_t((I * 5 + I / W) % 4);
    return P;
}

// The image data of Pattern after its minimum code size byte, with a byte beyond its terminator.
std::vector<uint8_t> Encoded(bool Interlaced) {
    std::vector<uint8_t> Pixels = Pattern();
    TMemoryStream Stream;
    TLZWEncoder Encoder;
    // The encoder takes the height before the width, whereas DecodeLZW takes the width first.
    Encoder.EncodeImage(Stream, 2, 4, Pixels.data(), Pixels.size(), Interlaced, H, W);
    // DecodeLZW receives the minimum code size as an argument, so the byte holding it is skipped
    // here.
    std::vector<uint8_t> Data(Stream.Bytes().begin() + 1, Stream.Bytes().end());
    Data.push_back(bsTrailer);
    return Data;
}

}  // namespace

TEST(GifStages, DecoderReadsBackWhatTheEncoderWroteAndStopsAtTheTerminator) {
    for (bool Interlaced : {false, true}) {
        SCOPED_TRACE(Interlaced);
        std::vector<uint8_t> Data = Encoded(Interlaced);
        // 0xEE is not a pattern value, so a pixel the decoder never wrote would show.
        std::vector<uint8_t> Pixels(size_t(W) * H, 0xEE);
        std::vector<std::string> Warnings;
        size_t Read = DecodeLZW(2, Data.data(), Data.size(), Pixels.data(), Pixels.size(), W, H, Interlaced,
                                [&](const char* Text) { Warnings.emplace_back(Text); });
        EXPECT_EQ(Pixels, Pattern());
        // The count takes in the terminator but not the extra byte behind it.
        EXPECT_EQ(Read, Data.size() - 1);
        EXPECT_TRUE(Warnings.empty());
        // A null output with size 0 skips over the data without storing pixels, and must report
        // the same length.
        EXPECT_EQ(DecodeLZW(2, Data.data(), Data.size(), nullptr, 0, W, H, Interlaced, nullptr), Read);
    }
}

TEST(GifStages, DecoderRefusesAnOutputShortOfTheFrame) {
    std::vector<uint8_t> Data = Encoded(false);
    // 34 bytes for a frame of 35 pixels.
    std::vector<uint8_t> Pixels(size_t(W) * H - 1, 0xEE);
    EXPECT_THROW(DecodeLZW(2, Data.data(), Data.size(), Pixels.data(), Pixels.size(), W, H, false, nullptr),
                 GIFException);
    // The refusal must come before the first write, not once the buffer is full.
    EXPECT_EQ(Pixels, std::vector<uint8_t>(Pixels.size(), 0xEE));
    EXPECT_THROW(DecodeLZW(MaxLZWMinCodeSize + 1, Data.data(), Data.size(), nullptr, 0, W, H, false, nullptr),
                 GIFException);
}

TEST(GifStages, DecoderWarnsOfDataCutShortAndKeepsWhatItHad) {
    std::vector<uint8_t> Data = Encoded(false);
    Data.resize(Data.size() / 2);
    std::vector<uint8_t> Pixels(size_t(W) * H, 0xEE);
    std::vector<std::string> Warnings;
    size_t Read = DecodeLZW(2, Data.data(), Data.size(), Pixels.data(), Pixels.size(), W, H, false,
                            [&](const char* Text) { Warnings.emplace_back(Text); });
    EXPECT_EQ(Read, Data.size());
    ASSERT_FALSE(Warnings.empty());
    EXPECT_EQ(Warnings[0], SGifPrematureEnd.String());
    // Pixels that the shortened data never reached keep their earlier content.
    EXPECT_EQ(Pixels.back(), 0xEE);
}

TEST(GifStages, EncoderRefusesInputShortOfTheFrame) {
    std::vector<uint8_t> Pixels = Pattern();
    TMemoryStream Stream;
    TLZWEncoder Encoder;
    EXPECT_THROW(Encoder.EncodeImage(Stream, 2, 4, Pixels.data(), Pixels.size() - 1, false, H, W), GIFException);
}

TEST(GifStages, QuantizerScansRowsEitherWayUpAndRefusesShortBuffers) {
    // Two rows of three blue-green-red pixels, stored with a padded stride of 12 bytes.
    const std::vector<uint8_t> TopDown = {0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9,
                                          0, 0, 0,   255, 255, 255, 0, 0, 255, 9, 9, 9};
    // The two 12-byte rows change places, padding included.
    std::vector<uint8_t> BottomUp(TopDown.begin() + 12, TopDown.end());
    BottomUp.insert(BottomUp.end(), TopDown.begin(), TopDown.begin() + 12);

    TColorQuantizer Down(16, 8), Up(16, 8);
    Down.ScanPixels(TopDown.data(), TopDown.size(), 12, 3, 2);
    // With a negative stride the pointer still names the start of the buffer, not its last row.
    Up.ScanPixels(BottomUp.data(), BottomUp.size(), -12, 3, 2);
    TRGBQuad A[16] = {}, B[16] = {};
    // Six pixels make five colours, as red occurs twice; the 9s of the padding must not count.
    ASSERT_EQ(Down.FillColorTable(A, 16), 5);
    ASSERT_EQ(Up.FillColorTable(B, 16), 5);
    for (int I = 0; I < 5; ++I) {
        EXPECT_EQ(A[I].rgbRed, B[I].rgbRed);
        EXPECT_EQ(A[I].rgbGreen, B[I].rgbGreen);
        EXPECT_EQ(A[I].rgbBlue, B[I].rgbBlue);
    }

    TColorQuantizer Short(16, 8);
    // The last row needs 12 + 9 = 21 bytes even without its padding, and 20 are given.
    EXPECT_THROW(Short.ScanPixels(TopDown.data(), TopDown.size() - 4, 12, 3, 2), GIFException);
    // A stride of 8 cannot hold three pixels of 3 bytes.
    EXPECT_THROW(Short.ScanPixels(TopDown.data(), TopDown.size(), 8, 3, 2), GIFException);
}

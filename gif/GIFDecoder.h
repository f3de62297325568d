// Decoding GIF image data into colour indices, apart from the object tree: the data sub-blocks
// come from memory or straight from a stream, and the pixels are asked for a row at a time or all
// at once, the whole frame's decode and the row reader sharing one decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Stream.h"

namespace q {

// Told each warning of a decode: data cut short, or codes wanted past the end of the data.
using TLZWWarning = std::function<void(const char* Text)>;

// Above this the code table could not hold its first codes.
inline constexpr int MaxLZWMinCodeSize = 11;

// Where the decoder takes the data sub-blocks from (the bytes after the minimum code size).
class TLZWSource {
public:
    virtual ~TLZWSource() = default;
    // The next byte, or -1 at the end of the data.
    virtual int NextByte() = 0;
    // Up to Count bytes; fewer only at the end of the data.
    virtual size_t Read(uint8_t* Out, size_t Count) = 0;
    // Steps over Count bytes, or to the end of the data.
    virtual void Skip(size_t Count) = 0;
    // The bytes taken so far.
    virtual size_t Consumed() = 0;
};

class TLZWDecoder;

// One frame's data decoded in order, as many indices at a time as asked for. The source must
// outlive it; Warn may be empty.
class TLZWPixels {
public:
    // Raises SGifBadData for a code size above MaxLZWMinCodeSize.
    TLZWPixels(int MinCodeSize, TLZWSource& Source, TLZWWarning Warn);
    ~TLZWPixels();
    TLZWPixels(const TLZWPixels&) = delete;
    TLZWPixels& operator=(const TLZWPixels&) = delete;

    // Decodes the next Count indices into Out; false once the data has stopped (an end code, or
    // no more data), Out then keeping what it held from there on, and every later call writing
    // nothing. A damaged code table raises SGifCircularEntry.
    bool Fill(uint8_t* Out, size_t Count);
    // Reads on past the last pixel as far as the frame's data goes (its end code), once every
    // pixel has been filled; nothing once the data has stopped.
    void Finish();
    // The bytes of data read.
    size_t Consumed() const;
    // What a decoder holds, besides its source.
    static size_t HeldBytes();

private:
    std::unique_ptr<TLZWDecoder> FDecoder;
    TLZWSource& FSource;
    bool FStopped = false;
};

// The data sub-blocks at the stream's position, read as the decoder asks for them.
class TLZWStreamSource final : public TLZWSource {
public:
    explicit TLZWStreamSource(TStream& Stream) : FStream(Stream), FStart(Stream.Position()) {}
    int NextByte() override { return FStream.ReadByteOrEnd(); }
    size_t Read(uint8_t* Out, size_t Count) override { return FStream.ReadUpTo(Out, Count); }
    void Skip(size_t Count) override;
    size_t Consumed() override { return size_t(FStream.Position() - FStart); }

private:
    TStream& FStream;
    int64_t FStart;
};

// Decodes the data sub-blocks at Data (the bytes after the minimum code size, through their
// terminator) into the Width x Height indices at Pixels, rows in interlace pass order when
// RowsInterlaced; pixels the data never reaches keep what they held. With no Pixels the data is
// read through and nothing kept. Raises SGifBadData for a code size above MaxLZWMinCodeSize and
// SGifBadDimensions when PixelsSize is short of Width x Height. Answers the bytes of Data read.
size_t DecodeLZW(int MinCodeSize, const uint8_t* Data, size_t Size, uint8_t* Pixels, size_t PixelsSize, int Width,
                 int Height, bool RowsInterlaced, const TLZWWarning& Warn);
// The same, the data read from Source as the decoder goes; Whole, when given, is set to whether
// the data reached the last pixel.
size_t DecodeLZW(int MinCodeSize, TLZWSource& Source, uint8_t* Pixels, size_t PixelsSize, int Width, int Height,
                 bool RowsInterlaced, const TLZWWarning& Warn, bool* Whole = nullptr);

}  // namespace q

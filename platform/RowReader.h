// Pictures read from the top down a band of rows at a time, so that a picture far larger than
// memory can still be cut: each format that can be read this way offers a row reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/PictureMetadata.h"

namespace q {

// Where row Y (counted from the top) of the working image goes: 3 x Width bytes of blue, green,
// red, as the whole picture drawn onto a white 24-bit bitmap holds it.
using TRowTarget = std::function<uint8_t*(int Y)>;

class TRowReader {
public:
    virtual ~TRowReader() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // What the file carries besides its pixels (colour profile, resolution; the orientation is
    // always upright: a picture to be turned is not read this way).
    virtual TPictureMetadata Metadata() const { return {}; }
    // The rows the reader decodes together, which the caller should ask for at once.
    virtual int BandHeight() const { return 1; }
    // Memory the reader holds between calls besides the rows it is given, at most: the budget of
    // an export counts it.
    virtual size_t HeldBytes() const = 0;
    // The first row not yet decoded.
    virtual int NextRow() const = 0;
    // Decodes the next Count rows in order from the top into Target: the very pixels loading the
    // whole picture gives. A damaged or truncated file raises the format's error, and so does
    // every later call.
    virtual void ReadRows(int Count, const TRowTarget& Target) = 0;
    // What the rows read so far got past without refusing the file (data cut short or damaged,
    // frames left out), as the whole picture's load tells it; complete once the last row is read.
    // Empty when nothing was.
    virtual std::string Notice() const { return {}; }
};

}  // namespace q

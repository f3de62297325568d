// Zero-filled storage for a bitmap's rows. Large buffers come straight from the kernel with
// huge pages asked for: their pages arrive zeroed and a photograph costs dozens of page faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q {

class TPixelBuffer {
public:
    TPixelBuffer() = default;
    // Size bytes, all zero; raises EOutOfMemory when the memory is not there.
    explicit TPixelBuffer(size_t Size);
    TPixelBuffer(const TPixelBuffer& Other);
    TPixelBuffer& operator=(const TPixelBuffer& Other);
    TPixelBuffer(TPixelBuffer&& Other) noexcept;
    TPixelBuffer& operator=(TPixelBuffer&& Other) noexcept;
    ~TPixelBuffer();

    // Replaces the contents by Size zero bytes (none for 0).
    void Reset(size_t Size) { *this = TPixelBuffer(Size); }
    void clear() { Reset(0); }
    bool empty() const { return FSize == 0; }
    uint8_t* data() { return FData; }
    const uint8_t* data() const { return FData; }
    size_t size() const { return FSize; }

private:
    void Release() noexcept;

    uint8_t* FData = nullptr;
    size_t FSize = 0;
    bool FMapped = false;
};

}  // namespace q

// Zero-filled storage for a bitmap's rows. Large buffers come straight from the kernel with
// huge pages asked for: their pages arrive zeroed and a photograph costs dozens of page faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q {

// Asks for huge pages over the whole 2 MiB pages inside [Data, Data + Size), for a large buffer
// of the C library's allocator not yet touched: it then fills with one page fault every 2 MiB
// instead of one every 4 KiB. Only advice; small buffers are left alone.
void AdviseHugePages(void* Data, size_t Size);

// Asks the C library's allocator to keep freed memory for the next allocations rather than hand
// it back to the kernel, whose fresh pages each cost a fault when first touched: every tile frees
// what the next one needs again. Blocks of 4 MiB and more are still mapped on their own and
// returned at once; up to 32 MiB of free memory stays in each arena.
void KeepFreedMemory();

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
    // Grows or shrinks the buffer keeping its first bytes, new ones zero. The pages move over
    // without being copied, so a picture can change its format in its own storage. Growing
    // raises EOutOfMemory when the memory is not there; shrinking never fails, and a buffer whose
    // memory cannot be handed back keeps its size. Either way the bytes stay.
    void Resize(size_t Size);
    // Hands the memory of the whole pages inside [From, To) back to the kernel, for a buffer read
    // front to back whose start is no longer needed; those bytes are undefined afterwards. Only
    // buffers mapped from the kernel give anything back.
    void Discard(size_t From, size_t To);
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

// Zero-filled storage for a bitmap's rows. Large buffers come straight from the kernel with
// huge pages asked for: their pages arrive zeroed and a photograph costs dozens of page faults.
#include "platform/PixelBuffer.h"

#include "platform/Exceptions.h"

#include <sys/mman.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace q {

namespace {

// Below this the C library's allocator serves well; above it, first touches of small pages
// dominate the time of filling a bitmap. Under AddressSanitizer every buffer comes from the
// allocator, so that an overrun of a large bitmap is caught like any other.
#if defined(__SANITIZE_ADDRESS__)
#define Q_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Q_ADDRESS_SANITIZER
#endif
#endif
#ifdef Q_ADDRESS_SANITIZER
constexpr size_t MappedThreshold = SIZE_MAX;
#else
constexpr size_t MappedThreshold = size_t(4) << 20;
#endif
constexpr size_t HugePage = size_t(2) << 20;

// Mapped buffers are whole huge pages long.
size_t MappedLength(size_t Size) { return (Size + HugePage - 1) / HugePage * HugePage; }

}  // namespace

void AdviseHugePages(void* Data, size_t Size) {
    if (Size < MappedThreshold || !Data) return;
    const uintptr_t Start = (reinterpret_cast<uintptr_t>(Data) + HugePage - 1) / HugePage * HugePage;
    const uintptr_t End = (reinterpret_cast<uintptr_t>(Data) + Size) / HugePage * HugePage;
    if (End > Start) madvise(reinterpret_cast<void*>(Start), End - Start, MADV_HUGEPAGE);
}

void KeepFreedMemory() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, int(size_t(4) << 20));
    mallopt(M_TRIM_THRESHOLD, int(size_t(32) << 20));
#endif
}

TPixelBuffer::TPixelBuffer(size_t Size) : FSize(Size) {
    if (Size == 0) return;
    if (Size >= MappedThreshold) {
        const size_t Length = MappedLength(Size);
        void* P = mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (P != MAP_FAILED) {
            // Only advice: without huge pages the buffer is as good, only slower to fill.
            madvise(P, Length, MADV_HUGEPAGE);
            FData = static_cast<uint8_t*>(P);
            FMapped = true;
            return;
        }
    }
    FData = static_cast<uint8_t*>(std::calloc(Size, 1));
    if (!FData) {
        FSize = 0;
        throw EOutOfMemory(SOutOfMemory);
    }
}

TPixelBuffer::TPixelBuffer(const TPixelBuffer& Other) : TPixelBuffer(Other.FSize) {
    if (FSize) std::memcpy(FData, Other.FData, FSize);
}

TPixelBuffer& TPixelBuffer::operator=(const TPixelBuffer& Other) {
    if (this != &Other) *this = TPixelBuffer(Other);
    return *this;
}

TPixelBuffer::TPixelBuffer(TPixelBuffer&& Other) noexcept
    : FData(std::exchange(Other.FData, nullptr)), FSize(std::exchange(Other.FSize, 0)),
      FMapped(std::exchange(Other.FMapped, false)) {}

TPixelBuffer& TPixelBuffer::operator=(TPixelBuffer&& Other) noexcept {
    if (this != &Other) {
        Release();
        FData = std::exchange(Other.FData, nullptr);
        FSize = std::exchange(Other.FSize, 0);
        FMapped = std::exchange(Other.FMapped, false);
    }
    return *this;
}

TPixelBuffer::~TPixelBuffer() { Release(); }

void TPixelBuffer::Resize(size_t Size) {
    if (Size == FSize) return;
    if (Size == 0 || FSize == 0) {
        TPixelBuffer Fresh(Size);
        *this = std::move(Fresh);
        return;
    }
    if (FMapped) {
        const size_t OldLength = MappedLength(FSize), NewLength = MappedLength(Size);
        if (NewLength != OldLength) {
            void* P = mremap(FData, OldLength, NewLength, MREMAP_MAYMOVE);
            if (P == MAP_FAILED) {
                if (Size < FSize) return;
                throw EOutOfMemory(SOutOfMemory);
            }
            FData = static_cast<uint8_t*>(P);
            madvise(P, NewLength, MADV_HUGEPAGE);
        }
        // Pages added by the kernel are zero, but the end of the last old page may hold bytes
        // left from a shrink.
        if (Size > FSize) std::memset(FData + FSize, 0, std::min(Size, OldLength) - FSize);
        FSize = Size;
        return;
    }
    void* P = std::realloc(FData, Size);
    if (!P) {
        if (Size < FSize) return;
        throw EOutOfMemory(SOutOfMemory);
    }
    FData = static_cast<uint8_t*>(P);
    if (Size > FSize) std::memset(FData + FSize, 0, Size - FSize);
    FSize = Size;
}

void TPixelBuffer::Discard(size_t From, size_t To) {
    if (!FMapped) return;
    const uintptr_t Page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t Start = (reinterpret_cast<uintptr_t>(FData) + From + Page - 1) / Page * Page;
    const uintptr_t End = (reinterpret_cast<uintptr_t>(FData) + std::min(To, FSize)) / Page * Page;
    if (End > Start) madvise(reinterpret_cast<void*>(Start), End - Start, MADV_DONTNEED);
}

void TPixelBuffer::Release() noexcept {
    if (FMapped) munmap(FData, MappedLength(FSize));
    else std::free(FData);
    FData = nullptr;
    FSize = 0;
    FMapped = false;
}

}  // namespace q

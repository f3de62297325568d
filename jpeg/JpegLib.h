// The bridge to libjpeg: an error manager that brings every libjpeg error back to our side of the
// C frames, the source and destination managers over memory and over streams, and holders that
// release libjpeg's state.
#pragma once

#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "jpeg/Jpeg.h"
#include "platform/DecodeLimits.h"
#include "platform/Notices.h"

namespace q {

struct TJpegErrorManager {
    jpeg_error_mgr Pub;  // first member: libjpeg sees only this part
    std::jmp_buf Jump;
    int Code;
    // libjpeg's own words for the error, taken before its state is released.
    char Reason[JMSG_LENGTH_MAX];
    // What the first warning of damaged data libjpeg went on past did to the picture.
    TText Notice;
    // Every pixel is decoded: an end of file met now only lacks the end-of-image marker.
    bool PixelsDone;
    // The end of the file was met, which a later hit marker tells was too soon.
    bool EndMet;
};

// Fills Err with libjpeg's defaults, then our error exit (jump back) and warnings kept as a
// notice rather than shown.
void InitJpegErrorManager(TJpegErrorManager& Err);

// Runs Step(Context) so that an error raised inside lands back here: answers false after an
// error, whose libjpeg message code and text are then in Err. An error leaves Step's frame by
// longjmp, so Step must hold no object with a destructor and must not throw.
using TJpegStep = void (*)(void* Context);
bool JpegGuarded(TJpegErrorManager& Err, TJpegStep Step, void* Context);

struct TJpegMemorySource {
    jpeg_source_mgr Pub;
    const uint8_t* Data;
    size_t Size;
};
// Reads Data[0..Size); past the end libjpeg is warned and given an end-of-image marker.
void SetJpegMemorySource(j_decompress_ptr Cinfo, TJpegMemorySource& Source, const uint8_t* Data, size_t Size);

struct TJpegMemoryDestination {
    jpeg_destination_mgr Pub;
    uint8_t* Buffer;  // malloc'ed; freed by the holder of the compressor
    size_t Capacity;
    size_t Length;    // bytes written, set when compression finishes
};
void SetJpegMemoryDestination(j_compress_ptr Cinfo, TJpegMemoryDestination& Destination);

// The bytes a stream source reads and a stream destination writes at once.
inline constexpr size_t JpegStreamChunk = 64 * 1024;

// Reads a stream a chunk at a time from its position; past the end libjpeg is warned and given an
// end-of-image marker, as from memory, so that a file cut short decodes the same either way. A
// failure of the stream itself is kept in Failure and libjpeg is stopped, for the holder to raise
// once libjpeg's state is released (no C++ exception crosses libjpeg's frames).
struct TJpegStreamSource {
    jpeg_source_mgr Pub;
    TStream* Stream = nullptr;
    std::vector<uint8_t> Buffer;
    std::exception_ptr Failure;
};
void SetJpegStreamSource(j_decompress_ptr Cinfo, TJpegStreamSource& Source, TStream& Stream);

// Writes into a stream each time its chunk is full and at the end; a failure of the stream is
// kept in Failure as for the source.
struct TJpegStreamDestination {
    jpeg_destination_mgr Pub;
    TStream* Stream = nullptr;
    std::vector<uint8_t> Buffer;
    std::exception_ptr Failure;
};
void SetJpegStreamDestination(j_compress_ptr Cinfo, TJpegStreamDestination& Destination, TStream& Stream);

// The progress monitor of a decompressor, which stops a file that keeps adding scans (the scan
// limits of TDecodeLimits) with the code JpegTooManyScans.
struct TJpegScanMonitor {
    jpeg_progress_mgr Pub;  // first member: libjpeg sees only this part
    TDecodeLimits Limits;
    long Allowed;  // the scans the picture's size allows, once its header is read
};

// A decompressor over bytes in memory or over a stream read as it goes, within Limits (libjpeg's
// memory, the scans of a progressive file, and the pixel limit, which the caller checks with
// Limits() once the header is read); releases libjpeg's state when it goes, and Run raises EJPEG
// (or the stream's own error) after releasing it first.
class TJpegDecompressor {
public:
    TJpegDecompressor(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits = TDecodeLimits());
    TJpegDecompressor(TStream& Stream, const TDecodeLimits& Limits);
    ~TJpegDecompressor();
    TJpegDecompressor(const TJpegDecompressor&) = delete;
    TJpegDecompressor& operator=(const TJpegDecompressor&) = delete;

    jpeg_decompress_struct Cinfo;
    // Runs a step that calls libjpeg on Context; on an error releases the decompressor and raises.
    void Run(TJpegStep Step, void* Context);
    void Run(TJpegStep Step) { Run(Step, &Cinfo); }
    // Refuses the file with a libjpeg message code, releasing the decompressor first.
    [[noreturn]] void Fail(int Code);
    const TDecodeLimits& Limits() const { return FProgress.Limits; }
    // What the damage libjpeg went on past did to the picture; none when it read whole.
    TText Notice() const { return FErr.Notice; }
    // From now on the end of the file lacks only its end-of-image marker: no pixel is missing.
    void PixelsDone() { FErr.PixelsDone = true; }

private:
    void Create(const TDecodeLimits& Limits);
    void Release();
    // Releases the decompressor and raises the error its guard caught.
    [[noreturn]] void Raise();
    TJpegErrorManager FErr;
    TJpegMemorySource FSource;
    std::unique_ptr<TJpegStreamSource> FStreamSource;
    TJpegScanMonitor FProgress;
    bool FCreated = false;
};

// A compressor into a buffer that grows as libjpeg fills it (Output), or, given a stream, into
// that stream as it goes.
class TJpegCompressor {
public:
    explicit TJpegCompressor(TStream* Stream = nullptr);
    ~TJpegCompressor();
    TJpegCompressor(const TJpegCompressor&) = delete;
    TJpegCompressor& operator=(const TJpegCompressor&) = delete;

    jpeg_compress_struct Cinfo;
    void Run(TJpegStep Step, void* Context);
    void Run(TJpegStep Step) { Run(Step, &Cinfo); }
    const uint8_t* Output() const { return FDestination.Buffer; }
    size_t OutputLength() const { return FDestination.Length; }

private:
    void Release();
    TJpegErrorManager FErr;
    TJpegMemoryDestination FDestination;
    std::unique_ptr<TJpegStreamDestination> FStreamDestination;
    bool FCreated = false;
};

// Passes the share of rows done to a progress handler, at most once every 500 milliseconds.
class TJpegRowPacer {
public:
    TJpegRowPacer(const TJPEGRowsProgress& OnProgress, unsigned Rows) : FOnProgress(OnProgress), FRows(Rows) {}
    void RowsDone(unsigned Done) {
        if (!FOnProgress || FRows == 0) return;
        const auto Now = std::chrono::steady_clock::now();
        if (Now - FLast < std::chrono::milliseconds(500)) return;
        FLast = Now;
        FOnProgress(uint8_t(uint64_t(Done) * 100 / FRows));
    }

private:
    const TJPEGRowsProgress& FOnProgress;
    unsigned FRows;
    std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
};

// The decode shared by the whole picture and its rows read from the top down.

// Rows asked of libjpeg at once: libjpeg upsamples two rows together and, handed one at a time,
// keeps the second aside and copies it over on the next call.
inline constexpr JDIMENSION JpegRowsPerRead = 16;

// What the rows libjpeg hands over hold, once decompression has started: four inks a pixel, one
// palette index a pixel (Cinfo.colormap), or three bytes, red and blue exchanged when SwapRedBlue.
struct TJpegOutput {
    bool FourComponents = false;
    bool Quantized = false;
    bool SwapRedBlue = false;
};

// Reads the header without checking its size against any limit.
void ReadJpegHeaderOnly(TJpegDecompressor& D);
// Sets the output the settings ask for (the working image's are the defaults) and starts the
// decompression, once the header is read; a file whose rows would not fit that output is refused.
TJpegOutput StartJpegDecode(TJpegDecompressor& D, const TJPEGDecodeSettings& Settings);
// Decodes the next rows, at most Count, into Rows; answers how many came (at least one).
JDIMENSION ReadJpegRows(TJpegDecompressor& D, JSAMPROW* Rows, JDIMENSION Count);
// Reads the file to its end after the last row, where a damaged trailer still raises; an end of
// file met there lacks only the end-of-image marker and gives no notice.
void FinishJpegDecode(TJpegDecompressor& D);
void CmykRowToBgr(const uint8_t* Src, uint8_t* Dst, JDIMENSION Width);
void SwapRedBlue(uint8_t* Row, JDIMENSION Width);

}  // namespace q

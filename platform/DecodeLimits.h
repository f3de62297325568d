// What reading one picture may spend, given to each loader (TGraphic::SetLimits, the working
// image's load) rather than fixed in each codec. The defaults below are the program's own, and
// the only place they are written; a fuzz target or a test passes its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace q {

// Whether a reader checks the checksums a format carries (PNG's chunk CRCs). Skipping them serves
// only the fuzz targets, so that damaged bytes reach the decoders behind the check.
enum class TCrcPolicy { Check, Skip };

// What a cut may hold in memory unless told otherwise: a picture read whole costs about
// WholePictureBytesPerPixel bytes a pixel (its working image and what decoding it takes besides).
inline constexpr uint64_t DefaultMemoryBudget = uint64_t(1) << 30;
inline constexpr uint64_t WholePictureBytesPerPixel = 4;

struct TDecodeLimits {
    // Every reader refuses a picture of more than Pixels pixels (256 megapixels, the default
    // budget at 4 bytes a pixel) or more than Side pixels across or down, before allocating
    // anything. A picture read row by row needs only a band of rows within Pixels.
    uint64_t Pixels = DefaultMemoryBudget / WholePictureBytesPerPixel;
    int64_t Side = int64_t(1) << 30;
    // Why the picture is read whole rather than row by row ("l'image est progressive"): its
    // refusal as too large says so, with the memory it would need. Empty: the plain refusal.
    std::string WhyWhole;

    // PNG: compressed text beyond InflatedText bytes, counted over all the zTXt chunks of a
    // picture, is treated as undecodable, so that small chunks cannot inflate into unbounded
    // memory; a colour profile (iCCP) inflating past ColourProfile bytes is not kept (no real
    // profile comes near it); past ChunkObjects chunk objects, ancillary chunks are skipped.
    size_t InflatedText = size_t(16) << 20;
    size_t ColourProfile = size_t(16) << 20;
    size_t ChunkObjects = 4096;

    // JPEG: libjpeg's working memory (whole-image coefficient buffers of progressive files, the
    // buffers of two-pass quantization) stays within what the pixel limit allows a 32-bit picture.
    long JpegMemory = 1L << 30;
    // Each scan of a progressive file walks the whole picture, so a file that keeps adding scans
    // is stopped: at most JpegScans scans, and fewer for large pictures (scans times pixels within
    // JpegScanWork), but never fewer than JpegScanFloor, which real files stay well below.
    long JpegScans = 1000;
    long JpegScanFloor = 32;
    uint64_t JpegScanWork = uint64_t(32) << 28;

    TCrcPolicy Crc = TCrcPolicy::Check;

    // The limits of a cut that may hold Budget bytes.
    static TDecodeLimits ForBudget(uint64_t Budget) {
        TDecodeLimits Limits;
        Limits.Pixels = Budget / WholePictureBytesPerPixel;
        return Limits;
    }
};

}  // namespace q

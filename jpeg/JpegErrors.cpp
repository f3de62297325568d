// How libjpeg's errors reach the user: the error exit jumps back into a small guard, the
// decoder or encoder is released, and EJPEG "JPEG error #<code> (<libjpeg's text>)" is raised.
// Warnings are not shown: the first that tells of damaged data becomes the picture's notice.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "jpeg/Jpeg.h"
#include "jpeg/JpegLib.h"

#include <jerror.h>

namespace q {

void JpegError(int Code, const std::string& Reason, long AllowedScans) {
    // libjpeg running out of the memory it may use is an allocation failure like any other, told
    // by the caller with the picture's name and size rather than as a codec error number.
    if (Code == JERR_OUT_OF_MEMORY || Code == JERR_NO_BACKING_STORE) throw std::bad_alloc();
    if (Code == JpegResizeRefused) throw EInvalidGraphicOperation(SChangeJPGSize);
    if (Code == JpegTooManyScans) throw EJPEG(Format(SJpegTooManyScans, {std::to_string(AllowedScans)}));
    if (Reason.empty()) throw EJPEG(Format(SJPEGError, {std::to_string(Code)}));
    throw EJPEG(Format(SJPEGErrorBecause, {std::to_string(Code), Reason}));
}

namespace {

// The exit libjpeg takes on an error: libjpeg cannot go on, so return to the guard that called
// it, with the error's text while the message's parameters are still there.
void ErrorExit(j_common_ptr Cinfo) {
    auto* Err = reinterpret_cast<TJpegErrorManager*>(Cinfo->err);
    Err->Code = Cinfo->err->msg_code;
    Err->Reason[0] = '\0';
    if (Err->Code >= 0) Cinfo->err->format_message(Cinfo, Err->Reason);
    std::longjmp(Err->Jump, 1);
}

// Whether the end of the file met now tells nothing yet: in a file of one sequential scan coded
// with Huffman tables, the decoder reads ahead and meets the end of a file that lacks only its
// end-of-image marker, and warns of a hit marker once it truly needs data that are not there. A
// progressive or arithmetic-coded file, or one of several scans, is taken as cut short at once.
bool EndWaitsForHitMarker(j_common_ptr Cinfo) {
    if (!Cinfo->is_decompressor) return false;
    const auto* D = reinterpret_cast<j_decompress_ptr>(Cinfo);
    return !D->progressive_mode && !D->arith_code && D->comps_in_scan == D->num_components;
}

// What a warning libjpeg goes on past does to the picture: an early end leaves the rest grey,
// corrupt data some blocks wrong; the others (an unknown transform, a newer JFIF version, a bad
// colour profile) leave the pixels as they are.
TText NoticeOfWarning(j_common_ptr Cinfo, TJpegErrorManager& Err) {
    switch (Cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
            if (Err.PixelsDone) return NoNotice;
            Err.EndMet = true;
            return EndWaitsForHitMarker(Cinfo) ? NoNotice : SNoticeCutShortGrey;
        case JWRN_HIT_MARKER: return Err.EndMet ? SNoticeCutShortGrey : SNoticeDamaged;
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_EXTRANEOUS_DATA: return SNoticeDamaged;
        default: return NoNotice;
    }
}

// Warnings (damaged data, early end, extra bytes) are not shown: libjpeg goes on, and the first
// that touches the pixels is kept. Levels above -1 are libjpeg's trace messages.
void EmitMessage(j_common_ptr Cinfo, int Level) {
    if (Level >= 0) return;
    auto* Err = reinterpret_cast<TJpegErrorManager*>(Cinfo->err);
    ++Err->Pub.num_warnings;
    KeepFirstNotice(Err->Notice, NoticeOfWarning(Cinfo, *Err));
}
void OutputMessage(j_common_ptr) {}

// Called between scans and rows while a file is read; ends a file that never stops adding scans.
void CheckScanCount(j_common_ptr Cinfo) {
    if (!Cinfo->is_decompressor) return;
    auto* D = reinterpret_cast<j_decompress_ptr>(Cinfo);
    auto* Monitor = reinterpret_cast<TJpegScanMonitor*>(Cinfo->progress);
    const TDecodeLimits& L = Monitor->Limits;
    const uint64_t Pixels = std::max<uint64_t>(1, uint64_t(D->image_width) * D->image_height);
    Monitor->Allowed = long(std::clamp<uint64_t>(L.JpegScanWork / Pixels, L.JpegScanFloor, L.JpegScans));
    if (D->input_scan_number > Monitor->Allowed) {
        Cinfo->err->msg_code = JpegTooManyScans;
        Cinfo->err->error_exit(Cinfo);
    }
}

}  // namespace

void InitJpegErrorManager(TJpegErrorManager& Err) {
    std::memset(&Err, 0, sizeof Err);
    jpeg_std_error(&Err.Pub);
    Err.Notice = NoNotice;
    Err.Pub.error_exit = ErrorExit;
    Err.Pub.emit_message = EmitMessage;
    Err.Pub.output_message = OutputMessage;
}

bool JpegGuarded(TJpegErrorManager& Err, TJpegStep Step, void* Context) {
    if (setjmp(Err.Jump) != 0) return false;
    Step(Context);
    return true;
}

TJpegDecompressor::TJpegDecompressor(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits) {
    Create(Limits);
    SetJpegMemorySource(&Cinfo, FSource, Data, Size);
}

TJpegDecompressor::TJpegDecompressor(TStream& Stream, const TDecodeLimits& Limits) {
    Create(Limits);
    FStreamSource = std::make_unique<TJpegStreamSource>();
    SetJpegStreamSource(&Cinfo, *FStreamSource, Stream);
}

void TJpegDecompressor::Create(const TDecodeLimits& Limits) {
    std::memset(&Cinfo, 0, sizeof Cinfo);
    std::memset(&FProgress.Pub, 0, sizeof FProgress.Pub);
    FProgress.Limits = Limits;
    FProgress.Allowed = 0;
    InitJpegErrorManager(FErr);
    Cinfo.err = &FErr.Pub;
    FCreated = true;  // destroying a zeroed object is harmless, so a failed create is released too
    Run([](void* C) { jpeg_create_decompress(static_cast<j_decompress_ptr>(C)); });
    Cinfo.mem->max_memory_to_use = Limits.JpegMemory;
    FProgress.Pub.progress_monitor = CheckScanCount;
    Cinfo.progress = &FProgress.Pub;
}

TJpegDecompressor::~TJpegDecompressor() { Release(); }

void TJpegDecompressor::Release() {
    if (!FCreated) return;
    FCreated = false;
    jpeg_destroy_decompress(&Cinfo);
}

void TJpegDecompressor::Run(TJpegStep Step, void* Context) {
    if (!JpegGuarded(FErr, Step, Context)) Raise();
}

void TJpegDecompressor::Fail(int Code) {
    FErr.Code = Cinfo.err->msg_code = Code;
    Cinfo.err->format_message(reinterpret_cast<j_common_ptr>(&Cinfo), FErr.Reason);
    Raise();
}

void TJpegDecompressor::Raise() {
    Release();
    if (FStreamSource && FStreamSource->Failure) std::rethrow_exception(FStreamSource->Failure);
    JpegError(FErr.Code, FErr.Reason, FProgress.Allowed);
}

TJpegCompressor::TJpegCompressor(TStream* Stream) {
    std::memset(&Cinfo, 0, sizeof Cinfo);
    std::memset(&FDestination, 0, sizeof FDestination);
    InitJpegErrorManager(FErr);
    Cinfo.err = &FErr.Pub;
    FCreated = true;
    Run([](void* C) { jpeg_create_compress(static_cast<j_compress_ptr>(C)); });
    // Compressing takes no more of libjpeg's memory than a decode may.
    Cinfo.mem->max_memory_to_use = TDecodeLimits().JpegMemory;
    if (Stream) {
        FStreamDestination = std::make_unique<TJpegStreamDestination>();
        SetJpegStreamDestination(&Cinfo, *FStreamDestination, *Stream);
    } else {
        SetJpegMemoryDestination(&Cinfo, FDestination);
    }
}

TJpegCompressor::~TJpegCompressor() { Release(); }

void TJpegCompressor::Release() {
    if (FCreated) {
        FCreated = false;
        jpeg_destroy_compress(&Cinfo);
    }
    std::free(FDestination.Buffer);
    FDestination.Buffer = nullptr;
    FDestination.Capacity = FDestination.Length = 0;
}

void TJpegCompressor::Run(TJpegStep Step, void* Context) {
    if (!JpegGuarded(FErr, Step, Context)) {
        Release();
        if (FStreamDestination && FStreamDestination->Failure) std::rethrow_exception(FStreamDestination->Failure);
        JpegError(FErr.Code, FErr.Reason);
    }
}

}  // namespace q

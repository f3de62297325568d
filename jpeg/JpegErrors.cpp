// How libjpeg's errors reach the user: the error exit jumps back into a small guard, the
// decoder or encoder is released, and EJPEG "JPEG error #<code> (<libjpeg's text>)" is raised.
// Warnings are silent.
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

// Warnings (damaged data, early end, extra bytes) are neither shown nor counted: libjpeg goes on.
void EmitMessage(j_common_ptr, int) {}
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

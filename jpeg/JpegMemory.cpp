// libjpeg's source and destination managers: over memory, the decoder reads the compressed bytes
// the image keeps and the encoder writes into a buffer that grows as libjpeg fills it; over a
// stream, a chunk at a time, so that neither a large file nor a large tile is held whole.
#include <cstdlib>

#include "jpeg/JpegLib.h"
#include "platform/Stream.h"

#include <jerror.h>

namespace q {

namespace {

// Two bytes handed to libjpeg once the data runs out, so that a truncated file ends cleanly.
const JOCTET FakeEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr Cinfo) {
    WARNMS(Cinfo, JWRN_JPEG_EOF);
    Cinfo->src->next_input_byte = FakeEndOfImage;
    Cinfo->src->bytes_in_buffer = sizeof FakeEndOfImage;
    return TRUE;
}

// Both sources skip by taking the bytes in turn, so that a skip past the end meets the same
// end-of-image markers whether the file is in memory or read from a stream.
void SkipInputData(j_decompress_ptr Cinfo, long Count) {
    if (Count <= 0) return;
    jpeg_source_mgr* Src = Cinfo->src;
    while (size_t(Count) > Src->bytes_in_buffer) {
        Count -= long(Src->bytes_in_buffer);
        Src->fill_input_buffer(Cinfo);
    }
    Src->next_input_byte += Count;
    Src->bytes_in_buffer -= size_t(Count);
}

void TermSource(j_decompress_ptr) {}

constexpr size_t FirstOutputCapacity = 64 * 1024;

void InitDestination(j_compress_ptr Cinfo) {
    auto* Dest = reinterpret_cast<TJpegMemoryDestination*>(Cinfo->dest);
    if (!Dest->Buffer) {
        Dest->Buffer = static_cast<uint8_t*>(std::malloc(FirstOutputCapacity));
        if (!Dest->Buffer) ERREXIT1(Cinfo, JERR_OUT_OF_MEMORY, 10);
        Dest->Capacity = FirstOutputCapacity;
    }
    Dest->Length = 0;
    Dest->Pub.next_output_byte = Dest->Buffer;
    Dest->Pub.free_in_buffer = Dest->Capacity;
}

// libjpeg calls this with the whole buffer full: double it and carry on after the old end.
boolean EmptyOutputBuffer(j_compress_ptr Cinfo) {
    auto* Dest = reinterpret_cast<TJpegMemoryDestination*>(Cinfo->dest);
    size_t Old = Dest->Capacity;
    if (Old > SIZE_MAX / 2) ERREXIT1(Cinfo, JERR_OUT_OF_MEMORY, 11);
    auto* Grown = static_cast<uint8_t*>(std::realloc(Dest->Buffer, Old * 2));
    if (!Grown) ERREXIT1(Cinfo, JERR_OUT_OF_MEMORY, 11);
    Dest->Buffer = Grown;
    Dest->Capacity = Old * 2;
    Dest->Pub.next_output_byte = Grown + Old;
    Dest->Pub.free_in_buffer = Old;
    return TRUE;
}

void TermDestination(j_compress_ptr Cinfo) {
    auto* Dest = reinterpret_cast<TJpegMemoryDestination*>(Cinfo->dest);
    Dest->Length = Dest->Capacity - Dest->Pub.free_in_buffer;
}

// The next chunk of the stream, or the end marker once the stream has no more.
boolean FillFromStream(j_decompress_ptr Cinfo) {
    auto* Src = reinterpret_cast<TJpegStreamSource*>(Cinfo->src);
    size_t Got = 0;
    bool Failed = false;
    try {
        Got = Src->Stream->ReadUpTo(Src->Buffer.data(), Src->Buffer.size());
    } catch (...) {
        Src->Failure = std::current_exception();
        Failed = true;
    }
    // Outside the handler: libjpeg's error exit leaves this frame by longjmp.
    if (Failed) ERREXIT(Cinfo, JERR_FILE_READ);
    if (Got == 0) return FillInputBuffer(Cinfo);
    Src->Pub.next_input_byte = Src->Buffer.data();
    Src->Pub.bytes_in_buffer = Got;
    return TRUE;
}

void InitStreamDestination(j_compress_ptr Cinfo) {
    auto* Dest = reinterpret_cast<TJpegStreamDestination*>(Cinfo->dest);
    Dest->Pub.next_output_byte = Dest->Buffer.data();
    Dest->Pub.free_in_buffer = Dest->Buffer.size();
}

void WriteToStream(j_compress_ptr Cinfo, size_t Count) {
    auto* Dest = reinterpret_cast<TJpegStreamDestination*>(Cinfo->dest);
    bool Failed = false;
    try {
        Dest->Stream->WriteBuffer(Dest->Buffer.data(), Count);
    } catch (...) {
        Dest->Failure = std::current_exception();
        Failed = true;
    }
    if (Failed) ERREXIT(Cinfo, JERR_FILE_WRITE);
    Dest->Pub.next_output_byte = Dest->Buffer.data();
    Dest->Pub.free_in_buffer = Dest->Buffer.size();
}

// libjpeg calls this with the whole chunk full.
boolean EmptyToStream(j_compress_ptr Cinfo) {
    auto* Dest = reinterpret_cast<TJpegStreamDestination*>(Cinfo->dest);
    WriteToStream(Cinfo, Dest->Buffer.size());
    return TRUE;
}

void TermStreamDestination(j_compress_ptr Cinfo) {
    auto* Dest = reinterpret_cast<TJpegStreamDestination*>(Cinfo->dest);
    WriteToStream(Cinfo, Dest->Buffer.size() - Dest->Pub.free_in_buffer);
}

}  // namespace

void SetJpegMemorySource(j_decompress_ptr Cinfo, TJpegMemorySource& Source, const uint8_t* Data, size_t Size) {
    Source.Data = Data;
    Source.Size = Size;
    Source.Pub.init_source = InitSource;
    Source.Pub.fill_input_buffer = FillInputBuffer;
    Source.Pub.skip_input_data = SkipInputData;
    Source.Pub.resync_to_restart = jpeg_resync_to_restart;
    Source.Pub.term_source = TermSource;
    Source.Pub.next_input_byte = Data;
    Source.Pub.bytes_in_buffer = Size;
    Cinfo->src = &Source.Pub;
}

void SetJpegMemoryDestination(j_compress_ptr Cinfo, TJpegMemoryDestination& Destination) {
    Destination.Pub.init_destination = InitDestination;
    Destination.Pub.empty_output_buffer = EmptyOutputBuffer;
    Destination.Pub.term_destination = TermDestination;
    Cinfo->dest = &Destination.Pub;
}

void SetJpegStreamSource(j_decompress_ptr Cinfo, TJpegStreamSource& Source, TStream& Stream) {
    Source.Stream = &Stream;
    Source.Buffer.resize(JpegStreamChunk);
    Source.Pub.init_source = InitSource;
    Source.Pub.fill_input_buffer = FillFromStream;
    Source.Pub.skip_input_data = SkipInputData;
    Source.Pub.resync_to_restart = jpeg_resync_to_restart;
    Source.Pub.term_source = TermSource;
    Source.Pub.next_input_byte = nullptr;
    Source.Pub.bytes_in_buffer = 0;
    Cinfo->src = &Source.Pub;
}

void SetJpegStreamDestination(j_compress_ptr Cinfo, TJpegStreamDestination& Destination, TStream& Stream) {
    Destination.Stream = &Stream;
    Destination.Buffer.resize(JpegStreamChunk);
    Destination.Pub.init_destination = InitStreamDestination;
    Destination.Pub.empty_output_buffer = EmptyToStream;
    Destination.Pub.term_destination = TermStreamDestination;
    Cinfo->dest = &Destination.Pub;
}

}  // namespace q

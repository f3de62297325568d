// giflib as the independent side of the GIF tests: decoding what we write, and writing the
// fixtures we decode, all in memory.
#pragma once

#include <gif_lib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Stream.h"

namespace gif_oracle {

struct TFrame {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlaced = false;
    std::vector<uint8_t> Indices;
    // The colours the frame uses (its local table, else the global one), as RGB triples.
    std::vector<uint8_t> Colors;
    bool LocalTable = false;
    int TransparentIndex = -1;
    int Delay = 0;
    int Disposal = 0;
};

struct TGif {
    int Width = 0, Height = 0;
    std::vector<uint8_t> GlobalColors;
    std::vector<TFrame> Frames;
};

struct TReader {
    const std::vector<uint8_t>* Bytes;
    size_t Pos = 0;
};

inline int ReadFromMemory(GifFileType* File, GifByteType* Out, int Count) {
    auto* R = static_cast<TReader*>(File->UserData);
    size_t N = std::min<size_t>(size_t(Count), R->Bytes->size() - R->Pos);
    std::memcpy(Out, R->Bytes->data() + R->Pos, N);
    R->Pos += N;
    return int(N);
}

inline std::vector<uint8_t> MapColors(const ColorMapObject* Map) {
    std::vector<uint8_t> C;
    if (!Map) return C;
    for (int I = 0; I < Map->ColorCount; ++I) {
        C.push_back(Map->Colors[I].Red);
        C.push_back(Map->Colors[I].Green);
        C.push_back(Map->Colors[I].Blue);
    }
    return C;
}

// Decodes a whole GIF with giflib; throws when giflib refuses it.
inline TGif Decode(const std::vector<uint8_t>& Bytes) {
    TReader R{&Bytes};
    int Error = 0;
    GifFileType* File = DGifOpen(&R, ReadFromMemory, &Error);
    if (!File) throw std::runtime_error("giflib open " + std::to_string(Error));
    if (DGifSlurp(File) != GIF_OK) {
        int E = File->Error;
        DGifCloseFile(File, &Error);
        throw std::runtime_error("giflib slurp " + std::to_string(E));
    }
    TGif Result;
    Result.Width = File->SWidth;
    Result.Height = File->SHeight;
    Result.GlobalColors = MapColors(File->SColorMap);
    for (int I = 0; I < File->ImageCount; ++I) {
        const SavedImage& S = File->SavedImages[I];
        TFrame F;
        F.Left = S.ImageDesc.Left;
        F.Top = S.ImageDesc.Top;
        F.Width = S.ImageDesc.Width;
        F.Height = S.ImageDesc.Height;
        F.Interlaced = S.ImageDesc.Interlace;
        F.Indices.assign(S.RasterBits, S.RasterBits + size_t(F.Width) * size_t(F.Height));
        F.LocalTable = S.ImageDesc.ColorMap != nullptr;
        F.Colors = MapColors(S.ImageDesc.ColorMap ? S.ImageDesc.ColorMap : File->SColorMap);
        GraphicsControlBlock GCB;
        if (DGifSavedExtensionToGCB(File, I, &GCB) == GIF_OK) {
            F.TransparentIndex = GCB.TransparentColor;
            F.Delay = GCB.DelayTime;
            F.Disposal = GCB.DisposalMode;
        }
        Result.Frames.push_back(std::move(F));
    }
    DGifCloseFile(File, &Error);
    return Result;
}

// A frame giflib is to write.
struct TFixtureFrame {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlaced = false;
    std::vector<uint8_t> Indices;
    std::vector<uint8_t> LocalColors;  // RGB triples; empty for none
    int TransparentIndex = -1;
    int Delay = 0;
    int Disposal = 0;
};

inline int WriteToMemory(GifFileType* File, const GifByteType* In, int Count) {
    auto* Out = static_cast<std::vector<uint8_t>*>(File->UserData);
    Out->insert(Out->end(), In, In + Count);
    return Count;
}

inline ColorMapObject* MakeMap(const std::vector<uint8_t>& Colors) {
    int Count = int(Colors.size() / 3), Size = 2;
    while (Size < Count) Size *= 2;
    std::vector<GifColorType> C(size_t(Size), GifColorType{0, 0, 0});
    for (int I = 0; I < Count; ++I) C[size_t(I)] = GifColorType{Colors[3 * I], Colors[3 * I + 1], Colors[3 * I + 2]};
    return GifMakeMapObject(Size, C.data());
}

// Writes a GIF with giflib (its own LZW encoder, interlace order and sub-blocks).
inline std::vector<uint8_t> Write(int Width, int Height, const std::vector<uint8_t>& GlobalColors,
                                  const std::vector<TFixtureFrame>& Frames, int LoopCount = -1) {
    std::vector<uint8_t> Out;
    int Error = 0;
    GifFileType* File = EGifOpen(&Out, WriteToMemory, &Error);
    if (!File) throw std::runtime_error("giflib EGifOpen");
    File->SWidth = Width;
    File->SHeight = Height;
    File->SColorResolution = 8;
    File->SBackGroundColor = 0;
    File->SColorMap = GlobalColors.empty() ? nullptr : MakeMap(GlobalColors);
    for (size_t I = 0; I < Frames.size(); ++I) {
        const TFixtureFrame& F = Frames[I];
        SavedImage* S = GifMakeSavedImage(File, nullptr);
        S->ImageDesc.Left = F.Left;
        S->ImageDesc.Top = F.Top;
        S->ImageDesc.Width = F.Width;
        S->ImageDesc.Height = F.Height;
        S->ImageDesc.Interlace = F.Interlaced;
        S->ImageDesc.ColorMap = F.LocalColors.empty() ? nullptr : MakeMap(F.LocalColors);
        S->RasterBits = static_cast<GifByteType*>(malloc(F.Indices.size()));
        std::memcpy(S->RasterBits, F.Indices.data(), F.Indices.size());
        if (I == 0 && LoopCount >= 0) {
            GifAddExtensionBlock(&S->ExtensionBlockCount, &S->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                                 (unsigned char*)"NETSCAPE2.0");
            unsigned char Loop[3] = {1, uint8_t(LoopCount), uint8_t(LoopCount >> 8)};
            GifAddExtensionBlock(&S->ExtensionBlockCount, &S->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3, Loop);
        }
        if (F.TransparentIndex >= 0 || F.Delay || F.Disposal) {
            GraphicsControlBlock GCB{F.Disposal, false, F.Delay, F.TransparentIndex};
            EGifGCBToSavedExtension(&GCB, File, int(I));
        }
    }
    // EGifSpew closes the file but leaves the saved images to the caller.
    // The screen's table is copied on the way out, the original stays ours too.
    SavedImage* Images = File->SavedImages;
    int Count = File->ImageCount;
    ColorMapObject* Global = File->SColorMap;
    bool Ok = EGifSpew(File) == GIF_OK;
    GifFreeMapObject(Global);
    for (int I = 0; I < Count; ++I) {
        GifFreeMapObject(Images[I].ImageDesc.ColorMap);
        free(Images[I].RasterBits);
        GifFreeExtensions(&Images[I].ExtensionBlockCount, &Images[I].ExtensionBlocks);
    }
    free(Images);
    if (!Ok) throw std::runtime_error("giflib EGifSpew");
    return Out;
}

}  // namespace gif_oracle

// The abstract picture class that every format implements, with its class descriptors so that
// the format registry can create graphics by class and test derivation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/DecodeLimits.h"
#include "platform/Notices.h"
#include "platform/Types.h"

namespace q {

class TGraphic;
class TBitmap;
class TCanvas;
class TStream;

// What a class reference stands for: a name, a parent and a virtual constructor.
struct TGraphicClassInfo {
    const char* Name;
    const TGraphicClassInfo* Parent;
    std::unique_ptr<TGraphic> (*Create)();
    bool InheritsFrom(const TGraphicClassInfo* Other) const {
        for (const TGraphicClassInfo* C = this; C; C = C->Parent)
            if (C == Other) return true;
        return false;
    }
};
using TGraphicClass = const TGraphicClassInfo*;

enum TProgressStage { psStarting, psRunning, psEnding };
using TNotifyEvent = std::function<void(TGraphic* Sender)>;
using TProgressEvent = std::function<void(TGraphic* Sender, TProgressStage Stage, uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;
// Told, from the thread that decodes, that the top Rows rows of Bitmap hold their final pixels.
using TRowsDecoded = std::function<void(const TBitmap& Bitmap, int Rows)>;
// Told the share of a decode done, in percent.
using TPercentDone = std::function<void(uint8_t PercentDone)>;

class TGraphic {
public:
    virtual ~TGraphic() = default;
    static TGraphicClass StaticClass();
    virtual TGraphicClass ClassType() const { return StaticClass(); }
    const char* ClassName() const { return ClassType()->Name; }
    bool InheritsFrom(TGraphicClass C) const { return ClassType()->InheritsFrom(C); }

    // Copies into Dest; the base fails with "Impossible d'affecter %s à %s".
    virtual void AssignTo(TGraphic& Dest) const;
    // Copies from Source; the base asks Source to AssignTo this graphic.
    virtual void Assign(const TGraphic& Source);
    virtual void Changed(TGraphic* Sender);
    virtual void Draw(TCanvas& Canvas, const TRect& R) = 0;
    virtual bool Equals(TGraphic& Graphic);
    virtual bool GetEmpty() const = 0;
    virtual int GetHeight() const = 0;
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual bool GetTransparent() const { return FTransparent; }
    virtual int GetWidth() const = 0;
    virtual void SetHeight(int Value) = 0;
    virtual void SetPalette(HPALETTE) {}
    virtual void SetTransparent(bool Value);
    virtual void SetWidth(int Value) = 0;
    virtual void LoadFromFile(const std::string& FileName);
    virtual void SaveToFile(const std::string& FileName);
    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    // Hands the picture over as a 24-bit bitmap of its size, drawn on white as Draw draws it,
    // when that takes no second full-size copy of its pixels; the graphic is left empty. Answers
    // nullptr when the picture is to be drawn instead: the default.
    virtual std::unique_ptr<TBitmap> ReleaseWorkingBitmap();
    // Whether DecodeRowsInto serves: a picture whose pixels come out a band of rows at a time.
    virtual bool DecodesRows() const { return false; }
    // Decodes the bitmap that Draw would show at the picture's size into Target, which the caller
    // keeps alive however the decode ends, telling OnRows as rows become final. Only where
    // DecodesRows answers true; the base raises.
    virtual void DecodeRowsInto(TBitmap& Target, const TRowsDecoded& OnRows, const TPercentDone& OnProgress);

    bool Empty() const { return GetEmpty(); }
    int Width() const { return GetWidth(); }
    int Height() const { return GetHeight(); }
    bool Transparent() const { return GetTransparent(); }
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool Value) { FPaletteModified = Value; }
    // What loading (and decoding what was loaded) may spend on the picture: the program's
    // defaults unless set before LoadFromStream or LoadFromFile.
    const TDecodeLimits& Limits() const { return FLimits; }
    void SetLimits(const TDecodeLimits& Value) { FLimits = Value; }
    // What reading the picture got past without refusing it (data cut short or damaged, frames
    // left out) and what became of it, in the language of the moment; empty for a picture read
    // whole. Only the first thing found is kept: it is what the user needs to know.
    std::string Notice() const { return NoticeString(FNotice); }
    TText NoticeText() const { return FNotice; }
    void AddNotice(TText What) { KeepFirstNotice(FNotice, What); }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    void Progress(TGraphic* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const TRect& R,
                  const std::string& Msg);
    bool FTransparent = false;
    bool FModified = false;
    bool FPaletteModified = false;
    TDecodeLimits FLimits;
    TText FNotice = NoNotice;
};

// Declares the class descriptor of a graphic class; Q_GRAPHIC_CLASS_IMPL defines it in the .cpp.
#define Q_GRAPHIC_CLASS(Name)                                       \
public:                                                             \
    static ::q::TGraphicClass StaticClass();                        \
    ::q::TGraphicClass ClassType() const override { return StaticClass(); }

#define Q_GRAPHIC_CLASS_IMPL(Name, ParentName)                                                       \
    ::q::TGraphicClass Name::StaticClass() {                                                         \
        static const ::q::TGraphicClassInfo Info{#Name, ParentName::StaticClass(),                   \
                                                 []() -> std::unique_ptr<::q::TGraphic> { return std::make_unique<Name>(); }}; \
        return &Info;                                                                                \
    }

}  // namespace q

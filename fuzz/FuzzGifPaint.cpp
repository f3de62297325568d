// Fuzz target for GIF animation: any bytes are loaded as a GIF and, when they hold a picture, the
// painter plays every frame once, without delays, in one of four drawing modes.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "gif/GIFPainter.h"
#include "platform/Canvas.h"
#include "platform/Stream.h"
#include "platform/Thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace q;
    // The modes: buffered and direct, each with and without transparency; the painter runs in a
    // thread of its own and paints through this one, as in the window.
    static const uint16_t Modes[] = {
        PaintThreaded | PaintAnimate | PaintTransparent,
        PaintThreaded | PaintAnimate,
        PaintThreaded | PaintAnimate | PaintTransparent | PaintDirect | PaintClearOnLoop,
        PaintThreaded | PaintAnimate | PaintDirect | PaintTile,
    };
    try {
        // Every frame is rendered whole and composed over the whole screen: screens and frames
        // of more than a megapixel are refused as they are read, and the work of the whole
        // animation is bounded below, to keep each input fast.
        TDecodeLimits Limits;
        Limits.Pixels = 1024 * 1024;
        TGIFImage Image;
        Image.SetLimits(Limits);
        TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
        Image.LoadFromStream(Stream);
        if (Image.Width() <= 0 || Image.Height() <= 0 || Image.Images().Count() == 0) return 0;
        int64_t Work = int64_t(Image.Width()) * Image.Height() * Image.Images().Count();
        for (int I = 0; I < Image.Images().Count(); ++I)
            Work += int64_t(Image.Images()[I]->Width()) * Image.Images()[I]->Height();
        if (Work > 4096 * 1024) return 0;
        Image.DrawFlags = Modes[Size % 4];
        Image.AnimationPace = -1;
        TBitmap Target(Image.Width() + 3, Image.Height() + 2, pf24bit);
        Target.Canvas().StretchDraw(Rect(1, 1, Image.Width() + 2, Image.Height() + 1), &Image);
        while (Image.LivePainters() > 0) CheckSynchronize(1);
    } catch (const std::exception&) {
    }
    return 0;
}

// The animation painter: plays the frames of a GIF image onto a canvas with their delays,
// disposal methods and loop count, in a thread of its own that paints through the GUI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gif/GIFImage.h"
#include "platform/Canvas.h"
#include "platform/Thread.h"

namespace q {

// Timing of an animation: a delay unit lasts 12 ms; no delay counts as 10 units, less than 3 as 3,
// and the caller's thread caps a delay at 1000 units.
inline constexpr int MsPerDelayUnit = 12;
inline constexpr int DefaultDelay = 10;
inline constexpr int MinimumDelay = 3;
inline constexpr int MaximumSyncDelay = 1000;
inline constexpr int SyncSleepSlice = 100;
// The delay in units before the next frame, for a control extension's delay (0 for none).
int FrameDelayUnits(int ControlDelay, bool Threaded);
// The wait in milliseconds for a delay at a pace (percent), after Outside milliseconds spent
// outside the previous wait; -1 waits without end.
int64_t PacedWait(int DelayUnits, int Pace, int64_t Outside, bool Threaded);

class TGIFPainter : public TThread {
public:
    TGIFPainter(TGIFImage* Owner, uint16_t Flags, const TRect& Rect, TCanvas* Target, TGIFPainter** OwnerSlot);
    ~TGIFPainter() override;

    void Launch() { Start(); }
    // Ends the painter as soon as it can, cutting a delay short.
    void RequestStop();
    bool Threaded() const { return FFlags & PaintThreaded; }
    bool Detached() const { return FDetached; }
    TCanvas* Target() const { return FTarget; }
    const TRect& TargetRect() const { return FRect; }
    uint16_t Flags() const { return FFlags; }

    int CurrentFrame = -1;
    // Written by paint steps and at each start, read by Draw while it waits.
    std::atomic<bool> FirstFramePainted{false};
    std::atomic<bool> RestartPending{false};
    uint8_t Disposal = 0;
    uint8_t PreviousDisposal = 0;
    TColor BackgroundColor = clWhite;
    std::unique_ptr<TBitmap> WorkBuffer, ScratchBuffer, Backdrop;
    // The message of an error met while painting; it never leaves the painter.
    std::string PendingError;
    TGIFPainterEvent OnStartPaint, OnPaint, OnAfterPaint, OnLoop, OnEndPaint;

    // The termination handler, run in the GUI thread: the painter leaves its image.
    void Detach();
    // Runs the animation (the thread's body, or directly in the caller's thread).
    void Execute() override;

private:
    void RunInPaintContext(const std::function<void()>& Step);
    void Raise(const TGIFPainterEvent& Event);
    void WaitBeforeFrame(TGIFSubImage& Frame);
    void PaintFrameDirect();
    void PaintFrameBuffered();
    void ClearFrameArea();
    TGIFSubImage& Frame();

    TGIFImage* FOwner;
    TCanvas* FTarget;
    TRect FRect;
    uint16_t FFlags;
    int FPace;
    TGIFPainter** FOwnerSlot;
    std::unique_ptr<TEvent> FWakeEvent;
    int FDelay = 0;
    int64_t FLastTime = 0;
    int64_t FCarried = 0;
    bool FDetached = false;
};

}  // namespace q

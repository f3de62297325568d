// Playing an animation: the painter's passes, frames, waits and disposal buffers, and how an
// image starts, stops and waits for its painters. Everything that paints runs in the GUI thread.
#include "gif/GIFPainter.h"

#include <algorithm>
#include <thread>

#include "gif/GIFExtensions.h"

namespace q {

namespace {

// A steady clock does not jump when the system time is set. Its values have no meaning as dates,
// so only differences between them are used.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Rounds to the nearest integer, halves away from zero, where plain division would cut towards
// zero: 5 / 2 gives (10 + 2) / 4 = 3, and -5 / 2 gives -3. D must be positive.
int64_t RoundedDiv(int64_t N, int64_t D) {
    const int64_t Q = (2 * (N < 0 ? -N : N) + D) / (2 * D);
    return N < 0 ? -Q : Q;
}

// Moves R to the origin, turning target coordinates into those of a buffer of the same size.
TRect WholeRect(const TRect& R) { return Rect(0, 0, R.Width(), R.Height()); }

// A bitmap of R's size holding what the canvas shows in R.
std::unique_ptr<TBitmap> CopyOf(TCanvas& Canvas, const TRect& R) {
    auto B = std::make_unique<TBitmap>(R.Width(), R.Height(), pf24bit);
    StretchBlt(*B, WholeRect(R), Canvas.Bitmap(), R, cmSrcCopy);
    return B;
}

}  // namespace

// A delay of 0 takes the default, and other delays are raised to the minimum. Without a thread the
// wait blocks the caller, so a stored delay is also capped there.
int FrameDelayUnits(int ControlDelay, bool Threaded) {
    if (ControlDelay == 0) return DefaultDelay;
    int Delay = std::max(ControlDelay, MinimumDelay);
    if (!Threaded) Delay = std::min(Delay, MaximumSyncDelay);
    return Delay;
}

// Answers the milliseconds to wait, with Pace in percent. Half of the time spent outside waits is
// taken off: a nominal 100 ms with 20 ms outside at pace 200 gives (100 - 10) * 100 / 200 = 45.
// The result is negative when that half exceeds the delay. For pace 0 or below, a threaded painter
// gets -1 and a blocking one the longest wait allowed to it.
int64_t PacedWait(int DelayUnits, int Pace, int64_t Outside, bool Threaded) {
    if (Pace <= 0) return Threaded ? -1 : int64_t(MaximumSyncDelay) * MsPerDelayUnit;
    return RoundedDiv((int64_t(DelayUnits) * MsPerDelayUnit - Outside / 2) * 100, Pace);
}

// ---------------------------------------------------------------------------------------------
// The painter

TGIFPainter::TGIFPainter(TGIFImage* Owner, uint16_t Flags, const TRect& R, TCanvas* Target, TGIFPainter** OwnerSlot)
    : TThread(true), FOwner(Owner), FTarget(Target), FRect(R), FFlags(Flags), FPace(Owner->AnimationPace),
      FOwnerSlot(OwnerSlot) {
    // The event lets a stop request cut a wait short, so it exists only where a thread will wait.
    // At a negative pace there are no waits.
    if ((Flags & PaintThreaded) && (Flags & PaintAnimate) && Owner->Images().Count() > 1 && FPace >= 0)
        FWakeEvent = std::make_unique<TEvent>(false, false);
    // When the thread ends by itself the painter lets go of its image and buffers, but the object
    // stays in the image's list until it is stopped.
    OnTerminate = [this](TThread*) { Detach(); };
}

TGIFPainter::~TGIFPainter() = default;

// The flag is set before the event, so that a painter woken from its wait finds Terminated() true
// and leaves its loops. Normal priority keeps a low-priority painter from holding up the caller
// that joins it.
void TGIFPainter::RequestStop() {
    Terminate();
    if (FWakeEvent) FWakeEvent->SetEvent();
    Priority = tpNormal;
}

void TGIFPainter::Detach() {
    // Both the termination handler and the code that joins the painter call this, so the second
    // call must do nothing.
    if (FDetached) return;
    FDetached = true;
    if (FOwner) {
        std::lock_guard<std::recursive_mutex> G(FOwner->PainterLock());
        // The slot is cleared only if it still names this painter, since a newer one may have
        // taken it over.
        if (FOwnerSlot && *FOwnerSlot == this) *FOwnerSlot = nullptr;
    }
    // Steps handed over from the thread test FOwner and do nothing once it is null.
    FOwner = nullptr;
    WorkBuffer.reset();
    ScratchBuffer.reset();
    Backdrop.reset();
}

// Valid only while the painter is attached and CurrentFrame names an existing frame.
TGIFSubImage& TGIFPainter::Frame() { return *FOwner->Images()[CurrentFrame]; }

// A step handed to the GUI thread may run after the painter was told to stop: it then does nothing.
void TGIFPainter::RunInPaintContext(const std::function<void()>& Step) {
    if (Terminated()) return;
    if (Threaded())
        TThread::Synchronize([&] {
            if (!Terminated() && FOwner) Step();
        });
    else
        Step();
}

void TGIFPainter::Raise(const TGIFPainterEvent& Event) {
    if (Event) RunInPaintContext([&] { Event(*this); });
}

// Plays the animation in three nested loops: restarts, passes and frames. Terminated() is tested
// again after each wait, event and painting step, because any of them can bring a stop request.
void TGIFPainter::Execute() {
    try {
        RestartPending = true;
        while (RestartPending && !Terminated()) {
            CurrentFrame = 0;
            Raise(OnStartPaint);
            FirstFramePainted = false;
            RestartPending = false;
            // Without a loop extension there is one pass, starting at frame 0.
            int LoopsLeft = 1, LoopStart = 0;
            bool LoopSeen = false;
            // A threaded painter shows its first frame without waiting.
            FDelay = Threaded() ? 0 : 1;
            PreviousDisposal = 1;
            FLastTime = NowMs();
            FCarried = 0;
            while ((LoopsLeft != 0 || (FFlags & PaintLoopForever)) && !Terminated() && !RestartPending) {
                CurrentFrame = LoopStart;
                // FirstFramePainted is still false in the first pass, so the loop event comes only
                // before repeated ones.
                if (FirstFramePainted) Raise(OnLoop);
                while (CurrentFrame < FOwner->Images().Count() && !Terminated() && !RestartPending) {
                    TGIFSubImage& F = Frame();
                    if (F.Empty()) break;
                    WaitBeforeFrame(F);
                    if (Terminated()) break;
                    Raise(OnPaint);
                    if (Terminated()) break;
                    Disposal = 1;
                    for (int E = 0; E < F.Extensions().Count(); ++E) {
                        TGIFExtension* Ext = F.Extensions()[E];
                        if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(Ext)) {
                            // Repeated passes meet the same extension again. Reading it a second
                            // time would reset the count, and the loop would not end.
                            if (LoopSeen) continue;
                            LoopSeen = true;
                            const bool Endless = Loop->RepeatCount == 0 || (FFlags & PaintLoopForever);
                            // A count of -1 is not decremented, so it never reaches 0 and the
                            // thread plays until stopped. A count of 3 makes three passes
                            // including the current one. A blocking painter keeps a count of 0 and
                            // ends after this pass unless PaintLoopForever is set.
                            LoopsLeft = Endless && Threaded() ? -1 : Loop->RepeatCount;
                            // Later passes start at the frame that carries the loop extension, so
                            // frames before it are shown once.
                            LoopStart = CurrentFrame;
                        } else if (auto* Control = dynamic_cast<TGIFGraphicControlExtension*>(Ext)) {
                            Disposal = uint8_t(Control->Disposal());
                        }
                    }
                    RunInPaintContext([this] {
                        if (WorkBuffer)
                            PaintFrameBuffered();
                        else
                            PaintFrameDirect();
                    });
                    PreviousDisposal = Disposal;
                    if (Terminated()) break;
                    // The delay belongs to the frame just painted but is waited out before the
                    // next one. After the last frame of the last pass there is therefore no wait.
                    FDelay = FrameDelayUnits(F.ControlExtension ? F.ControlExtension->Delay : 0, Threaded());
                    const int Noted = CurrentFrame;
                    Raise(OnAfterPaint);
                    if (Terminated()) break;
                    // An event handler may have moved CurrentFrame, and its choice then stands.
                    if (CurrentFrame == Noted) ++CurrentFrame;
                    if (!(FFlags & PaintAnimate)) break;
                }
                if (LoopsLeft > 0) --LoopsLeft;
                if (!((FFlags & PaintAnimate) && (FFlags & PaintLoop))) break;
            }
        }
        // No frame is current during the end event, so Frame() must not be used there.
        CurrentFrame = -1;
        Raise(OnEndPaint);
    } catch (const std::exception& E) {
        // The exception does not leave the painter: its text is kept in PendingError and the
        // painter counts as terminated.
        Terminate();
        PendingError = E.what();
    }
}

void TGIFPainter::WaitBeforeFrame(TGIFSubImage& F) {
    if (FDelay <= 0) {
        std::this_thread::yield();
        return;
    }
    // The frame is rendered now, so that rendering happens during the wait.
    RunInPaintContext([&F] { F.Bitmap(); });
    const int64_t Now = NowMs();
    // FLastTime is the start of the previous wait and FCarried its planned length, so what remains
    // is the time spent outside it. With a wait of 90 ms begun at 1000 and Now at 1120, that is 30
    // ms, and a nominal 100 ms at pace 100 becomes 85. A negative result is not waited for, but
    // being carried it makes the next outside time longer.
    int64_t Wait = PacedWait(FDelay, FPace, Now - FLastTime - FCarried, Threaded());
    if (FPace > 0) FCarried = Wait;
    FLastTime = Now;
    if (Threaded()) {
        // A negative pace plays without waits; pace 0 holds the frame until the painter is stopped.
        if ((Wait > 0 || FPace == 0) && FWakeEvent) {
            if (FWakeEvent->WaitFor(Wait < 0 ? -1 : int(Wait))) {
                // The planned wait did not run its course, so timing starts afresh from now.
                FCarried = 0;
                FLastTime = NowMs();
            }
        }
        return;
    }
    Wait = std::max<int64_t>(Wait, 1);
    // Sleeps in short slices so that a stop or restart is noticed soon. The time really spent is
    // subtracted, as a sleep may last longer than asked.
    while (Wait > 0 && !Terminated() && !RestartPending) {
        const int64_t Start = NowMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(Wait, SyncSleepSlice)));
        Wait -= NowMs() - Start;
    }
}

void TGIFPainter::PaintFrameDirect() {
    Frame().DrawFrame(*FTarget, FRect, FFlags & PaintTile, FFlags & PaintTransparent);
    FirstFramePainted = true;
}

// The work buffer holds the picture that the next frame builds on, while the target holds what is
// seen now. The disposal of the current frame decides where it is drawn and what is left in the
// buffer.
void TGIFPainter::PaintFrameBuffered() {
    const bool ClearFirst = (FFlags & PaintClearOnLoop) && CurrentFrame == 0;
    TCanvas* Surface = nullptr;
    TRect SurfaceRect = WholeRect(FRect);
    bool CopyToTarget = false, ClearAfter = false;
    switch (Disposal) {
        case 0:
        case 1: Surface = &WorkBuffer->Canvas(); CopyToTarget = true; break;
        case 2:
            Surface = &WorkBuffer->Canvas();
            // The frame is copied to the target before its area is cleared in the buffer, so it
            // stays visible until the next frame replaces it.
            CopyToTarget = ClearAfter = true;
            break;
        case 3:
            // The frame must leave no trace in the work buffer. After disposal 0 or 1 the target
            // already shows the buffer's content, so drawing straight onto it is enough. After 2
            // or 3 the target still shows the frame to be removed, so the picture is built in the
            // scratch copy.
            if (PreviousDisposal <= 1) {
                Surface = FTarget;
                SurfaceRect = FRect;
            } else if (PreviousDisposal <= 3) {
                ScratchBuffer->Assign(*WorkBuffer);
                Surface = &ScratchBuffer->Canvas();
                CopyToTarget = true;
            }
            break;
        default: break;
    }
    if (Surface) {
        if (ClearFirst) ClearFrameArea();
        Frame().DrawFrame(*Surface, SurfaceRect, FFlags & PaintTile, FFlags & PaintTransparent);
        if (CopyToTarget) {
            StretchBlt(FTarget->Bitmap(), FRect, Surface->Bitmap(), SurfaceRect, cmSrcCopy);
            FTarget->Changed();
        }
        if (ClearAfter) ClearFrameArea();
    }
    FirstFramePainted = true;
}

// Puts the current frame's area of the work buffer back as it was before the animation.
void TGIFPainter::ClearFrameArea() {
    TGIFSubImage& F = Frame();
    const TRect Whole = WholeRect(FRect);
    const int SW = FOwner->Width(), SH = FOwner->Height();
    std::vector<TRect> Areas;
    if (FFlags & PaintTile) {
        // One area per tile, a screen size apart: with a screen 100 wide, a frame at 10 and a
        // target 250 wide, X takes 10, 110 and 210. A screen size of 0 would never advance, hence
        // the tests.
        for (int Y = F.Top(); Y < Whole.Bottom && SH > 0; Y += SH)
            for (int X = F.Left(); X < Whole.Right && SW > 0; X += SW) Areas.push_back(Bounds(X, Y, F.Width(), F.Height()));
    } else
        Areas.push_back(F.MapFrameRect(Whole));
    TCanvas& Work = WorkBuffer->Canvas();
    for (const TRect& A : Areas) {
        if ((FFlags & PaintTransparent) && Backdrop) {
            StretchBlt(WorkBuffer->Canvas().Bitmap(), A, *Backdrop, A, cmSrcCopy);
        } else {
            const bool TiledPart = (FFlags & PaintTile) && F.Width() != SW && F.Height() != SH;
            Work.Brush.Color = TiledPart ? FOwner->BackdropColor : BackgroundColor;
            Work.Brush.Style = bsSolid;
            Work.FillRect(A);
        }
    }
    Work.Changed();
}

// ---------------------------------------------------------------------------------------------
// The image's side

TGIFPainter* TGIFImage::CreatePainter(TGIFPainter** OwnerSlot, TCanvas& Target, uint16_t Flags, const TRect& R) {
    if (GetEmpty() || R.Width() <= 0 || R.Height() <= 0) {
        if (OwnerSlot) *OwnerSlot = nullptr;
        return nullptr;
    }
    // A single frame has nothing to animate, so it is painted at once in the caller's thread.
    if (FFrames.Count() == 1) Flags &= uint16_t(~(PaintThreaded | PaintAnimate));
    TGIFPainterOwner Owned(new TGIFPainter(this, Flags, R, &Target, OwnerSlot));
    TGIFPainter* Painter = Owned.get();
    if (BackdropColor != clNone)
        Painter->BackgroundColor = BackdropColor;
    else if (GlobalColorMap().Count() == 0)
        Painter->BackgroundColor = clWhite;
    else
        Painter->BackgroundColor = BackgroundColor();
    // PaintClearOnLoop also erases frame areas, so it needs the same buffers as disposal 2. With
    // neither disposal 2 nor 3 there is no work buffer, and frames go straight onto the target.
    bool Dispose2 = Flags & PaintClearOnLoop, Dispose3 = false;
    for (int I = 0; I < FFrames.Count(); ++I)
        if (FFrames[I]->ControlExtension) {
            Dispose2 = Dispose2 || FFrames[I]->ControlExtension->Disposal() == 2;
            Dispose3 = Dispose3 || FFrames[I]->ControlExtension->Disposal() == 3;
        }
    // Erasing under a transparent picture must bring back what the canvas showed, so it is copied
    // before anything is painted.
    if (Dispose2 && (Flags & PaintTransparent)) Painter->Backdrop = CopyOf(Target, R);
    if (Dispose2 || Dispose3) {
        Painter->WorkBuffer = CopyOf(Target, R);
        Painter->ScratchBuffer = std::make_unique<TBitmap>(R.Width(), R.Height(), pf24bit);
        Painter->WorkBuffer->Canvas().Brush.Color = Painter->ScratchBuffer->Canvas().Brush.Color =
            Painter->BackgroundColor;
    }
    {
        // Listed before it can run, so that a request to stop all painters reaches it.
        std::lock_guard<std::recursive_mutex> G(FPainterLock);
        if (OwnerSlot) *OwnerSlot = Painter;
        FPainters.push_back(std::move(Owned));
    }
    Painter->OnStartPaint = StartPaintHandler;
    Painter->OnPaint = PaintHandler;
    Painter->OnAfterPaint = AfterPaintHandler;
    Painter->OnLoop = LoopHandler;
    Painter->OnEndPaint = EndPaintHandler;
    if (Painter->Threaded()) {
        Painter->Priority = TThreadPriority(std::clamp(PainterPriority, int(tpIdle), int(tpTimeCritical)));
        return Painter;
    }
    // A blocking painter plays completely within this call and is then detached and freed, so the
    // caller gets no pointer to it.
    Painter->Execute();
    Painter->Detach();
    std::lock_guard<std::recursive_mutex> G(FPainterLock);
    std::erase_if(FPainters, [Painter](const TGIFPainterOwner& P) { return P.get() == Painter; });
    if (OwnerSlot) *OwnerSlot = nullptr;
    return nullptr;
}

int TGIFImage::LivePainters() {
    std::lock_guard<std::recursive_mutex> G(FPainterLock);
    // Ended painters remain in the list until stopped, so the list's size alone would count too
    // many.
    return int(std::count_if(FPainters.begin(), FPainters.end(),
                             [](const TGIFPainterOwner& P) { return !P->Detached(); }));
}

void TGIFPainterDeleter::operator()(TGIFPainter* Painter) const { delete Painter; }

// Painters are asked to stop, then joined: their last steps and their termination handler run
// here, in the GUI thread, while it waits.
void TGIFImage::StopActivePainter() {
    TGIFPainterOwner Stopped;
    {
        // The lock covers only the request and the removal from the list. It is released before
        // joining, because the painter takes the same lock when it detaches.
        std::lock_guard<std::recursive_mutex> G(FPainterLock);
        if (ActivePainter) {
            ActivePainter->RequestStop();
            for (auto& P : FPainters)
                if (P.get() == ActivePainter) Stopped = std::move(P);
            // Moving the owner out left a null entry, which the other loops over the list would
            // dereference.
            std::erase(FPainters, nullptr);
        }
    }
    if (Stopped) {
        Stopped->WaitFor();
        // Does nothing if the termination handler has already detached it.
        Stopped->Detach();
    }
    CompositeBitmap.reset();
}

void TGIFImage::StopAllPainters() {
    std::vector<TGIFPainterOwner> Stopped;
    {
        std::lock_guard<std::recursive_mutex> G(FPainterLock);
        // All are asked to stop before the first is joined, so they wind down side by side instead
        // of one after another.
        for (auto It = FPainters.rbegin(); It != FPainters.rend(); ++It) (*It)->RequestStop();
        Stopped.swap(FPainters);
    }
    for (auto& P : Stopped) {
        P->WaitFor();
        P->Detach();
    }
    CompositeBitmap.reset();
}

void TGIFImage::ReleaseComposite() { StopActivePainter(); }

}  // namespace q

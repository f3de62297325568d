// The animation painter: the first frame painted before Draw returns, passes and loop counts,
// disposal methods, pace, and stopping a painter that waits out a long delay.
#include <gtest/gtest.h>

#include <chrono>

#include "gif/GIFExtensions.h"
#include "gif/GIFPainter.h"

using namespace q;

namespace {

struct TFrameSetup {
    int Left, Width;
    uint8_t Index;
    int Disposal;
    int Delay;
};

// A 4 x 1 screen over black, white, lime, blue; one frame per setup.
std::unique_ptr<TGIFImage> Animation(const std::vector<TFrameSetup>& Setups, int Loops = -1) {
    auto Image = std::make_unique<TGIFImage>();
    for (TColor C : {clBlack, clWhite, clLime, clBlue}) Image->GlobalColorMap().Add(C);
    Image->SetWidth(4);
    Image->SetHeight(1);
    for (size_t I = 0; I < Setups.size(); ++I) {
        const TFrameSetup& S = Setups[I];
        auto Frame = std::make_unique<TGIFSubImage>(Image.get());
        Frame->SetBounds(S.Left, 0, S.Width, 1);
        for (int X = 0; X < S.Width; ++X) Frame->Scanline(0)[X] = S.Index;
        if (I == 0 && Loops >= 0) {
            auto Loop = std::make_unique<TGIFAppExtNSLoop>(Frame.get());
            Loop->RepeatCount = uint16_t(Loops);
            Frame->Extensions().Add(std::move(Loop));
        }
        auto Control = std::make_unique<TGIFGraphicControlExtension>(Frame.get());
        Control->SetDisposal(S.Disposal);
        Control->Delay = uint16_t(S.Delay);
        Frame->Extensions().Add(std::move(Control));
        Image->Add(std::move(Frame));
    }
    return Image;
}

std::unique_ptr<TBitmap> Red(int W = 4) {
    auto B = std::make_unique<TBitmap>(W, 1, pf24bit);
    for (int X = 0; X < W; ++X) B->SetPixel(X, 0, clRed);
    return B;
}

std::vector<TColor> Row(const TBitmap& B) {
    std::vector<TColor> R;
    for (int X = 0; X < B.Width(); ++X) R.push_back(B.GetPixel(X, 0));
    return R;
}

// Serves the painter's steps until Done or the time runs out.
bool ServeUntil(const std::function<bool()>& Done, int TimeoutMs = 5000) {
    auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End) return false;
        CheckSynchronize(5);
    }
    return true;
}

// Plays the animation without waits and records the composite after every frame.
struct TRecorder {
    std::vector<int> Frames;
    std::vector<std::vector<TColor>> Pictures;
    bool Ended = false;
    void Attach(TGIFImage& Image) {
        Image.AnimationPace = -1;
        Image.AfterPaintHandler = [this, &Image](TGIFPainter& P) {
            Frames.push_back(P.CurrentFrame);
            Pictures.push_back(Row(*Image.CompositeBitmap));
        };
        Image.EndPaintHandler = [this](TGIFPainter&) { Ended = true; };
    }
};

}  // namespace

TEST(GifPainter, DelayAndPaceArithmetic) {
    EXPECT_EQ(FrameDelayUnits(0, true), 10);
    EXPECT_EQ(FrameDelayUnits(2, true), 3);
    EXPECT_EQ(FrameDelayUnits(5000, true), 5000);
    EXPECT_EQ(FrameDelayUnits(5000, false), 1000);
    EXPECT_EQ(PacedWait(3, 100, 0, true), 36);
    EXPECT_EQ(PacedWait(10, 100, 0, true), 120);
    EXPECT_EQ(PacedWait(10, 200, 0, true), 60);
    // Half of the time spent outside the previous wait is taken off.
    EXPECT_EQ(PacedWait(10, 100, 40, true), 100);
    EXPECT_EQ(PacedWait(10, 0, 0, true), -1);
    EXPECT_EQ(PacedWait(10, 0, 0, false), 12000);
}

TEST(GifPainter, FirstFrameBeforeDrawReturnsAndFreeingStopsAtOnce) {
    auto Image = Animation({{0, 4, 1, 1, 500}, {0, 4, 2, 1, 500}});
    auto Target = Red();
    Target->Canvas().Draw(0, 0, Image.get());
    EXPECT_EQ(Row(*Target), std::vector<TColor>(4, clWhite));
    ASSERT_NE(Image->ActivePainter, nullptr);
    EXPECT_EQ(Image->LivePainters(), 1);
    // The painter waits out 500 units (6 s); freeing the image cuts that short.
    auto Start = std::chrono::steady_clock::now();
    Image.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
}

TEST(GifPainter, LoopCountPlaysThatManyPasses) {
    auto Image = Animation({{0, 4, 1, 1, 1}, {0, 4, 2, 1, 1}}, 3);
    TRecorder R;
    R.Attach(*Image);
    auto Target = Red();
    Target->Canvas().Draw(0, 0, Image.get());
    ASSERT_TRUE(ServeUntil([&] { return R.Ended; }));
    EXPECT_EQ(R.Frames, (std::vector<int>{0, 1, 0, 1, 0, 1}));
    ASSERT_TRUE(ServeUntil([&] { return Image->LivePainters() == 0; }));
    EXPECT_EQ(Image->ActivePainter, nullptr);
}

// What each disposal leaves for the next frame, over the red target, after every frame.
TEST(GifPainter, DisposalMethods) {
    struct TCase {
        const char* Name;
        std::vector<TFrameSetup> Setups;
        bool ClearOnLoop;
        std::vector<std::vector<TColor>> Pictures;
    };
    const std::vector<TColor> White(4, clWhite);
    const TCase Cases[] = {
        // The first frame's area goes back to the backdrop, the red target, after it.
        {"2, to the backdrop", {{0, 4, 1, 2, 1}, {0, 2, 2, 1, 1}}, false,
         {White, {clLime, clLime, clRed, clRed}}},
        // The next frame is painted over the picture as it was before the second.
        {"3 after 1, to the previous picture", {{0, 4, 1, 1, 1}, {0, 2, 2, 3, 1}, {2, 2, 3, 1, 1}}, false,
         {White, {clLime, clLime, clWhite, clWhite}, {clWhite, clWhite, clBlue, clBlue}}},
        // Not drawn by the buffered painter (clearing on loop makes it buffered); the animation
        // goes on.
        {"5, unknown", {{0, 4, 1, 1, 1}, {0, 4, 2, 5, 1}, {0, 1, 3, 1, 1}}, true,
         {White, White, {clBlue, clWhite, clWhite, clWhite}}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Image = Animation(C.Setups);
        if (C.ClearOnLoop) Image->DrawFlags |= PaintClearOnLoop;
        TRecorder R;
        R.Attach(*Image);
        auto Target = Red();
        Target->Canvas().Draw(0, 0, Image.get());
        ASSERT_TRUE(ServeUntil([&] { return R.Ended; }));
        EXPECT_EQ(R.Pictures, C.Pictures);
    }
}

TEST(GifPainter, PaceZeroHoldsTheFirstFrame) {
    auto Image = Animation({{0, 4, 1, 1, 1}, {0, 4, 2, 1, 1}});
    Image->AnimationPace = 0;
    int Painted = 0;
    Image->AfterPaintHandler = [&](TGIFPainter&) { ++Painted; };
    auto Target = Red();
    Target->Canvas().Draw(0, 0, Image.get());
    EXPECT_FALSE(ServeUntil([&] { return Painted > 1; }, 150));
    EXPECT_EQ(Painted, 1);
}

TEST(GifPainter, PainterInTheCallersThreadPlaysOnce) {
    auto Image = Animation({{0, 4, 1, 1, 1}, {0, 2, 2, 1, 1}}, 0);
    Image->DrawFlags = uint16_t(Image->DrawFlags & ~PaintThreaded);
    Image->AnimationPace = 1000;
    int Painted = 0;
    Image->AfterPaintHandler = [&](TGIFPainter&) { ++Painted; };
    auto Target = Red();
    Target->Canvas().Draw(0, 0, Image.get());
    EXPECT_EQ(Painted, 2);
    EXPECT_EQ(Image->LivePainters(), 0);
    EXPECT_EQ(Row(*Target), (std::vector<TColor>{clLime, clLime, clWhite, clWhite}));
}

// Drawing a GIF image onto a bitmap: transparency through the mask, frame placement on the
// logical screen, scaling, the dithered rendering, the missing colour table, and the working
// bitmap an image hands over instead of being drawn.
#include <gtest/gtest.h>

#include <cstring>

#include "gif_errors.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif_oracle.h"
#include "platform/Canvas.h"

using namespace q;

namespace {

// A Width x Height screen with a 4-colour global table (black, white, green, blue) and one frame.
TGIFSubImage& MakeImage(TGIFImage& Image, int ScreenW, int ScreenH, int Left, int Top, int W, int H) {
    // The order of these entries fixes what each index means: 0 black, 1 white, 2 lime, 3 blue.
    // Table below repeats the order for the expected colours, so the two must change together.
    for (TColor C : {clBlack, clWhite, clLime, clBlue}) Image.GlobalColorMap().Add(C);
    Image.SetWidth(ScreenW);
    Image.SetHeight(ScreenH);
    auto Frame = std::make_unique<TGIFSubImage>(&Image);
    Frame->SetBounds(Left, Top, W, H);
    // The indices run in diagonals: pixel (1, 0) holds 1, white, and pixel (3, 3) holds 6 % 4 = 2,
    // lime. Tests that check single pixels rely on this rule.
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) Frame->Scanline(Y)[X] = uint8_t((X + Y) % 4);
    // The reference is taken before the move, which leaves the local pointer null. The frame then
    // belongs to the image, so the returned reference lasts as long as the image keeps the frame.
    TGIFSubImage& Result = *Frame;
    Image.Add(std::move(Frame));
    return Result;
}

// Attaches a graphic control extension to the frame. Flag and index are set together, because in a
// GIF the index counts for nothing while the flag is off.
void MakeTransparent(TGIFSubImage& Frame, int Index) {
    auto Control = std::make_unique<TGIFGraphicControlExtension>(&Frame);
    Control->SetTransparent(true);
    Control->SetTransparentColorIndex(Index);
    Frame.Extensions().Add(std::move(Control));
}

// Gives a target with a known background. The tests fill it with red, which is not in the colour
// table, so a pixel left alone cannot be mistaken for a painted one.
std::unique_ptr<TBitmap> Filled(int W, int H, TColor C) {
    auto B = std::make_unique<TBitmap>(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) B->SetPixel(X, Y, C);
    return B;
}

// Expected colour for each index, in the order MakeImage adds them to the global table.
const TColor Table[4] = {clBlack, clWhite, clLime, clBlue};

}  // namespace

TEST(GifRender, TransparentPixelsKeepTheTarget) {
    TGIFImage Image;
    TGIFSubImage& Frame = MakeImage(Image, 6, 4, 0, 0, 6, 4);
    MakeTransparent(Frame, 0);
    auto Target = Filled(6, 4, clRed);
    Target->Canvas().Draw(0, 0, &Image);
    for (int Y = 0; Y < 4; ++Y)
        for (int X = 0; X < 6; ++X) {
            // The rule MakeImage fills the frame with; index 0 is the transparent one here, so the
            // red must show through on each fourth diagonal.
            const int I = (X + Y) % 4;
            EXPECT_EQ(Target->GetPixel(X, Y), I == 0 ? clRed : Table[I]) << X << "," << Y;
        }
    // The ~ promotes the flag to int, so the mask is cast back to the 16 bits of DrawFlags. With
    // the flag off, the second draw onto the same target must cover the red at (0, 0) with index
    // 0, black.
    Image.DrawFlags &= uint16_t(~PaintTransparent);
    Target->Canvas().Draw(0, 0, &Image);
    EXPECT_EQ(Target->GetPixel(0, 0), clBlack);
}

TEST(GifRender, FramePlacedOnTheScreenAndScaled) {
    TGIFImage Image;
    MakeImage(Image, 20, 20, 5, 5, 10, 10);
    for (int Scale : {1, 2}) {
        auto Target = Filled(20 * Scale, 20 * Scale, clRed);
        Target->Canvas().StretchDraw(Rect(0, 0, 20 * Scale, 20 * Scale), &Image);
        for (int Y = 0; Y < 20 * Scale; ++Y)
            for (int X = 0; X < 20 * Scale; ++X) {
                // The frame covers 5 to 14 on the screen, so at scale 2 it covers 10 to 29.
                // Outside that square the screen has no pixels of its own and the red must stay.
                const bool Inside = X >= 5 * Scale && X < 15 * Scale && Y >= 5 * Scale && Y < 15 * Scale;
                // Integer division leads back to the source pixel, so stretching must repeat
                // pixels without blending. At scale 2, (12, 10) gives 12 / 2 - 5 = 1 and 10 / 2 -
                // 5 = 0, index 1, white.
                const TColor Want = Inside ? Table[(X / Scale - 5 + Y / Scale - 5) % 4] : clRed;
                ASSERT_EQ(Target->GetPixel(X, Y), Want) << Scale << ": " << X << "," << Y;
            }
    }
}

TEST(GifRender, ImageWithATrailingCommentDrawsLikeOneFrame) {
    TGIFImage Image;
    MakeImage(Image, 4, 4, 0, 0, 4, 4);
    // This second entry has no bounds and no pixels; it exists to carry the comment. The drawing
    // must still show the first frame's pixels as if it were alone.
    auto Trailing = std::make_unique<TGIFSubImage>(&Image);
    auto Comment = std::make_unique<TGIFCommentExtension>(Trailing.get());
    Comment->Text = {"fin"};
    Trailing->Extensions().Add(std::move(Comment));
    Image.Add(std::move(Trailing));
    auto Target = Filled(4, 4, clRed);
    Target->Canvas().Draw(0, 0, &Image);
    EXPECT_EQ(Target->GetPixel(1, 0), clWhite);
    EXPECT_EQ(Target->GetPixel(3, 3), clLime);
}

TEST(GifRender, NoColourTableAnywhere) {
    TGIFImage Image;
    // The frame gets bounds but no local table, and nothing is added to the global one, so its
    // indices have no colours to stand for.
    auto Frame = std::make_unique<TGIFSubImage>(&Image);
    Frame->SetBounds(0, 0, 2, 2);
    Image.Add(std::move(Frame));
    auto Target = Filled(2, 2, clRed);
    try {
        Target->Canvas().Draw(0, 0, &Image);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "No global or local color table defined");
    }
    // The flag that marks a drawing in progress must be cleared even when the drawing ends in an
    // exception.
    EXPECT_FALSE(Image.Drawing);
}

TEST(GifRender, DitherFlagsChooseTheFramePalette) {
    TGIFImage Image;
    TGIFSubImage& Frame = MakeImage(Image, 3, 3, 0, 0, 3, 3);
    ASSERT_NE(Frame.Bitmap(), nullptr);
    // With the default flags the frame's bitmap keeps the image's own table, so entry 2 is still
    // lime.
    EXPECT_EQ(Frame.Bitmap()->ColorTable()[2], ColorToQuad(clLime));
    TGIFImage Dithered;
    TGIFSubImage& Cube = MakeImage(Dithered, 3, 3, 0, 0, 3, 3);
    // Dithering is asked for outright and the automatic choice switched off. This happens before
    // the first call of Bitmap(), which renders the frame with the flags in force.
    Dithered.DrawFlags = uint16_t((Dithered.DrawFlags | PaintDither) & ~PaintAutoDither);
    ASSERT_NE(Cube.Bitmap(), nullptr);
    // The palette is now the colour cube, whose last entry, 6 x 6 x 6 - 1 = 215, is white.
    EXPECT_EQ(Cube.Bitmap()->ColorTable()[215], ColorToQuad(clWhite));
    // Cube colours dither without error: white (index 1) is cube entry 215.
    EXPECT_EQ(Cube.Bitmap()->ScanLine(0)[1], 215);
}

TEST(GifRender, BitmapAssignedFromTheImage) {
    TGIFImage Image;
    MakeImage(Image, 4, 3, 1, 1, 2, 2);
    TBitmap Bitmap;
    Bitmap.Assign(Image);
    // The bitmap takes the size of the logical screen, 4 x 3, and not that of the 2 x 2 frame.
    EXPECT_EQ(Bitmap.Width(), 4);
    EXPECT_EQ(Bitmap.Height(), 3);
    // With the frame at (1, 1), screen pixel (2, 1) is frame pixel (1, 0), index 1, white.
    EXPECT_EQ(Bitmap.GetPixel(2, 1), clWhite);
}

TEST(GifRender, FrameOutsideTheCanvasIsNotRendered) {
    // A hostile file can place a large frame far below a tiny screen: nothing of it shows, and
    // nothing of it is rendered.
    TMemoryStream Stream(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 7, 0, 5, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                              0x2C, 0, 0, 0xE8, 0x03, 0xA0, 0x0F, 0xB8, 0x0B, 0, 2, 1, 5, 0, 0x3B});
    TGIFImage Image;
    Image.LoadFromStream(Stream);
    ASSERT_EQ(Image.Images().Count(), 1);
    // The width is stored low byte first: 0xA0, 0x0F is 0x0FA0 = 4000. Loading keeps this declared
    // size although the screen is 7 pixels wide.
    EXPECT_EQ(Image.Images()[0]->Width(), 4000);
    auto Target = Filled(7, 5, clRed);
    Target->Canvas().Draw(0, 0, &Image);
    // The field is read directly because calling Bitmap() would itself render the frame and defeat
    // the check.
    EXPECT_EQ(Image.Images()[0]->FrameBitmap, nullptr);
    EXPECT_EQ(Target->GetPixel(3, 3), clRed);
}

TEST(GifRender, FrameReachingPastTheCanvasPaintsAsWhenRenderedWhole) {
    // Only the part of such a frame that shows is rendered; it must paint exactly the pixels the
    // whole frame paints, at the picture's size, stretched and shrunk, opaque and transparent.
    struct TCase {
        int Left, Top, W, H;  // the frame on a 6 x 5 screen
        TRect Dest;           // where the screen is drawn on a 9 x 7 canvas
    };
    // Each frame runs past both the right and the bottom edge of the screen. The destinations
    // cover the picture's own size, a shifted copy, a stretch beyond the canvas, one starting at
    // negative coordinates, and a shrink to 3 x 2.
    const TCase Cases[] = {
        {0, 0, 40, 30, Rect(0, 0, 6, 5)},   {2, 3, 25, 9, Rect(0, 0, 6, 5)},  {0, 2, 9, 60, Rect(1, 1, 7, 6)},
        {1, 1, 30, 20, Rect(0, 0, 13, 11)}, {3, 0, 17, 23, Rect(-2, -1, 5, 4)}, {0, 0, 50, 41, Rect(2, 1, 5, 3)},
    };
    for (const TCase& C : Cases)
        for (bool Transparent : {false, true}) {
            // Paints one case by either road and returns the canvas. A new image is built on each
            // call, so a bitmap rendered for one road cannot serve the other.
            auto Paint = [&](bool Whole) {
                TGIFImage Image;
                TGIFSubImage& Frame = MakeImage(Image, 6, 5, C.Left, C.Top, C.W, C.H);
                // Replaces the diagonals of MakeImage, which look the same when moved one right
                // and one up. The X * Y term makes such a displacement visible.
                for (int Y = 0; Y < C.H; ++Y)
                    for (int X = 0; X < C.W; ++X) Frame.Scanline(Y)[X] = uint8_t((X * 7 + Y * 3 + X * Y) % 4);
                if (Transparent) MakeTransparent(Frame, 2);
                // Called for its side effect: the frame's full bitmap now exists before the
                // drawing, which then paints from it.
                if (Whole) Frame.Bitmap();
                auto Target = Filled(9, 7, clRed);
                Target->Canvas().StretchDraw(C.Dest, &Image);
                // Drawing must neither keep a partial rendering in the frame nor drop a full one;
                // a kept part could later be taken for the whole frame.
                EXPECT_EQ(Frame.FrameBitmap != nullptr, Whole);
                return Target;
            };
            auto Part = Paint(false), Whole = Paint(true);
            for (int Y = 0; Y < 7; ++Y)
                for (int X = 0; X < 9; ++X)
                    ASSERT_EQ(Part->GetPixel(X, Y), Whole->GetPixel(X, Y))
                        << C.W << "x" << C.H << " at " << X << "," << Y << (Transparent ? " transparent" : "");
        }
}

namespace {

std::vector<uint8_t> Indices(int W, int H, int Colors, int Seed) {
    std::vector<uint8_t> R(size_t(W) * size_t(H));
    // The last term adds 5 for each row, so rows differ by more than their running position. With
    // W = 11, Colors = 8 and Seed = 1, the first index is 13 % 8 = 5 and the first of the next row
    // (77 + 13 + 5) % 8 = 7.
    for (size_t I = 0; I < R.size(); ++I) R[I] = uint8_t((I * 7 + size_t(Seed) * 13 + I / size_t(W) * 5) % size_t(Colors));
    return R;
}

// Colors limits the indices and says nothing of the table written with them, which lets a case use
// indices 0 to 15 over a table of 4 colours.
gif_oracle::TFixtureFrame Fixture(int Left, int Top, int W, int H, int Colors, int Seed) {
    gif_oracle::TFixtureFrame F;
    F.Left = Left;
    F.Top = Top;
    F.Width = W;
    F.Height = H;
    F.Indices = Indices(W, H, Colors, Seed);
    return F;
}

std::vector<uint8_t> Colours(int Count, int Seed) {
    std::vector<uint8_t> C;
    // The casts wrap the values to a byte, keeping the tables varied and repeatable. With Seed =
    // 1, entry 2 is 75, 233, 10.
    for (int I = 0; I < Count; ++I) C.insert(C.end(), {uint8_t(I * 37 + Seed), uint8_t(255 - I * 11), uint8_t(I * 5 * Seed)});
    return C;
}

// The stream ends with this function, so the image must have taken what it needs from it by the
// time it is returned.
std::unique_ptr<TGIFImage> LoadGif(const std::vector<uint8_t>& Bytes) {
    auto Image = std::make_unique<TGIFImage>();
    TMemoryStream Stream(Bytes);
    Image->LoadFromStream(Stream);
    return Image;
}

using gif_test::ErrorOf;

}  // namespace

TEST(GifRender, WorkingBitmapHandedOverIsTheOneDrawnOnWhite) {
    using gif_oracle::TFixtureFrame;
    TFixtureFrame Local = Fixture(5, 4, 11, 9, 8, 1);
    Local.LocalColors = Colours(8, 3);
    TFixtureFrame Transparent = Fixture(0, 0, 30, 20, 16, 2);
    Transparent.TransparentIndex = 3;
    TFixtureFrame Interlaced = Fixture(2, 1, 17, 13, 16, 3);
    Interlaced.Interlaced = true;
    Interlaced.TransparentIndex = 0;
    TFixtureFrame First = Fixture(3, 3, 12, 8, 16, 4), Second = Fixture(0, 0, 30, 20, 16, 5);
    First.TransparentIndex = 1;
    // Copied after First got its transparent index, so Unshown is transparent too and differs from
    // First in its disposal alone.
    TFixtureFrame Unshown = First, Disposing = Second;
    Unshown.Disposal = 6;
    Disposing.Disposal = 2;
    std::vector<uint8_t> Commented = gif_oracle::Write(30, 20, Colours(16, 1), {Transparent});
    // Inserted before the last byte, so that the comment block follows the frame and the file
    // still ends with its trailer.
    Commented.insert(Commented.end() - 1, {0x21, 0xFE, 3, 'f', 'i', 'n', 0});
    const std::vector<uint8_t> Outside = {'G', 'I', 'F', '8', '9', 'a', 7, 0, 5, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                          0x2C, 0, 0, 0xE8, 0x03, 0xA0, 0x0F, 0xB8, 0x0B, 0, 2, 1, 5, 0, 0x3B};
    const std::vector<uint8_t> Past = {'G', 'I', 'F', '8', '9', 'a', 7, 0, 5, 0, 0x80, 0, 0, 10, 200, 30, 0, 0, 0,
                                       0x2C, 2, 0, 1, 0, 0x20, 0, 0x10, 0, 0, 2, 2, 0x44, 0x0A, 0, 0x3B};
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } Cases[] = {
        {"smaller frame, local table", gif_oracle::Write(30, 20, Colours(16, 1), {Local})},
        {"transparent", gif_oracle::Write(30, 20, Colours(16, 1), {Transparent})},
        {"interlaced and transparent", gif_oracle::Write(30, 20, Colours(16, 1), {Interlaced})},
        {"indices past the table", gif_oracle::Write(30, 20, Colours(4, 2), {Fixture(1, 2, 20, 15, 16, 6)})},
        {"animation", gif_oracle::Write(30, 20, Colours(16, 1), {First, Second}, 0)},
        {"first frame of unknown disposal", gif_oracle::Write(30, 20, Colours(16, 1), {Unshown, Disposing})},
        {"trailing comment", Commented},
        {"frame outside the screen", Outside},
        {"frame reaching past the screen", Past},
    };
    for (const auto& C : Cases) {
        // Two separate loads, because handing the bitmap over empties the image and nothing would
        // be left to draw.
        auto Drawn = LoadGif(C.Bytes), Released = LoadGif(C.Bytes);
        // Want is used as constructed, without Filled. Pixels the picture leaves alone keep what a
        // new bitmap starts with, and the bitmap handed over must match there too.
        TBitmap Want(Drawn->Width(), Drawn->Height(), pf24bit);
        Want.Canvas().Draw(0, 0, Drawn.get());
        std::unique_ptr<TBitmap> Got = Released->ReleaseWorkingBitmap();
        ASSERT_NE(Got, nullptr) << C.Name;
        EXPECT_TRUE(Released->Empty()) << C.Name;
        ASSERT_EQ(Got->PixelFormat(), pf24bit) << C.Name;
        ASSERT_EQ(Got->Width(), Want.Width()) << C.Name;
        ASSERT_EQ(Got->Height(), Want.Height()) << C.Name;
        // Compares three bytes per pixel, which the format check above makes valid, and leaves out
        // any padding at the end of a row.
        for (int Y = 0; Y < Want.Height(); ++Y)
            ASSERT_EQ(std::memcmp(Got->ScanLine(Y), Want.ScanLine(Y), size_t(Want.Width()) * 3), 0) << C.Name << ", row " << Y;
    }
}

TEST(GifRender, WorkingBitmapHandedOverOnlyAsDrawingWouldMakeIt) {
    // Without any colour table, handing over fails as drawing does.
    for (int Frames : {1, 2}) {
        TGIFImage Image;
        for (int I = 0; I < Frames; ++I) {
            auto Frame = std::make_unique<TGIFSubImage>(&Image);
            Frame->SetBounds(0, 0, 2, 2);
            Image.Add(std::move(Frame));
        }
        EXPECT_EQ(ErrorOf([&] { Image.ReleaseWorkingBitmap(); }), "No global or local color table defined") << Frames;
    }
    // Other drawing flags, or paint events, are left to Draw.
    TGIFImage Tiled;
    MakeImage(Tiled, 4, 4, 1, 1, 2, 2);
    Tiled.DrawFlags |= PaintTile;
    EXPECT_EQ(Tiled.ReleaseWorkingBitmap(), nullptr);
    // A refusal must leave the image whole, so that the caller can still draw it.
    EXPECT_EQ(Tiled.Images().Count(), 1);
    TGIFImage Watched;
    MakeImage(Watched, 4, 4, 1, 1, 2, 2);
    // The handler does nothing; its mere presence must be enough to refuse, since handing the
    // bitmap over would bypass it.
    Watched.PaintHandler = [](TGIFPainter&) {};
    EXPECT_EQ(Watched.ReleaseWorkingBitmap(), nullptr);
}

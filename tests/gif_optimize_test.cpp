// Streamline on small animations: overlaying a frame on the one before, trimming transparent
// borders, and tidying extensions.
#include <gtest/gtest.h>

#include <cstring>

#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"

using namespace q;

namespace {

TGIFSubImage& AddFrame(TGIFImage& Image, int Left, int Width, const std::vector<uint8_t>& Pixels) {
    auto Frame = std::make_unique<TGIFSubImage>(&Image);
    Frame->SetBounds(Left, 0, Width, 1);
    std::memcpy(Frame->Data(), Pixels.data(), Pixels.size());
    TGIFSubImage& Result = *Frame;
    Image.Add(std::move(Frame));
    return Result;
}

std::vector<uint8_t> Pixels(const TGIFSubImage& F) { return std::vector<uint8_t>(F.Data(), F.Data() + F.DataSize()); }

}  // namespace

TEST(GifOptimize, OverlayThenTrim) {
    TGIFImage Image;
    for (TColor C : {clBlack, clRed, clLime, clBlue}) Image.GlobalColorMap().Add(C);
    AddFrame(Image, 0, 5, {1, 2, 3, 0, 1});
    TGIFSubImage& Second = AddFrame(Image, 0, 5, {1, 2, 0, 0, 1});
    // Pixels equal to those beneath become a new transparent black entry, then the frame
    // shrinks to its one remaining opaque pixel.
    Image.Streamline(soOverlay | soTrim, crNone, dkNone, 8);
    ASSERT_EQ(Image.Images().Count(), 2);
    EXPECT_EQ(Image.GlobalColorMap().Count(), 5);
    ASSERT_TRUE(Second.HasTransparency);
    EXPECT_EQ(Second.TransparentIndex(), 4);
    EXPECT_EQ(Second.Left(), 2);
    EXPECT_EQ(Second.Width(), 1);
    EXPECT_EQ(Pixels(Second), std::vector<uint8_t>{0});
}

TEST(GifOptimize, FullyCoveredFrameIsDroppedAndItsDelayKept) {
    TGIFImage Image;
    for (TColor C : {clBlack, clRed, clLime}) Image.GlobalColorMap().Add(C);
    TGIFSubImage& First = AddFrame(Image, 0, 3, {1, 2, 1});
    auto Control = std::make_unique<TGIFGraphicControlExtension>(&First);
    Control->Delay = 10;
    Control->SetTransparent(true);
    Control->SetTransparentColorIndex(0);
    First.Extensions().Add(std::move(Control));
    TGIFSubImage& Second = AddFrame(Image, 0, 3, {1, 2, 1});
    auto Control2 = std::make_unique<TGIFGraphicControlExtension>(&Second);
    Control2->Delay = 5;
    Second.Extensions().Add(std::move(Control2));
    Image.Streamline(soOverlay | soTrim, crNone, dkNone, 8);
    ASSERT_EQ(Image.Images().Count(), 1);
    EXPECT_EQ(Image.Images()[0]->ControlExtension->Delay, 15);
}

TEST(GifOptimize, TidyAndSortTables) {
    TGIFImage Image;
    for (TColor C : {clBlack, clRed, clLime}) Image.GlobalColorMap().Add(C);
    TGIFSubImage& Frame = AddFrame(Image, 0, 4, {2, 2, 1, 2});
    auto Comment = std::make_unique<TGIFCommentExtension>(&Frame);
    Comment->Text = {"note"};
    Frame.Extensions().Add(std::move(Comment));
    Frame.Extensions().Add(std::make_unique<TGIFAppExtNSLoop>(&Frame));
    Frame.Extensions().Add(std::make_unique<TGIFGraphicControlExtension>(&Frame));
    Image.Streamline(soTidy | soSortTables, crNone, dkNone, 8);
    EXPECT_EQ(Frame.Extensions().Count(), 0);
    ASSERT_EQ(Image.GlobalColorMap().Count(), 2);
    EXPECT_EQ(Image.GlobalColorMap().Colors(0), clLime);
    EXPECT_EQ(Pixels(Frame), (std::vector<uint8_t>{0, 0, 1, 0}));
    try {
        Image.Streamline(soRequantize, crCustomPalette, dkNone, 8);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Invalid reduction method");
    }
    // Asked together with tidying, the same request is let through and leaves the frame as it was.
    Image.Streamline(soRequantize | soTidy, crCustomPalette, dkNone, 8);
    ASSERT_EQ(Image.Images().Count(), 1);
    EXPECT_EQ(Pixels(Frame), (std::vector<uint8_t>{0, 0, 1, 0}));
    ASSERT_EQ(Image.GlobalColorMap().Count(), 2);
    EXPECT_EQ(Image.GlobalColorMap().Colors(0), clLime);
    EXPECT_EQ(Image.GlobalColorMap().Colors(1), clRed);
}

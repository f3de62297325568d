// The GIF object model: colour tables (growth, search order, limits), frame bounds against the
// logical screen, pixel access, and the errors and warnings they raise.
#include <gtest/gtest.h>

#include "gif_errors.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"

using namespace q;

namespace {

using gif_test::ErrorOf;

}  // namespace

TEST(GifModel, ColourTableGrowthSearchAndLimits) {
    TGIFImage Image;
    TGIFColorMap& Map = Image.GlobalColorMap();
    std::vector<int> Capacities;
    for (int I = 0; I < 256; ++I) {
        Map.Add(RGB(uint8_t(I), 0, 0));
        // Notes a capacity only when it changes, so the list shows the growth steps: 16 doubles up
        // to 64, then 32 more each time up to 256.
        if (Capacities.empty() || Capacities.back() != Map.Capacity()) Capacities.push_back(Map.Capacity());
    }
    EXPECT_EQ(Capacities, (std::vector<int>{16, 32, 64, 96, 128, 160, 192, 224, 256}));
    // The 257th colour is refused and the table keeps its 256 entries, which is why the index
    // still takes 8 bits.
    EXPECT_EQ(ErrorOf([&] { Map.Add(clWhite); }), "Color table overflow");
    EXPECT_EQ(Map.IndexBits(), 8);

    Map.Clear();
    for (TColor C : {clRed, clLime, clBlue, clWhite, clBlack, clBlue}) Map.Add(C);
    // Blue sits at both 2 and 5. An unsorted table answers with the later entry, one marked sorted
    // with the earlier.
    EXPECT_EQ(Map.FindColor(clBlue), 5);
    Map.SetSorted(true);
    EXPECT_EQ(Map.FindColor(clBlue), 2);
    EXPECT_EQ(Map.FindColor(clTeal), -1);
    // Lime is already at 1, so its index comes back and nothing is added; the six entries still
    // need 3 bits.
    EXPECT_EQ(Map.AddIfAbsent(clLime), 1);
    EXPECT_EQ(Map.IndexBits(), 3);
    // Deleting drops the sorted flag and moves later entries down: lime goes from 1 to 0. Five
    // entries remain, so index 5 is just past the end.
    Map.Delete(0);
    EXPECT_FALSE(Map.Sorted());
    EXPECT_EQ(Map.Colors(0), clLime);
    EXPECT_EQ(ErrorOf([&] { Map.Delete(5); }), "Invalid color index");

    std::vector<std::string> Warnings;
    Image.WarningHandler = [&](const TGIFObject*, int, const std::string& T) { Warnings.push_back(T); };
    // Reading past the end only warns and falls back to entry 0, while deleting there throws. An
    // empty table has no entry to fall back on, so reading it throws too.
    EXPECT_EQ(Map.Colors(9), clLime);
    EXPECT_EQ(Warnings, std::vector<std::string>{"Invalid color index"});
    Map.Clear();
    EXPECT_EQ(ErrorOf([&] { Map.Colors(0); }), "Color table is empty");
    EXPECT_EQ(BitsForColors(1), 1);
    // 128 colours fit in 7 bits; one more needs 8.
    EXPECT_EQ(BitsForColors(129), 8);
}

TEST(GifModel, FrameBoundsAndPixels) {
    TGIFImage Image;
    std::vector<std::string> Warnings;
    Image.WarningHandler = [&](const TGIFObject*, int, const std::string& T) { Warnings.push_back(T); };
    auto Owned = std::make_unique<TGIFSubImage>(&Image);
    // Taken before the move: the image then owns the frame, which stays at the same heap address.
    TGIFSubImage& Frame = *Owned;
    Image.Add(std::move(Owned));
    // An empty screen grows silently; a non-empty one grows with warnings.
    Frame.SetBounds(0, 0, 4, 3);
    EXPECT_TRUE(Warnings.empty());
    EXPECT_EQ(Image.Width(), 4);
    // The frame now reaches 2 + 4 = 6 across and 1 + 3 = 4 down, past the 4 x 3 screen both ways.
    Frame.SetBounds(2, 1, 4, 3);
    EXPECT_EQ(Warnings, (std::vector<std::string>{"Image width too small for contained frames",
                                                  "Image height too small for contained frames",
                                                  "Image exceeds Logical Screen size"}));
    EXPECT_EQ(Image.Width(), 6);
    EXPECT_EQ(Image.Height(), 4);
    // The frame sets the lower limit: a screen below 6 x 4 is refused with an exception, a wider
    // one is accepted.
    EXPECT_EQ(ErrorOf([&] { Image.SetWidth(5); }), "Image width too small for contained frames");
    EXPECT_EQ(ErrorOf([&] { Image.SetHeight(3); }), "Image height too small for contained frames");
    Image.SetWidth(10);
    EXPECT_EQ(Image.Width(), 10);

    // Scanline takes the row and Pixels takes column, then row; this is the last pixel of the 4 x
    // 3 frame.
    Frame.Scanline(2)[3] = 7;
    EXPECT_EQ(Frame.Pixels(3, 2), 7);
    EXPECT_EQ(ErrorOf([&] { Frame.Pixels(4, 0); }), "Invalid pixel coordinates");
    EXPECT_EQ(ErrorOf([&] { Frame.Scanline(3); }), "Invalid pixel coordinates");
    // A zero width alone makes the frame empty. Row 0 lies within the height of 2, so the error
    // concerns emptiness, not coordinates.
    Frame.SetBounds(0, 0, 0, 2);
    EXPECT_TRUE(Frame.Empty());
    EXPECT_EQ(ErrorOf([&] { Frame.Scanline(0); }), "Image is empty");
}

TEST(GifModel, EffectiveTableAndBackground) {
    TGIFImage Image;
    auto Owned = std::make_unique<TGIFSubImage>(&Image);
    TGIFSubImage& Frame = *Owned;
    Image.Add(std::move(Owned));
    // With both tables empty the frame's own is used; the global one serves only while the local
    // one has no entries.
    EXPECT_EQ(&Frame.EffectiveColorMap(), &Frame.ColorMap());
    Image.GlobalColorMap().Add(clRed);
    Image.GlobalColorMap().Add(clBlue);
    EXPECT_EQ(&Frame.EffectiveColorMap(), &Image.GlobalColorMap());
    Image.Header().Descriptor.BackgroundColorIndex = 1;
    EXPECT_EQ(Image.BackgroundColor(), clBlue);
    Frame.ColorMap().Add(clLime);
    EXPECT_EQ(&Frame.EffectiveColorMap(), &Frame.ColorMap());
    EXPECT_EQ(Image.BitsPerPixel(), 1);
}

namespace {

// Notes, when freed, its place in the order of freeing and whether its list still held it.
struct TProbe {
    int Id;
    const TGIFList<TProbe>* List;
    std::vector<std::pair<int, bool>>* Freed;
    // Calls back into the list, which must therefore still be usable while its items are being
    // freed.
    ~TProbe() { Freed->push_back({Id, List->IndexOf(this) >= 0}); }
    void SaveToStream(TStream&) {}
};

}  // namespace

TEST(GifModel, ClearingFreesFromTheFrontItemsThatLeftTheList) {
    // Declared outside the inner block because the list's destructor still makes probes write to
    // it.
    std::vector<std::pair<int, bool>> Freed;
    {
        TGIFList<TProbe> List(nullptr);
        for (int I = 0; I < 50000; ++I) List.Add(std::unique_ptr<TProbe>(new TProbe{I, &List, &Freed}));
        List.Delete(7);
        ASSERT_EQ(Freed, (std::vector<std::pair<int, bool>>{{7, false}}));
        Freed.clear();
        List.Clear();
        EXPECT_EQ(List.Count(), 0);
        ASSERT_EQ(Freed.size(), 49999u);
        for (size_t I = 0; I < Freed.size(); ++I) {
            // Item 7 is already gone, so position 6 holds id 6 but position 7 holds id 8.
            ASSERT_EQ(Freed[I].first, int(I < 7 ? I : I + 1));
            ASSERT_FALSE(Freed[I].second) << I;
        }
        List.Add(std::unique_ptr<TProbe>(new TProbe{-1, &List, &Freed}));
        Freed.clear();
    }
    // The list frees what it still holds when it goes.
    EXPECT_EQ(Freed, (std::vector<std::pair<int, bool>>{{-1, false}}));
}

TEST(GifModel, ClearingAFrameWithManyExtensionsDropsItsControl) {
    TGIFImage Image;
    auto Frame = std::make_unique<TGIFSubImage>(&Image);
    for (int I = 0; I < 20000; ++I) Frame->Extensions().Add(std::make_unique<TGIFCommentExtension>(Frame.get()));
    auto Control = std::make_unique<TGIFGraphicControlExtension>(Frame.get());
    Control->SetTransparent(true);
    Frame->Extensions().Add(std::move(Control));
    ASSERT_TRUE(Frame->HasTransparency);
    Frame->Clear();
    EXPECT_EQ(Frame->Extensions().Count(), 0);
    EXPECT_FALSE(Frame->HasTransparency);
    // The extension list owned the control extension, so a pointer left in the frame would dangle
    // after the clear.
    EXPECT_EQ(Frame->ControlExtension, nullptr);
}

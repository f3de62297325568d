// Extension blocks: each kind read and written back byte for byte, the class chosen for an
// application identifier, and the errors and warnings of malformed extensions.
#include <gtest/gtest.h>

#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"

using namespace q;

namespace {

// A 1 x 1 picture over a black-and-white global table, Ext ahead of its descriptor. The image
// data is what our own encoder writes for pixel 1, so a load and a save give the file back.
std::vector<uint8_t> WithExtension(const std::vector<uint8_t>& Ext) {
    std::vector<uint8_t> F = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    F.insert(F.end(), Ext.begin(), Ext.end());
    F.insert(F.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return F;
}

struct TLoaded {
    std::unique_ptr<TGIFImage> Image = std::make_unique<TGIFImage>();
    // On the heap, so that the handler's target survives moves of the result.
    std::shared_ptr<std::vector<std::string>> Warnings = std::make_shared<std::vector<std::string>>();
    std::string Error;
};

TLoaded Load(const std::vector<uint8_t>& Bytes) {
    TLoaded L;
    L.Image->WarningHandler = [W = L.Warnings](const TGIFObject*, int, const std::string& T) { W->push_back(T); };
    TMemoryStream Stream(Bytes);
    try {
        L.Image->LoadFromStream(Stream);
    } catch (const GIFException& E) {
        L.Error = E.what();
    }
    return L;
}

std::vector<uint8_t> Save(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Bytes();
}

std::vector<uint8_t> Bytes(const std::string& S) { return std::vector<uint8_t>(S.begin(), S.end()); }

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> Parts) {
    std::vector<uint8_t> R;
    for (const auto& P : Parts) R.insert(R.end(), P.begin(), P.end());
    return R;
}

}  // namespace

struct TRoundTripCase {
    const char* Name;
    std::vector<uint8_t> Ext;
    const char* Class;
};

class GifExtensionRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(GifExtensionRoundTrip, ReadsAsItsClassAndWritesTheSameBytes) {
    const TRoundTripCase& C = GetParam();
    std::vector<uint8_t> File = WithExtension(C.Ext);
    TLoaded L = Load(File);
    ASSERT_EQ(L.Error, "");
    EXPECT_TRUE(L.Warnings->empty());
    ASSERT_EQ(L.Image->Images().Count(), 1);
    ASSERT_EQ(L.Image->Images()[0]->Extensions().Count(), 1);
    EXPECT_STREQ(L.Image->Images()[0]->Extensions()[0]->ClassType()->Name, C.Class);
    EXPECT_EQ(Save(*L.Image), File);
}

INSTANTIATE_TEST_SUITE_P(
    Gif, GifExtensionRoundTrip,
    ::testing::Values(
        TRoundTripCase{"GraphicControl", {0x21, 0xF9, 4, 0x09, 10, 0, 1, 0}, "TGIFGraphicControlExtension"},
        TRoundTripCase{"Comment", Cat({{0x21, 0xFE, 5}, Bytes("hello"), {3}, Bytes("abc"), {0}}),
                       "TGIFCommentExtension"},
        TRoundTripCase{"PlainText", Cat({{0x21, 0x01, 12, 1, 0, 2, 0, 30, 0, 8, 0, 6, 8, 1, 0, 4}, Bytes("text"), {0}}),
                       "TGIFTextExtension"},
        TRoundTripCase{"NetscapeLoop", Cat({{0x21, 0xFF, 11}, Bytes("NETSCAPE2.0"), {3, 1, 5, 0, 0}}),
                       "TGIFAppExtNSLoop"},
        TRoundTripCase{"LoopAndBuffering", Cat({{0x21, 0xFF, 11}, Bytes("NETSCAPE2.0"), {3, 1, 0, 0, 5, 2, 0, 1, 0, 0, 0}}),
                       "TGIFAppExtNSLoop"},
        TRoundTripCase{"AnimExts", Cat({{0x21, 0xFF, 11}, Bytes("ANIMEXTS1.0"), {3, 1, 2, 0, 0}}), "TGIFAppExtNSLoop"},
        TRoundTripCase{"UnknownApplication", Cat({{0x21, 0xFF, 11}, Bytes("XMP DataXMP"), {2, 0xAA, 0, 1, 7, 0}}),
                       "TGIFUnknownAppExtension"}),
    [](const ::testing::TestParamInfo<TRoundTripCase>& Info) { return std::string(Info.param.Name); });

TEST(GifExtension, LoopCountAndTransparency) {
    TLoaded L = Load(WithExtension(Cat({{0x21, 0xFF, 11}, Bytes("NETSCAPE2.0"), {3, 1, 0x34, 0x12, 0}})));
    auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(L.Image->Images()[0]->Extensions()[0]);
    ASSERT_NE(Loop, nullptr);
    EXPECT_EQ(Loop->RepeatCount, 0x1234);

    L = Load(WithExtension({0x21, 0xF9, 4, 0x01, 0, 0, 1, 0}));
    TGIFSubImage* Frame = L.Image->Images()[0];
    EXPECT_TRUE(Frame->HasTransparency);
    EXPECT_EQ(Frame->TransparentIndex(), 1);
    Frame->ControlExtension->SetTransparentColorIndex(2);
    EXPECT_EQ(*L.Warnings, std::vector<std::string>{"Invalid color index"});
    EXPECT_EQ(Frame->ControlExtension->TransparentIndex, 0);
    Frame->Extensions().Delete(0);
    EXPECT_FALSE(Frame->HasTransparency);
    EXPECT_EQ(Frame->ControlExtension, nullptr);
}

TEST(GifExtension, ShortAndLongIdentifierBlocks) {
    // Ten bytes: kept raw, the eleventh identifier byte 0, written back with block size 11.
    TLoaded L = Load(WithExtension(Cat({{0x21, 0xFF, 10}, Bytes("ABCDEFGHIJ"), {1, 9, 0}})));
    ASSERT_EQ(L.Error, "");
    auto* App = dynamic_cast<TGIFUnknownAppExtension*>(L.Image->Images()[0]->Extensions()[0]);
    ASSERT_NE(App, nullptr);
    EXPECT_EQ(App->Identifier[10], 0);
    EXPECT_EQ(Save(*L.Image), WithExtension(Cat({{0x21, 0xFF, 11}, Bytes("ABCDEFGHIJ"), {0, 1, 9, 0}})));
    // Fourteen bytes: the first eleven name the class, the rest is skipped.
    L = Load(WithExtension(Cat({{0x21, 0xFF, 14}, Bytes("NETSCAPE2.0xyz"), {3, 1, 4, 0, 0}})));
    ASSERT_EQ(L.Error, "");
    auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(L.Image->Images()[0]->Extensions()[0]);
    ASSERT_NE(Loop, nullptr);
    EXPECT_EQ(Loop->RepeatCount, 4);
}

TEST(GifExtension, TextSubBlocks) {
    TGIFImage Image;
    auto Frame = std::make_unique<TGIFSubImage>(&Image);
    auto Comment = std::make_unique<TGIFCommentExtension>(Frame.get());
    Comment->Text = {std::string(300, 'x'), ""};
    TMemoryStream Stream;
    Comment->SaveToStream(Stream);
    const std::vector<uint8_t>& B = Stream.Bytes();
    ASSERT_EQ(B.size(), 2 + 1 + 255 + 1 + 45 + 1);
    EXPECT_EQ(B[2], 255);
    EXPECT_EQ(B[258], 45);
    EXPECT_EQ(B.back(), 0);
    Stream.SetPosition(0);
    TGIFCommentExtension Back(Frame.get());
    Back.LoadFromStream(Stream);
    EXPECT_EQ(Back.Text, (std::vector<std::string>{std::string(255, 'x'), std::string(45, 'x')}));
    // A sub-block holding a zero byte reads as the text before it.
    TMemoryStream Zero(std::vector<uint8_t>{0x21, 0xFE, 4, 'a', 'b', 0, 'c', 0});
    Back.LoadFromStream(Zero);
    EXPECT_EQ(Back.Text, std::vector<std::string>{"ab"});
}

TEST(GifExtension, UnknownLabelsAreSkipped) {
    // Its sub-blocks hold bytes that would start blocks, and it stands between two known ones.
    const std::vector<uint8_t> Comment = Cat({{0x21, 0xFE, 2}, Bytes("hi"), {0}});
    const std::vector<uint8_t> Unknown = {0x21, 0x02, 3, 0x2C, 0x3B, 0x21, 1, 0x00, 0};
    TLoaded L = Load(WithExtension(Cat({Comment, Unknown, Comment})));
    ASSERT_EQ(L.Error, "");
    EXPECT_TRUE(L.Warnings->empty());
    ASSERT_EQ(L.Image->Images().Count(), 1);
    TGIFSubImage& Frame = *L.Image->Images()[0];
    EXPECT_EQ(Frame.Extensions().Count(), 2);
    EXPECT_EQ(Frame.Pixels(0, 0), 1);
    EXPECT_EQ(Save(*L.Image), WithExtension(Cat({Comment, Comment})));
    // One ending the file, its terminator missing, leaves the frames before it as they were.
    std::vector<uint8_t> File = WithExtension({});
    File.pop_back();
    L = Load(Cat({File, {0x21, 0x7F, 2, 1, 2}}));
    EXPECT_EQ(L.Error, "");
    ASSERT_EQ(L.Image->Images().Count(), 2);
    EXPECT_EQ(L.Image->Images()[0]->Pixels(0, 0), 1);
}

TEST(GifExtension, MalformedExtensions) {
    struct TCase {
        std::vector<uint8_t> Ext;
        const char* Error;
    };
    const std::vector<TCase> Cases = {
        {Cat({{0x21, 0xFF, 10}, Bytes("ABC")}), "Unknown extension type"},
        {{0x21, 0x02, 9, 1, 2}, "Premature end of data"},
        {Cat({{0x21, 0xFF, 9}, Bytes("NETSCAPE2")}), "Unsupported Application Extension block size"},
        {Cat({{0x21, 0xFF, 11}, Bytes("NETSCAPE2.0"), {2, 1, 0, 0}}), "Invalid GIF data"},
        {Cat({{0x21, 0xFF, 11}, Bytes("NETSCAPE2.0"), {4, 2, 0, 0, 0, 0}}), "Invalid GIF data"},
        {Cat({{0x21, 0xFF, 11}, Bytes("XMP DataXMP"), {9, 1, 2}}), "Premature end of data"},
        {Cat({{0x21, 0x01, 12, 1, 2}}), "Premature end of data"},
    };
    for (const TCase& C : Cases) {
        std::vector<uint8_t> File = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
        File.insert(File.end(), C.Ext.begin(), C.Ext.end());
        EXPECT_EQ(Load(File).Error, C.Error);
    }
    // A graphic control extension cut short by the end of the file is kept with a warning.
    TLoaded L = Load({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xF9, 4, 1, 0});
    EXPECT_EQ(L.Error, "");
    ASSERT_EQ(L.Image->Images().Count(), 1);
    EXPECT_EQ(L.Image->Images()[0]->Extensions().Count(), 1);
    EXPECT_EQ(*L.Warnings, std::vector<std::string>{"Premature end of data"});
    // A stray byte among extensions ends them with a warning.
    L = Load({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 0, 0x77});
    EXPECT_EQ(L.Warnings->front(), "Invalid extension introducer");
}

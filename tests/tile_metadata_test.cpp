// Tiles that keep what the picture carries: the colour profile and resolution written into JPEG
// and PNG tiles, read back by libjpeg and libpng, and tiles without them left as they were.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>

#include <cmath>

#include "jpeg/Jpeg.h"
#include "formats/Metadata.h"
#include "formats/TileWriters.h"
#include "picture_fixture.h"
#include "png/PngImage.h"
#include "png_test_support.h"

using namespace q;
using pngtest::Bytes;

namespace {

Bytes Write(const char* Writer, const TBitmap& Tile, std::shared_ptr<const TPictureMetadata> Metadata) {
    TTileWriterOptions Options;
    Options.Metadata = std::move(Metadata);
    TMemoryStream Out;
    GetTileWriters().Find(Writer)->Write(Tile, Options, Out);
    return Out.Bytes();
}

void PutBE(Bytes& P, size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) P[At + size_t(I)] = uint8_t(V >> (24 - 8 * I));
}

// A display profile of Size bytes (a multiple of 4) for ColourSpace with one tag filling it: a
// header sound enough for libpng, which checks what it reads.
Bytes Profile(size_t Size, const std::string& ColourSpace = "RGB ") {
    Bytes P(Size);
    for (size_t I = 132; I < Size; ++I) P[I] = uint8_t(I * 13 + I / 251);
    PutBE(P, 0, uint32_t(Size));
    PutBE(P, 8, 0x02100000);  // version 2.1
    std::memcpy(&P[12], "mntr", 4);
    std::memcpy(&P[16], ColourSpace.data(), 4);
    std::memcpy(&P[20], "XYZ ", 4);
    std::memcpy(&P[36], "acsp", 4);
    PutBE(P, 64, 0);  // perceptual
    PutBE(P, 68, 0xF6D6), PutBE(P, 72, 0x10000), PutBE(P, 76, 0xD32D);  // D50
    PutBE(P, 128, 1);
    std::memcpy(&P[132], "desc", 4);
    PutBE(P, 136, 144);
    PutBE(P, 140, uint32_t(Size - 144));
    return P;
}

// Larger than one JPEG segment holds, so that it is cut over several.
Bytes LargeProfile() { return Profile(140000); }

struct TRead {
    Bytes Profile;
    int Unit = -1;  // the file's own unit code
    uint32_t X = 0, Y = 0;
};

TRead ReadWithLibjpeg(const Bytes& File) {
    jpeg_decompress_struct Cinfo;
    jpeg_error_mgr Err;
    Cinfo.err = jpeg_std_error(&Err);
    jpeg_create_decompress(&Cinfo);
    jpeg_mem_src(&Cinfo, File.data(), File.size());
    jpeg_save_markers(&Cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&Cinfo, TRUE);
    TRead R;
    JOCTET* Profile = nullptr;
    unsigned Length = 0;
    if (jpeg_read_icc_profile(&Cinfo, &Profile, &Length)) {
        R.Profile.assign(Profile, Profile + Length);
        std::free(Profile);
    }
    R.Unit = Cinfo.density_unit;
    R.X = Cinfo.X_density;
    R.Y = Cinfo.Y_density;
    jpeg_destroy_decompress(&Cinfo);
    return R;
}

TRead ReadWithLibpng(const Bytes& File) {
    png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    TRead R;
    if (setjmp(png_jmpbuf(Png)) == 0) {
        pngtest::TReadState Source{&File, 0};
        png_set_read_fn(Png, &Source, pngtest::ReadFromVector);
        png_read_info(Png, Info);
        png_charp Name;
        int Compression;
        png_bytep Profile;
        png_uint_32 Length;
        if (png_get_iCCP(Png, Info, &Name, &Compression, &Profile, &Length)) R.Profile.assign(Profile, Profile + Length);
        png_uint_32 X, Y;
        int Unit;
        if (png_get_pHYs(Png, Info, &X, &Y, &Unit)) R.Unit = Unit, R.X = X, R.Y = Y;
    }
    png_destroy_read_struct(&Png, &Info, nullptr);
    return R;
}

std::shared_ptr<const TPictureMetadata> Carrying(Bytes Profile, TResolution Resolution) {
    auto M = std::make_shared<TPictureMetadata>();
    M->IccProfile = std::move(Profile);
    M->Resolution = Resolution;
    return M;
}

}  // namespace

// The resolution in each file's own unit: JPEG keeps inches and centimetres and takes metres
// as inches; PNG takes everything as metres.
TEST(TileMetadataTest, JpegAndPngTilesCarryTheProfileAndTheResolution) {
    const TBitmap Tile = fixture::NoisyGradient(40, 24, 8);
    const Bytes Profile = LargeProfile();
    struct TCase {
        TResolution Source;
        TRead Jpeg, Png;
    };
    const TCase Cases[] = {
        {{TResolutionUnit::PerInch, 300, 150}, {{}, 1, 300, 150}, {{}, PNG_RESOLUTION_METER, 11811, 5906}},
        {{TResolutionUnit::PerCentimetre, 118, 40}, {{}, 2, 118, 40}, {{}, PNG_RESOLUTION_METER, 11800, 4000}},
        {{TResolutionUnit::PerMetre, 2835, 3780}, {{}, 1, 72, 96}, {{}, PNG_RESOLUTION_METER, 2835, 3780}},
        // Past what each field holds (JFIF's 16 bits, PNG's 31), the largest it holds, never wrapped.
        {{TResolutionUnit::PerCentimetre, 4000000000, 50000000}, {{}, 2, 65535, 65535},
         {{}, PNG_RESOLUTION_METER, 0x7FFFFFFF, 0x7FFFFFFF}},
        {{TResolutionUnit::PerInch, 100000, 300}, {{}, 1, 65535, 300}, {{}, PNG_RESOLUTION_METER, 3937008, 11811}},
        {{TResolutionUnit::PerMetre, 0xFFFFFFFF, 1}, {{}, 1, 65535, 1}, {{}, PNG_RESOLUTION_METER, 0x7FFFFFFF, 1}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Source.X);
        const auto Metadata = Carrying(Profile, C.Source);
        const TRead Jpeg = ReadWithLibjpeg(Write("jpg", Tile, Metadata));
        EXPECT_EQ(Jpeg.Profile, Profile);
        EXPECT_EQ(std::tie(Jpeg.Unit, Jpeg.X, Jpeg.Y), std::tie(C.Jpeg.Unit, C.Jpeg.X, C.Jpeg.Y));
        const Bytes PngFile = Write("png", Tile, Metadata);
        const TRead Png = ReadWithLibpng(PngFile);
        EXPECT_EQ(Png.Profile, Profile);
        EXPECT_EQ(std::tie(Png.Unit, Png.X, Png.Y), std::tie(C.Png.Unit, C.Png.X, C.Png.Y));
        // The pixels are those of the tile without metadata.
        EXPECT_EQ(pngtest::ReadWithLibpng(PngFile).Pixels, pngtest::ReadWithLibpng(Write("png", Tile, nullptr)).Pixels);
    }
}

// Without metadata, or with metadata that carries nothing, every tile is the file it always was;
// a picture with only one of the two gets only that one.
TEST(TileMetadataTest, TilesCarryOnlyWhatThePictureCarries) {
    const TBitmap Tile = fixture::NoisyGradient(33, 17, 8);
    for (const TTileWriter& Writer : GetTileWriters().Entries()) {
        SCOPED_TRACE(Writer.Name);
        EXPECT_EQ(Write(Writer.Name.c_str(), Tile, Carrying({}, {})), Write(Writer.Name.c_str(), Tile, nullptr));
    }
    const TRead JpegPlain = ReadWithLibjpeg(Write("jpg", Tile, nullptr));
    EXPECT_EQ(JpegPlain.Unit, 0);
    EXPECT_TRUE(JpegPlain.Profile.empty());
    EXPECT_EQ(ReadWithLibpng(Write("png", Tile, nullptr)).Unit, -1);

    const TRead OnlyProfile = ReadWithLibpng(Write("png", Tile, Carrying(Profile(400), {})));
    EXPECT_EQ(OnlyProfile.Profile, Profile(400));
    EXPECT_EQ(OnlyProfile.Unit, -1);
    const TRead OnlyResolution = ReadWithLibjpeg(Write("jpg", Tile, Carrying({}, {TResolutionUnit::PerInch, 96, 96})));
    EXPECT_TRUE(OnlyResolution.Profile.empty());
    EXPECT_EQ(OnlyResolution.X, 96u);
}

// What a PNG picture carries is read back as the tiles write it: the round trip through our own
// reader and writer keeps the profile and the resolution.
TEST(TileMetadataTest, APngPictureGivesTheMetadataItsTilesWrite) {
    const auto Source = Carrying(LargeProfile(), {TResolutionUnit::PerInch, 300, 300});
    const Bytes File = Write("png", fixture::NoisyGradient(20, 10, 8), Source);
    TPNGObject Png;
    pngtest::LoadPng(Png, File);
    const TPictureMetadata Read = PictureMetadataOf(Png);
    EXPECT_EQ(Read.IccProfile, Source->IccProfile);
    EXPECT_EQ(Read.Resolution, (TResolution{TResolutionUnit::PerMetre, 11811, 11811}));
    EXPECT_EQ(Read.Resolution.ForJpeg(), (TResolution{TResolutionUnit::PerInch, 300, 300}));
}

// The working image and its tiles hold RGB pixels whatever the picture stored: a grey or CMYK
// profile would misdescribe them, so only an RGB one is taken from a picture.
TEST(TileMetadataTest, OnlyAnRgbProfileIsTakenFromAPicture) {
    const std::pair<const char*, bool> Cases[] = {{"RGB ", true}, {"GRAY", false}, {"CMYK", false}};
    for (const auto& [Space, Kept] : Cases) {
        SCOPED_TRACE(Space);
        const Bytes Carried = Profile(1000, Space);
        TMemoryStream File(Write("jpg", fixture::NoisyGradient(8, 8, 8), Carrying(Carried, {})));
        TJPEGImage Jpeg;
        Jpeg.LoadFromStream(File);
        EXPECT_EQ(ReadJpegMetadata(Jpeg.Data()).IccProfile, Carried);
        EXPECT_EQ(PictureMetadataOf(Jpeg).IccProfile, Kept ? Carried : Bytes());
    }
    TPictureMetadata Short;
    Short.IccProfile = {'R', 'G', 'B'};
    TMemoryStream File(Write("jpg", fixture::NoisyGradient(8, 8, 8), std::make_shared<TPictureMetadata>(Short)));
    TJPEGImage Jpeg;
    Jpeg.LoadFromStream(File);
    EXPECT_TRUE(PictureMetadataOf(Jpeg).IccProfile.empty());
}

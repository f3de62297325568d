// Pictures read in spite of damage, or cut only in part, say so: each damaged file built here is
// read on every road that reads it (whole, row by row, by blocks) and must give the same notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bmp/Bmp.h"
#include "formats/RowReaders.h"
#include "gif_oracle.h"
#include "jpeg/Jpeg.h"
#include "jpeg/JpegCrop.h"
#include "picture_fixture.h"
#include "png_test_support.h"
#include "rows_support.h"
#include "tiles/CutPicture.h"
#include "tiles/WorkingImage.h"

using namespace q;

namespace {

using Bytes = std::vector<uint8_t>;

// The notices as the tests, run in French, see them.
const std::string CutShortGrey = "l'image est tronquée ; sa partie manquante est grise";
const std::string CutShortEmpty = "l'image est tronquée ; sa partie manquante reste vide";
const std::string DataEndEarly = "les données de l'image s'arrêtent trop tôt ; sa partie manquante reste vide";
const std::string Damaged = "les données de l'image sont abîmées ; une partie peut s'afficher de travers";
const std::string FirstImage = "l'image est animée ; seule sa première image est découpée";

Bytes JpegOf(int Width, int Height) {
    TJPEGEncodeSettings Settings;
    Settings.Quality = 90;
    const TBitmap Picture = fixture::NoisyGradient(Width, Height, 4);
    return EncodeJpeg(Picture, Settings);
}

// Where the entropy-coded data start: after the start-of-scan segment.
size_t ScanStart(const Bytes& Jpeg) {
    for (size_t I = 2; I + 3 < Jpeg.size(); ++I)
        if (Jpeg[I] == 0xFF && Jpeg[I + 1] == 0xDA) return I + 2 + (size_t(Jpeg[I + 2]) << 8 | Jpeg[I + 3]);
    throw std::runtime_error("no scan");
}

Bytes Cut(Bytes File, size_t Size) {
    File.resize(Size);
    return File;
}

// A stretch of the scan's data in the middle replaced by bytes that are no valid code.
Bytes WithCorruptScan(Bytes File) {
    const size_t From = ScanStart(File) + (File.size() - ScanStart(File)) / 3;
    for (size_t I = From; I < From + 16; ++I) File[I] = 0xFF, File[++I] = 0x00;
    return File;
}

Bytes BmpOf(int Width, int Height) {
    TMemoryStream Out;
    WriteBmp(fixture::Gradient(Width, Height), Out);
    return Out.Bytes();
}

// An 8 x 8 RGB PNG whose complete zlib stream holds only its first Rows rows.
Bytes PngWithRows(int Rows) {
    Bytes Raw;
    for (int Y = 0; Y < Rows; ++Y) {
        Raw.push_back(0);
        for (int X = 0; X < 8 * 3; ++X) Raw.push_back(uint8_t(X * 9 + Y));
    }
    using namespace pngtest;
    return PngFile({Chunk("IHDR", IhdrData(8, 8, 8, 2)), Chunk("IDAT", Compress(Raw)), Chunk("IEND", {})});
}

Bytes GifOf(int Frames) {
    std::vector<gif_oracle::TFixtureFrame> List;
    for (int F = 0; F < Frames; ++F) {
        gif_oracle::TFixtureFrame Frame;
        Frame.Width = 40, Frame.Height = 30;
        for (int I = 0; I < 40 * 30; ++I) Frame.Indices.push_back(uint8_t((I * 7 + F * 3 + I / 13) % 4));
        List.push_back(Frame);
    }
    return gif_oracle::Write(40, 30, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, List);
}

struct TCase {
    const char* Name;
    const char* Extension;
    Bytes File;
    std::string Notice;  // empty: the picture reads whole
    bool ByRows;         // whether its format also reads it row by row (rather than refusing it)
};

std::vector<TCase> Cases() {
    const Bytes Jpeg = JpegOf(64, 48);
    const Bytes Bmp = BmpOf(5, 6);  // rows of 15 bytes padded to 16
    const Bytes Gif = GifOf(1);
    return {
        {"intact JPEG", "jpg", Jpeg, "", true},
        {"JPEG without its end marker", "jpg", Cut(Jpeg, Jpeg.size() - 2), "", true},
        {"JPEG cut short", "jpg", Cut(Jpeg, ScanStart(Jpeg) + (Jpeg.size() - ScanStart(Jpeg)) / 2), CutShortGrey, true},
        {"JPEG with corrupt data", "jpg", WithCorruptScan(Jpeg), Damaged, true},
        {"intact BMP", "bmp", Bmp, "", true},
        {"BMP short of its last padding only", "bmp", Cut(Bmp, Bmp.size() - 1), "", true},
        {"BMP cut short", "bmp", Cut(Bmp, Bmp.size() - 20), CutShortEmpty, true},
        {"BMP cut at its pixels", "bmp", Cut(Bmp, 54), CutShortEmpty, true},
        {"intact PNG", "png", PngWithRows(8), "", true},
        {"PNG whose data end early", "png", PngWithRows(5), DataEndEarly, false},
        {"intact GIF", "gif", Gif, "", true},
        {"GIF cut short", "gif", Cut(Gif, Gif.size() / 2), DataEndEarly, true},
        {"animated GIF", "gif", GifOf(3), FirstImage, true},
    };
}

}  // namespace

TEST(PictureNoticeTest, EveryRoadTellsWhatItReadPast) {
    const rows::TTempFolder Folder("notice");
    for (const TCase& C : Cases()) {
        SCOPED_TRACE(C.Name);
        const std::string File = Folder.Write(std::string("picture.") + C.Extension, C.File);
        for (const TLoadThread Thread : {TLoadThread::Caller, TLoadThread::Background}) {
            TWorkingImageLoad Whole(File, nullptr, Thread);
            Whole.Release();
            EXPECT_EQ(Whole.Notice(), C.Notice) << "whole";
        }

        std::string WhyNot;
        const std::unique_ptr<TRowReader> Rows = OpenRowReader(File, TDecodeLimits(), WhyNot);
        ASSERT_TRUE(Rows) << WhyNot;
        if (C.ByRows) {
            rows::ReadAll(*Rows, -1);
            EXPECT_EQ(Rows->Notice(), C.Notice) << "by rows";
        } else {
            EXPECT_THROW(rows::ReadAll(*Rows, -1), Exception);
        }

        // The cut tells it on whichever road it takes, once the picture is read.
        TCutPicture Picture(File, TLoadOrientation::Apply);
        if (C.ByRows || !Picture.ReadByRows()) {
            Picture.ReadThrough();
            EXPECT_EQ(Picture.Notice(), C.Notice) << "cut";
        }

        if (std::string(C.Extension) == "jpg") {
            const TJpegCropper Blocks(C.File, TDecodeLimits());
            EXPECT_EQ(NoticeString(Blocks.Notice()), C.Notice) << "by blocks";
        }
    }
}

// A graphic loaded again from an intact file says nothing of the damaged one before it.
TEST(PictureNoticeTest, ALoadForgetsTheFileBefore) {
    const rows::TTempFolder Folder("notice-again");
    const Bytes Bmp = BmpOf(5, 6);
    TBitmap Bitmap;
    Bitmap.LoadFromFile(Folder.Write("short.bmp", Cut(Bmp, Bmp.size() - 20)));
    EXPECT_EQ(Bitmap.Notice(), CutShortEmpty);
    Bitmap.LoadFromFile(Folder.Write("whole.bmp", Bmp));
    EXPECT_EQ(Bitmap.Notice(), "");

    const Bytes Jpeg = JpegOf(32, 32);
    TJPEGImage Image;
    TMemoryStream Short(Cut(Jpeg, ScanStart(Jpeg) + 20));
    Image.LoadFromStream(Short);
    Image.DIBNeeded();
    EXPECT_EQ(Image.Notice(), CutShortGrey);
    TMemoryStream Intact(Jpeg);
    Image.LoadFromStream(Intact);
    Image.DIBNeeded();
    EXPECT_EQ(Image.Notice(), "");
}

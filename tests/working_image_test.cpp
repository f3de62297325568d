// The working image: loading straight from a JPEG gives the pixels that drawing the picture
// onto a white 24-bit bitmap gives, for colour and grey files and for other formats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "formats/Jpeg.h"
#include "formats/Picture.h"
#include "platform/Canvas.h"
#include "platform/Stream.h"
#include "tiles/WorkingImage.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

TBitmap Gradient(int W, int H) {
    TBitmap B(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) B.SetPixel(X, Y, RGB(uint8_t(X * 7), uint8_t(Y * 3), uint8_t(X * Y)));
    return B;
}

// The route the window takes: the picture drawn onto a white 24-bit bitmap.
TBitmap Drawn(const std::string& File) {
    TPicture Holder;
    Holder.LoadFromFile(File);
    TBitmap Working;
    Working.SetPixelFormat(pf24bit);
    Working.SetSize(Holder.Width(), Holder.Height());
    Working.Canvas().Draw(0, 0, Holder.Graphic());
    return Working;
}

}  // namespace

TEST(WorkingImageTest, HoldsThePixelsTheDrawnPictureHolds) {
    const fs::path Folder = fs::temp_directory_path() / ("quadrillette-working-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    const TBitmap Source = Gradient(37, 23);
    struct Case {
        const char* Name;
        std::function<void(TStream&)> Write;
    };
    const Case Cases[] = {
        {"colour.jpg", [&](TStream& S) {
             const auto Bytes = EncodeJpeg(Source, TJPEGEncodeSettings{});
             S.WriteBuffer(Bytes.data(), Bytes.size());
         }},
        {"grey.jpg", [&](TStream& S) {
             TJPEGEncodeSettings Grey;
             Grey.Grayscale = true;
             const auto Bytes = EncodeJpeg(Source, Grey);
             S.WriteBuffer(Bytes.data(), Bytes.size());
         }},
        {"plain.bmp", [&](TStream& S) { const_cast<TBitmap&>(Source).SaveToStream(S); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string File = (Folder / C.Name).string();
        {
            TFileStream Out(File, fmCreate);
            C.Write(Out);
            Out.Close();
        }
        const std::unique_ptr<TBitmap> Working = LoadWorkingImage(File);
        const TBitmap Expected = Drawn(File);
        ASSERT_EQ(Working->PixelFormat(), pf24bit);
        ASSERT_EQ(Working->Width(), 37);
        ASSERT_EQ(Working->Height(), 23);
        for (int Y = 0; Y < 23; ++Y)
            ASSERT_EQ(0, std::memcmp(Working->ScanLine(Y), Expected.ScanLine(Y), 37 * 3)) << "row " << Y;
    }
    fs::remove_all(Folder);
}

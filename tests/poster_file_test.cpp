// The poster's file on each road the picture takes: the plan known before anything is written,
// progress told sheet by sheet, and a stop from the progress leaving the old file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "jpeg/Jpeg.h"
#include "pdf/PosterFile.h"
#include "picture_fixture.h"
#include "rows_support.h"

using namespace q;

namespace {

// A type of its own, so EXPECT_THROW below cannot be satisfied by an error the poster code raises
// itself.
struct EStop {};

// Reads in binary, so bytes come back untranslated. A file that cannot be opened gives an empty
// string, which fails the comparisons below instead of throwing.
std::string Content(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), {}};
}

// Names only: a leftover temporary file shows up as an extra entry, while changed bytes under the
// same name need Content.
std::set<std::string> Entries(const std::filesystem::path& Folder) {
    std::set<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(Folder)) Names.insert(E.path().filename().string());
    return Names;
}

std::vector<uint8_t> BmpBytes(TBitmap&& Picture) {
    TMemoryStream Out;
    Picture.SaveToStream(Out);
    return Out.Release();
}

// Two columns by two rows give the four sheets the tests count on. The picture itself is listed in
// Spared.
TPosterJob Job(const std::string& Picture, uint64_t Memory) {
    TPosterJob J;
    J.Picture = Picture;
    J.Poster.Sizing = TPosterSizing::Pages;
    J.Poster.Columns = 2;
    J.Poster.Rows = 2;
    J.Export.PictureFileName = Picture;
    J.Export.OutputFolder = std::filesystem::path(Picture).parent_path().string() + "/";
    J.Memory = Memory;
    J.Spared = {Picture};
    return J;
}

TEST(PosterFile, TellsEachSheetAndStopsWithoutAFile) {
    rows::TTempFolder Folder("poster-file");
    const std::string BmpFile = Folder.Write("wide.bmp", BmpBytes(fixture::Gradient(400, 300)));
    // Blocks of 16 × 16: 288 rows are 18 of them, 300 end within one.
    const std::string OnBlocks = Folder.Write("blocks.jpg", EncodeJpeg(fixture::Gradient(400, 288), TJPEGEncodeSettings{}));
    // 300 = 18 × 16 + 12, so the last row of blocks is only partly filled.
    const std::string OffBlocks = Folder.Write("photo.jpg", EncodeJpeg(fixture::Gradient(400, 300), TJPEGEncodeSettings{}));
    // The working image, the JPEG's blocks, a JPEG decoded for its edge, and rows read from the
    // top down under a small budget.
    const struct {
        const char* Road;
        std::string Picture;
        uint64_t Memory;
    } Roads[] = {{"whole", BmpFile, DefaultMemoryBudget},
                 {"blocks", OnBlocks, DefaultMemoryBudget},
                 {"edge within a block", OffBlocks, DefaultMemoryBudget},
                 {"rows", BmpFile, 400000}};
    for (const auto& R : Roads) {
        SCOPED_TRACE(R.Road);
        // The path comes from the export settings alone, so an old file can be put there before
        // any TPosterFile exists.
        const std::string Pdf = PosterPath(Job(R.Picture, R.Memory).Export);
        Folder.Write(std::filesystem::path(Pdf).filename().string(), {'o', 'l', 'd'});
        // Taken after the old file is planted, so its name belongs to the expected set in both
        // runs.
        const std::set<std::string> Before = Entries(Folder.Path);

        // Stopped stays alive through the checks below, so the folder must already be as before
        // when Write throws, not only after the destructor has run.
        TPosterFile Stopped(Job(R.Picture, R.Memory));
        ASSERT_EQ(Stopped.Plan().Count(), 4);
        EXPECT_EQ(Stopped.Path(), Pdf);
        int Told = 0;
        EXPECT_THROW(Stopped.Write([&](int Done, int Total) {
                         EXPECT_EQ(Total, 4);
                         // Told is set before the comparison, so the throw comes with Told at 2
                         // and two sheets still to go; a later call would raise it.
                         if ((Told = Done) == 2) throw EStop();
                     }),
                     EStop);
        EXPECT_EQ(Told, 2);
        EXPECT_EQ(Content(Pdf), "old");
        EXPECT_EQ(Entries(Folder.Path), Before);

        TPosterFile Written(Job(R.Picture, R.Memory));
        std::vector<int> Calls;
        Written.Write([&](int Done, int Total) {
            EXPECT_EQ(Total, 4);
            Calls.push_back(Done);
        });
        EXPECT_EQ(Calls, (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(Content(Pdf).substr(0, 5), "%PDF-");
        EXPECT_EQ(Entries(Folder.Path), Before);
        std::filesystem::remove(Pdf);
    }
}

TEST(PosterFile, RefusesToReplaceAnotherPicture) {
    rows::TTempFolder Folder("poster-spare");
    const std::string Picture = Folder.Write("a.bmp", BmpBytes(fixture::Gradient(40, 30)));
    // BMP bytes under the poster's PDF name: "BM" at the start afterwards shows that the file was
    // not overwritten.
    const std::string Other = Folder.Write("a_poster.pdf", BmpBytes(fixture::Gradient(20, 10)));
    TPosterJob J = Job(Picture, DefaultMemoryBudget);
    J.Spared.push_back(Other);
    // The refusal must come from the constructor, as Write is not called here.
    EXPECT_THROW(TPosterFile{J}, ERefusal);
    EXPECT_EQ(Content(Other).substr(0, 2), "BM");
}

}  // namespace

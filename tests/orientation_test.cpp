// Upright pictures: the EXIF orientation read from hostile and sound blocks, JPEG segments and
// PNG chunks, each of the eight orientations applied as viewers apply it, and the load that
// turns the working image unless told to keep it as stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>

#include "jpeg/Jpeg.h"
#include "platform/PictureMetadata.h"
#include "platform/Stream.h"
#include "picture_fixture.h"
#include "png_test_support.h"
#include "tiles/Orientation.h"
#include "tiles/WorkingImage.h"

using namespace q;
using pngtest::Bytes;
using pngtest::Concat;
namespace fs = std::filesystem;

namespace {

void Put16(Bytes& B, uint16_t V, bool Little) {
    if (Little) B.insert(B.end(), {uint8_t(V), uint8_t(V >> 8)});
    else B.insert(B.end(), {uint8_t(V >> 8), uint8_t(V)});
}

void Put32(Bytes& B, uint32_t V, bool Little) {
    Put16(B, uint16_t(Little ? V : V >> 16), Little);
    Put16(B, uint16_t(Little ? V >> 16 : V), Little);
}

struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;  // a short value sits in the first two bytes of the field
};

// A TIFF header and its first directory at offset 8, as cameras write it, then, when Second
// holds entries, a second directory (the thumbnail's) right after the first.
Bytes Exif(bool Little, const std::vector<TEntry>& Entries, const std::vector<TEntry>& Second = {}) {
    Bytes B = Little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    Put16(B, 42, Little);
    Put32(B, 8, Little);
    for (const std::vector<TEntry>* Directory : {&Entries, &Second}) {
        Put16(B, uint16_t(Directory->size()), Little);
        for (const TEntry& E : *Directory) {
            Put16(B, E.Tag, Little);
            Put16(B, E.Type, Little);
            Put32(B, E.Count, Little);
            if (E.Type == 3) {
                Put16(B, uint16_t(E.Value), Little);
                Put16(B, 0, Little);
            } else {
                Put32(B, E.Value, Little);
            }
        }
        const bool Next = Directory == &Entries && !Second.empty();
        Put32(B, Next ? uint32_t(B.size() + 4) : 0, Little);  // the next directory, or none
        if (!Next) break;
    }
    return B;
}

Bytes Oriented(TOrientation O, bool Little = false) { return Exif(Little, {{0x0112, 3, 1, uint32_t(O)}}); }

TOrientation Read(const Bytes& B) { return ReadExif(B.data(), B.size()).Orientation; }

// A directory with an orientation, the two resolutions as rationals held after it (numerator and
// denominator across, then down) and, when Unit is not 0, the resolution unit.
Bytes WithResolution(bool Little, std::array<uint32_t, 4> Rationals, uint16_t Unit,
                     TOrientation O = TOrientation::Upright) {
    const uint32_t Data = 8 + 2 + 12 * (Unit ? 4 : 3) + 4;
    std::vector<TEntry> Entries = {{0x0112, 3, 1, uint32_t(O)}, {0x011A, 5, 1, Data}, {0x011B, 5, 1, Data + 8}};
    if (Unit) Entries.push_back({0x0128, 3, 1, Unit});
    Bytes B = Exif(Little, Entries);
    for (uint32_t V : Rationals) Put32(B, V, Little);
    return B;
}

Bytes Segment(uint8_t Marker, const std::string& Id, const Bytes& Data) {
    const size_t Length = 2 + Id.size() + Data.size();
    Bytes B{0xFF, Marker, uint8_t(Length >> 8), uint8_t(Length)};
    B.insert(B.end(), Id.begin(), Id.end());
    B.insert(B.end(), Data.begin(), Data.end());
    return B;
}

Bytes ExifSegment(const Bytes& Tiff) { return Segment(0xE1, std::string("Exif\0\0", 6), Tiff); }

Bytes IccSegment(uint8_t Number, uint8_t Count, const Bytes& Part) {
    Bytes Data{Number, Count};
    Data.insert(Data.end(), Part.begin(), Part.end());
    return Segment(0xE2, std::string("ICC_PROFILE\0", 12), Data);
}

// A JPEG file of Picture with Segments put right after its start marker.
Bytes JpegWith(const TBitmap& Picture, std::initializer_list<Bytes> Segments, bool Grey = false) {
    TJPEGEncodeSettings Settings;
    Settings.Grayscale = Grey;
    Bytes File = EncodeJpeg(Picture, Settings);
    size_t At = 2;
    for (const Bytes& S : Segments) {
        File.insert(File.begin() + std::ptrdiff_t(At), S.begin(), S.end());
        At += S.size();
    }
    return File;
}

bool SamePixels(const TBitmap& A, const TBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
    for (int Y = 0; Y < A.Height(); ++Y)
        if (!std::equal(A.ScanLine(Y), A.ScanLine(Y) + 3 * size_t(A.Width()), B.ScanLine(Y))) return false;
    return true;
}

std::unique_ptr<TBitmap> Copy(const TBitmap& B) {
    auto C = std::make_unique<TBitmap>();
    C->Assign(B);
    return C;
}

struct TFolder {
    fs::path Path = fs::temp_directory_path() / ("quadrillette-orientation-" + std::to_string(::getpid()));
    TFolder() { fs::create_directories(Path); }
    ~TFolder() { fs::remove_all(Path); }
    std::string Write(const std::string& Name, const Bytes& B) const {
        const std::string File = (Path / Name).string();
        TFileStream S(File, fmCreate);
        S.WriteBuffer(B.data(), B.size());
        return File;
    }
};

constexpr TOrientation AllOrientations[] = {
    TOrientation::Upright,    TOrientation::MirroredAcross, TOrientation::UpsideDown,  TOrientation::MirroredDown,
    TOrientation::Transposed, TOrientation::TurnedRight,    TOrientation::Transversed, TOrientation::TurnedLeft,
};

}  // namespace

TEST(ExifTest, ReadsTheOrientationOfTheFirstDirectoryInEitherByteOrder) {
    struct TCase {
        const char* Why;
        Bytes Block;
        TOrientation Expected;
    };
    const TEntry Width{0x0100, 4, 1, 4000}, Make{0x010F, 2, 6, 200};
    const TCase Cases[] = {
        {"big-endian short", Oriented(TOrientation::TurnedRight), TOrientation::TurnedRight},
        {"little-endian short", Oriented(TOrientation::Transversed, true), TOrientation::Transversed},
        {"after other tags", Exif(true, {Width, Make, {0x0112, 3, 1, 8}}), TOrientation::TurnedLeft},
        {"as a long", Exif(false, {{0x0112, 4, 1, 3}}), TOrientation::UpsideDown},
        {"no orientation tag", Exif(false, {Width, Make}), TOrientation::Upright},
        {"value 0", Exif(false, {{0x0112, 3, 1, 0}}), TOrientation::Upright},
        {"value 9", Exif(true, {{0x0112, 3, 1, 9}}), TOrientation::Upright},
        {"count 0", Exif(true, {{0x0112, 3, 0, 6}}), TOrientation::Upright},
        {"type rational", Exif(true, {{0x0112, 5, 1, 6}}), TOrientation::Upright},
        // The second directory describes the thumbnail: the picture's is the first one's.
        {"thumbnail turned otherwise, big-endian", Exif(false, {{0x0112, 3, 1, 6}}, {{0x0112, 3, 1, 8}}),
         TOrientation::TurnedRight},
        {"thumbnail turned otherwise, little-endian", Exif(true, {Width, {0x0112, 3, 1, 3}}, {{0x0112, 3, 1, 6}}),
         TOrientation::UpsideDown},
        {"only the thumbnail turned", Exif(true, {Width}, {{0x0112, 3, 1, 6}}), TOrientation::Upright},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Why);
        EXPECT_EQ(Read(C.Block), C.Expected);
    }
}

// Every read goes through the bounds-checked reader: a damaged block, wherever it is cut or
// whatever it points at, reads upright and never past its end (the sanitizer build sees that).
TEST(ExifTest, DamagedBlocksReadUpright) {
    const Bytes Sound = Oriented(TOrientation::TurnedLeft);
    std::map<std::string, Bytes> Cases;
    Cases["empty"] = {};
    Cases["bad byte-order mark"] = Sound, Cases["bad byte-order mark"][0] = 'X';
    Cases["mixed byte-order mark"] = Sound, Cases["mixed byte-order mark"][1] = 'I';
    Cases["wrong magic"] = Sound, Cases["wrong magic"][3] = 43;
    Cases["directory past the end"] = Sound, Cases["directory past the end"][7] = 200;
    Cases["directory at 4 GiB"] = Sound;
    std::fill(Cases["directory at 4 GiB"].begin() + 4, Cases["directory at 4 GiB"].begin() + 8, 0xFF);
    // the orientation tag would come after the entries that are there
    Cases["65535 entries declared"] = Exif(false, {{0x0100, 4, 1, 1}});
    Cases["65535 entries declared"][8] = Cases["65535 entries declared"][9] = 0xFF;
    for (size_t Cut = 0; Cut < 20; ++Cut)  // up to the end of the orientation's value
        Cases["cut at " + std::to_string(Cut)] = Bytes(Sound.begin(), Sound.begin() + std::ptrdiff_t(Cut));
    for (const auto& [Why, Block] : Cases) {
        SCOPED_TRACE(Why);
        // Held in a buffer of its exact size, so that any read past it is one the sanitizer sees.
        const std::unique_ptr<uint8_t[]> Exact(new uint8_t[Block.size() + (Block.empty() ? 1 : 0)]);
        std::copy(Block.begin(), Block.end(), Exact.get());
        EXPECT_EQ(ReadExif(Exact.get(), Block.size()), TPictureMetadata());
    }
    EXPECT_EQ(Read(Sound), TOrientation::TurnedLeft);
}

// The resolution cameras record in EXIF, which JPEG files without a JFIF density rely on.
TEST(ExifTest, ReadsTheResolutionWithItsUnit) {
    struct TCase {
        const char* Why;
        Bytes Block;
        TResolution Expected;
    };
    const TResolution None;
    const TCase Cases[] = {
        {"per inch", WithResolution(false, {300, 1, 150, 1}, 2), {TResolutionUnit::PerInch, 300, 150}},
        {"no unit means inches", WithResolution(true, {720, 10, 720, 10}, 0), {TResolutionUnit::PerInch, 72, 72}},
        {"per centimetre", WithResolution(true, {236, 2, 236, 2}, 3), {TResolutionUnit::PerCentimetre, 118, 118}},
        {"no absolute unit", WithResolution(false, {300, 1, 300, 1}, 1), None},
        {"denominator 0", WithResolution(false, {300, 0, 300, 0}, 2), None},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Why);
        EXPECT_EQ(ReadExif(C.Block.data(), C.Block.size()).Resolution, C.Expected);
    }
    // A rational held past the end of the block ends the reading; the orientation before it stands.
    Bytes Cut = WithResolution(true, {300, 1, 300, 1}, 2, TOrientation::TurnedRight);
    Cut.resize(Cut.size() - 12);
    const TPictureMetadata Read = ReadExif(Cut.data(), Cut.size());
    EXPECT_EQ(Read.Orientation, TOrientation::TurnedRight);
    EXPECT_FALSE(Read.Resolution.Known());
}

TEST(JpegMetadataTest, ReadsOrientationProfileAndDensityFromTheSegmentsBeforeTheScan) {
    const TBitmap Picture = fixture::NoisyGradient(16, 8, 8);
    const Bytes Profile = [] {
        Bytes P(150000);
        for (size_t I = 0; I < P.size(); ++I) P[I] = uint8_t(I * 31 + I / 7);
        return P;
    }();
    const Bytes Part1(Profile.begin(), Profile.begin() + 60000), Part2(Profile.begin() + 60000, Profile.begin() + 120000),
        Part3(Profile.begin() + 120000, Profile.end());
    const Bytes Jfif300 = Segment(0xE0, std::string("JFIF\0", 5), {1, 2, 1, 0x01, 0x2C, 0x01, 0x2C, 0, 0});
    const Bytes Jfif118cm = Segment(0xE0, std::string("JFIF\0", 5), {1, 2, 2, 0, 118, 0, 118, 0, 0});
    const Bytes JfifAspect = Segment(0xE0, std::string("JFIF\0", 5), {1, 2, 0, 0, 1, 0, 1, 0, 0});

    struct TCase {
        const char* Why;
        Bytes File;
        TOrientation Orientation;
        Bytes Profile;
        TResolution Resolution;
    };
    const TResolution None;
    const TCase Cases[] = {
        {"nothing", JpegWith(Picture, {}), TOrientation::Upright, {}, None},
        {"all three, profile parts out of order",
         JpegWith(Picture, {Jfif300, IccSegment(2, 3, Part2), ExifSegment(Oriented(TOrientation::TurnedRight)),
                            IccSegment(3, 3, Part3), IccSegment(1, 3, Part1)}),
         TOrientation::TurnedRight, Profile, {TResolutionUnit::PerInch, 300, 300}},
        {"dots per centimetre", JpegWith(Picture, {Jfif118cm}), TOrientation::Upright, {}, {TResolutionUnit::PerCentimetre, 118, 118}},
        {"aspect ratio only", JpegWith(Picture, {JfifAspect}), TOrientation::Upright, {}, None},
        {"EXIF resolution without JFIF density",
         JpegWith(Picture, {JfifAspect, ExifSegment(WithResolution(false, {240, 1, 240, 1}, 2, TOrientation::TurnedLeft))}),
         TOrientation::TurnedLeft, {}, {TResolutionUnit::PerInch, 240, 240}},
        {"JFIF density before the EXIF resolution",
         JpegWith(Picture, {Jfif118cm, ExifSegment(WithResolution(false, {240, 1, 240, 1}, 2))}), TOrientation::Upright, {},
         {TResolutionUnit::PerCentimetre, 118, 118}},
        {"first EXIF segment counts",
         JpegWith(Picture, {ExifSegment(Oriented(TOrientation::MirroredDown)), ExifSegment(Oriented(TOrientation::TurnedLeft))}),
         TOrientation::MirroredDown, {}, None},
        {"profile part missing", JpegWith(Picture, {IccSegment(1, 3, Part1), IccSegment(3, 3, Part3)}), TOrientation::Upright, {}, None},
        {"profile part twice",
         JpegWith(Picture, {IccSegment(1, 2, Part1), IccSegment(1, 2, Part1), IccSegment(2, 2, Part2)}), TOrientation::Upright, {}, None},
        {"profile counts disagree", JpegWith(Picture, {IccSegment(1, 2, Part1), IccSegment(2, 3, Part2)}), TOrientation::Upright, {}, None},
        {"profile part 0", JpegWith(Picture, {IccSegment(0, 1, Part1)}), TOrientation::Upright, {}, None},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Why);
        const TPictureMetadata M = ReadJpegMetadata(C.File);
        EXPECT_EQ(M.Orientation, C.Orientation);
        EXPECT_EQ(M.IccProfile, C.Profile);
        EXPECT_EQ(M.Resolution, C.Resolution);
    }
}

// A segment whose length runs past the file ends the walk; what came before it still counts, and
// nothing is read past the file.
TEST(JpegMetadataTest, ASegmentRunningPastTheFileKeepsWhatCameBefore) {
    const Bytes Head = Concat({Bytes{0xFF, 0xD8}, ExifSegment(Oriented(TOrientation::UpsideDown))});
    const Bytes Cases[] = {
        Concat({Head, Bytes{0xFF, 0xE2, 0xFF, 0xFF, 'I', 'C', 'C'}}),
        Concat({Head, Bytes{0xFF, 0xE0, 0x00}}),
        Concat({Head, Bytes{0xFF, 0xFF, 0xFF}}),
        Concat({Head, Bytes{0xFF, 0xE1, 0x00, 0x01}}),
    };
    for (const Bytes& File : Cases) {
        SCOPED_TRACE(File.size());
        EXPECT_EQ(ReadJpegMetadata(File).Orientation, TOrientation::UpsideDown);
    }
    EXPECT_EQ(ReadJpegMetadata(Bytes{0xFF}), TPictureMetadata());
    EXPECT_EQ(ReadJpegMetadata(Bytes{'G', 'I', 'F'}), TPictureMetadata());
}

// The six pixels a b c / d e f of a 3 x 2 picture, shown as the orientation says.
TEST(OrientationTest, EachOrientationShowsThePictureAsViewersShowIt) {
    const TColor Letters[6] = {RGB(10, 0, 0), RGB(20, 0, 0), RGB(30, 0, 0), RGB(40, 0, 0), RGB(50, 0, 0), RGB(60, 0, 0)};
    auto Letter = [&](char C) { return Letters[C - 'a']; };
    const std::pair<TOrientation, std::vector<std::string>> Cases[] = {
        {TOrientation::Upright, {"abc", "def"}},      {TOrientation::MirroredAcross, {"cba", "fed"}},
        {TOrientation::UpsideDown, {"fed", "cba"}},   {TOrientation::MirroredDown, {"def", "abc"}},
        {TOrientation::Transposed, {"ad", "be", "cf"}}, {TOrientation::TurnedRight, {"da", "eb", "fc"}},
        {TOrientation::Transversed, {"fc", "eb", "da"}}, {TOrientation::TurnedLeft, {"cf", "be", "ad"}},
    };
    for (const auto& [Orientation, Rows] : Cases) {
        SCOPED_TRACE(int(Orientation));
        auto Picture = std::make_unique<TBitmap>(3, 2, pf24bit);
        for (int I = 0; I < 6; ++I) Picture->SetPixel(I % 3, I / 3, Letters[I]);
        const TBitmap* Before = Picture.get();
        const auto Shown = OrientWorkingImage(std::move(Picture), Orientation);
        EXPECT_EQ(Shown.get() == Before, !SwapsSides(Orientation)) << "mirrors and the half turn work in place";
        ASSERT_EQ(Shown->Height(), int(Rows.size()));
        ASSERT_EQ(Shown->Width(), int(Rows[0].size()));
        for (int Y = 0; Y < Shown->Height(); ++Y)
            for (int X = 0; X < Shown->Width(); ++X) EXPECT_EQ(Shown->GetPixel(X, Y), Letter(Rows[Y][X])) << X << "," << Y;
    }
}

// Pictures wider and taller than the blocks the turns walk in, of odd sides: each orientation
// undone by its inverse gives every pixel back.
TEST(OrientationTest, LargePicturesComeBackWholeUnderTheInverseOrientation) {
    const std::pair<TOrientation, TOrientation> Inverses[] = {
        {TOrientation::TurnedRight, TOrientation::TurnedLeft}, {TOrientation::TurnedLeft, TOrientation::TurnedRight},
        {TOrientation::Transposed, TOrientation::Transposed},  {TOrientation::Transversed, TOrientation::Transversed},
        {TOrientation::UpsideDown, TOrientation::UpsideDown},  {TOrientation::MirroredAcross, TOrientation::MirroredAcross},
        {TOrientation::MirroredDown, TOrientation::MirroredDown},
    };
    const TBitmap Original = fixture::NoisyGradient(157, 71, 8);
    for (const auto& [Turn, Back] : Inverses) {
        SCOPED_TRACE(int(Turn));
        auto Shown = OrientWorkingImage(Copy(Original), Turn);
        EXPECT_FALSE(SamePixels(*Shown, Original));
        EXPECT_TRUE(SamePixels(*OrientWorkingImage(std::move(Shown), Back), Original));
    }
}

// The load turns the picture before anything sees it: the size given at once is the upright
// one, the rows come out turned (on the decoding thread or the caller's), the resolution
// follows the turn, and keeping the stored pixels gives the file's decode as it was.
TEST(OrientationTest, TheLoadTurnsJpegAndPngPicturesUnlessToldToKeepThem) {
    TFolder Folder;
    const TBitmap Picture = fixture::NoisyGradient(45, 20, 8);
    const Bytes Jfif = Segment(0xE0, std::string("JFIF\0", 5), {1, 2, 1, 0, 72, 0x01, 0x2C, 0, 0});
    for (const TOrientation O : AllOrientations) {
        for (const bool Grey : {false, true}) {
            SCOPED_TRACE(std::to_string(int(O)) + (Grey ? " grey" : " colour"));
            const std::string File = Folder.Write("photo.jpg", JpegWith(Picture, {Jfif, ExifSegment(Oriented(O, Grey))}, Grey));
            const auto Stored = LoadWorkingImage(File, TLoadOrientation::Keep);
            ASSERT_EQ(Stored->Width(), 45);
            const auto Expected = OrientWorkingImage(Copy(*Stored), O);
            for (const TLoadThread Thread : {TLoadThread::Background, TLoadThread::Caller}) {
                TWorkingImageLoad Load(File, nullptr, Thread);
                EXPECT_EQ(Load.Width(), Expected->Width());
                EXPECT_EQ(Load.Height(), Expected->Height());
                EXPECT_EQ(Load.Metadata().Orientation, O);
                EXPECT_EQ(Load.Metadata().Resolution.X, SwapsSides(O) ? 300u : 72u);
                // An upright picture hands its rows over while it decodes; a turned one only once whole.
                if (O != TOrientation::Upright) {
                    EXPECT_TRUE(SamePixels(Load.WaitRows(1), *Expected)) << "no row before the whole picture is turned";
                }
                EXPECT_TRUE(SamePixels(*Load.Release(), *Expected));
            }
        }
    }
    // PNG carries its EXIF block in eXIf.
    pngtest::TFixture F;
    F.Width = 30;
    F.Height = 11;
    pngtest::FillRows(F, 3);
    const Bytes Plain = pngtest::WriteWithLibpng(F);
    const auto Records = pngtest::Records(Plain);
    Bytes WithExif = pngtest::Signature();
    for (const auto& R : Records) {
        const Bytes Record = pngtest::Chunk(R.Type, R.Data);
        WithExif.insert(WithExif.end(), Record.begin(), Record.end());
        if (R.Type == "IHDR") {
            const Bytes Exif = pngtest::Chunk("eXIf", Oriented(TOrientation::TurnedLeft, true));
            WithExif.insert(WithExif.end(), Exif.begin(), Exif.end());
        }
    }
    const auto Stored = LoadWorkingImage(Folder.Write("plain.png", Plain));
    const auto Turned = LoadWorkingImage(Folder.Write("turned.png", WithExif));
    EXPECT_TRUE(SamePixels(*Turned, *OrientWorkingImage(Copy(*Stored), TOrientation::TurnedLeft)));
    EXPECT_TRUE(SamePixels(*LoadWorkingImage(Folder.Path / "turned.png", TLoadOrientation::Keep), *Stored));
}

// JPEG tiles and JPEG reading, held against libjpeg driven directly from the test (fixtures are
// built and tiles decoded here without going through the program's own glue).
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "jpeg/Jpeg.h"
#include "jpeg/JpegCrop.h"
#include "formats/Picture.h"
#include "platform/Canvas.h"
#include "platform/Stream.h"
#include "tiles/Export.h"
#include "damage_support.h"

using namespace q;

namespace {

using Bytes = std::vector<uint8_t>;

// Pub has to stay the first member: libjpeg is handed a pointer to it, and OracleErrorExit casts
// that pointer back to the whole structure to reach Jump.
struct TOracleError {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

// libjpeg requires that error_exit never return to it. The jump lands in the setjmp branch of the
// function that was decoding, where setjmp then yields 1.
void OracleErrorExit(j_common_ptr C) { std::longjmp(reinterpret_cast<TOracleError*>(C->err)->Jump, 1); }

// Decodes a file to interleaved RGB (or one byte per pixel for grayscale files) with libjpeg.
struct TDecoded {
    // Stays false unless the whole file was read; a libjpeg error gives back a fresh object with
    // no size and no pixels.
    bool Ok = false;
    int Width = 0, Height = 0, Components = 0;
    Bytes Pixels;
};

// Reads the header, then the rows one by one, and returns a copy of the static result. The static
// state is shared between calls, so two decodes cannot run at the same time.
TDecoded OracleDecode(const Bytes& File) {
    static TDecoded Result;  // static: nothing with a destructor between setjmp and longjmp
    // The static object still holds the previous call's picture, so it is cleared before use.
    Result = TDecoded{};
    static jpeg_decompress_struct D;
    static TOracleError Err;
    // jpeg_std_error fills in every handler, so the two replacements below must come after it. The
    // error manager must also be in place before jpeg_create_decompress, which can itself raise an
    // error.
    D.err = jpeg_std_error(&Err.Pub);
    Err.Pub.error_exit = OracleErrorExit;
    // Replaces the handler that prints and counts warnings. Damage that libjpeg merely warns about
    // therefore leaves Ok true at the end.
    Err.Pub.emit_message = [](j_common_ptr, int) {};
    // Everything that may raise an error comes after this point. The direct call yields 0 and goes
    // on; an error comes back here with 1, frees libjpeg's memory and reports failure.
    if (setjmp(Err.Jump)) {
        jpeg_destroy_decompress(&D);
        return TDecoded{};
    }
    jpeg_create_decompress(&D);
    jpeg_mem_src(&D, File.data(), File.size());
    jpeg_read_header(&D, TRUE);
    // The output size and component count are read after this call, which settles them. No output
    // colour space is chosen, so libjpeg's default applies: RGB for YCbCr files, one component for
    // grayscale.
    jpeg_start_decompress(&D);
    Result.Width = int(D.output_width);
    Result.Height = int(D.output_height);
    Result.Components = D.output_components;
    // The cast on the first factor makes the whole product a size_t rather than an int.
    Result.Pixels.resize(size_t(Result.Width) * Result.Height * Result.Components);
    while (D.output_scanline < D.output_height) {
        // libjpeg advances output_scanline itself, so the row's address is worked out again on
        // each pass: for a 37-pixel RGB picture, row 2 starts at byte 2 * 37 * 3 = 222.
        JSAMPROW Row = Result.Pixels.data() + size_t(D.output_scanline) * Result.Width * Result.Components;
        jpeg_read_scanlines(&D, &Row, 1);
    }
    // Must follow the reading of the last row: libjpeg raises an error when asked to finish with
    // rows still unread.
    jpeg_finish_decompress(&D);
    jpeg_destroy_decompress(&D);
    Result.Ok = true;
    return Result;
}

// A file's quantized blocks as libjpeg reads them, component by component.
struct TOracleBlocks {
    struct TComponent {
        int Across = 0, Down = 0;  // sampling factors
        // Size in 8 x 8 blocks, partial ones included. A picture 100 wide in 4:2:0 has 13 luma
        // columns and 7 columns for each chroma component.
        JDIMENSION Columns = 0, Rows = 0;
        std::vector<UINT16> Quantization;
        std::vector<JCOEF> Coefficients;
        // Blocks lie row after row, 64 coefficients each: with 13 columns, row 2, column 3 starts
        // at (2 * 13 + 3) * 64 = 1856. Row and Column must be inside the component, as nothing
        // checks them here.
        const JCOEF* Block(JDIMENSION Row, JDIMENSION Column) const {
            return &Coefficients[(size_t(Row) * Columns + Column) * DCTSIZE2];
        }
    };
    bool Ok = false;
    int Width = 0, Height = 0;
    // The colour space the file stores, not one it would be converted to for display.
    J_COLOR_SPACE Space = JCS_UNKNOWN;
    std::vector<TComponent> Components;
};

// Follows the same error scheme as OracleDecode but stops before dequantization and the inverse
// transform, so two files can be compared coefficient by coefficient, with no rounding in between.
TOracleBlocks OracleBlocks(const Bytes& File) {
    static TOracleBlocks Result;  // static: nothing with a destructor between setjmp and longjmp
    Result = TOracleBlocks{};
    static jpeg_decompress_struct D;
    static TOracleError Err;
    D.err = jpeg_std_error(&Err.Pub);
    Err.Pub.error_exit = OracleErrorExit;
    Err.Pub.emit_message = [](j_common_ptr, int) {};
    if (setjmp(Err.Jump)) {
        jpeg_destroy_decompress(&D);
        return TOracleBlocks{};
    }
    jpeg_create_decompress(&D);
    jpeg_mem_src(&D, File.data(), File.size());
    jpeg_read_header(&D, TRUE);
    // Reads the file to its end, all scans of a progressive one included. The arrays belong to D's
    // memory manager, so their contents are copied out before D is finished and destroyed.
    jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&D);
    Result.Width = int(D.image_width);
    Result.Height = int(D.image_height);
    Result.Space = D.jpeg_color_space;
    Result.Components.resize(size_t(D.num_components));
    for (int Ci = 0; Ci < D.num_components; ++Ci) {
        const jpeg_component_info& In = D.comp_info[Ci];
        TOracleBlocks::TComponent& Out = Result.Components[size_t(Ci)];
        Out.Across = In.h_samp_factor;
        Out.Down = In.v_samp_factor;
        Out.Columns = In.width_in_blocks;
        Out.Rows = In.height_in_blocks;
        // A component names its table by slot, and several may share one. Each gets its own copy
        // here, so components can be compared without regard to how the file numbers its tables.
        const UINT16* Table = D.quant_tbl_ptrs[In.quant_tbl_no]->quantval;
        Out.Quantization.assign(Table, Table + DCTSIZE2);
        for (JDIMENSION Row = 0; Row < In.height_in_blocks; ++Row) {
            // Asks for one row of blocks, read-only (FALSE). The pointer is good until the next
            // access to the array, which is why the row is copied at once.
            JBLOCKROW Blocks = D.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&D), Arrays[Ci], Row, 1, FALSE)[0];
            // The blocks of a row are contiguous, so one range starting at the first coefficient
            // of the first block takes in the whole row.
            Out.Coefficients.insert(Out.Coefficients.end(), Blocks[0], Blocks[0] + size_t(In.width_in_blocks) * DCTSIZE2);
        }
    }
    jpeg_finish_decompress(&D);
    jpeg_destroy_decompress(&D);
    Result.Ok = true;
    return Result;
}

// Writes a fixture with libjpeg: Components 1 (grayscale), 3 (RGB), 4 (CMYK as stored) or any
// other count of unnamed components; Adjust, when given, changes the compressor's settings last
// (sampling factors, arithmetic coding).
Bytes OracleEncode(int Width, int Height, int Components, const Bytes& Pixels, bool Progressive, int Quality = 95,
                   J_COLOR_SPACE Stored = JCS_UNKNOWN,
                   const std::function<void(jpeg_compress_struct&)>& Adjust = nullptr) {
    jpeg_compress_struct C;
    jpeg_error_mgr Err;
    // The standard handlers are kept here: an error while building a fixture prints libjpeg's
    // message and ends the process, so no setjmp is needed and the locals may have destructors.
    C.err = jpeg_std_error(&Err);
    jpeg_create_compress(&C);
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    // Starting from a null buffer of size 0 makes libjpeg allocate and grow the memory itself. It
    // hands the buffer over to the caller, hence the std::free at the end.
    jpeg_mem_dest(&C, &Out, &OutSize);
    C.image_width = JDIMENSION(Width);
    C.image_height = JDIMENSION(Height);
    C.input_components = Components;
    C.in_color_space = Components == 1 ? JCS_GRAYSCALE : Components == 3 ? JCS_RGB : Components == 4 ? JCS_CMYK : JCS_UNKNOWN;
    // Needs the input colour space and component count set above, and resets the other parameters,
    // so each setting below has to come after it.
    jpeg_set_defaults(&C);
    jpeg_set_quality(&C, Quality, TRUE);
    // Comes before the progression script, which libjpeg chooses according to the stored colour
    // space and component count. Left at JCS_UNKNOWN, the default stays: YCbCr for RGB input, CMYK
    // for CMYK input.
    if (Stored != JCS_UNKNOWN) jpeg_set_colorspace(&C, Stored);
    if (Progressive) jpeg_simple_progression(&C);
    // A scan holds at most four components: more go one scan each.
    std::vector<jpeg_scan_info> Scans(static_cast<size_t>(Components));
    // Each entry is a sequential scan of one component: coefficients 0 to 63, with no successive
    // approximation. The compressor keeps the pointer and does not copy the script, so Scans has
    // to live until jpeg_finish_compress.
    if (Components > 4) {
        for (int I = 0; I < Components; ++I) Scans[I] = jpeg_scan_info{1, {I}, 0, 63, 0, 0};
        C.scan_info = Scans.data();
        C.num_scans = Components;
    }
    // Last chance to change parameters: jpeg_start_compress fixes them and writes the start of the
    // file.
    if (Adjust) Adjust(C);
    jpeg_start_compress(&C, TRUE);
    while (C.next_scanline < C.image_height) {
        // The const_cast is there because libjpeg's row type is not const; the compressor reads
        // the row without writing to it.
        JSAMPROW Row = const_cast<uint8_t*>(Pixels.data()) + size_t(C.next_scanline) * Width * Components;
        jpeg_write_scanlines(&C, &Row, 1);
    }
    jpeg_finish_compress(&C);
    jpeg_destroy_compress(&C);
    // Out and OutSize hold their final values once jpeg_finish_compress has flushed the
    // destination, so the copy cannot be made earlier.
    Bytes File(Out, Out + OutSize);
    std::free(Out);
    return File;
}

// A smooth RGB pattern (JPEG keeps it well), Width * Height * 3 bytes.
Bytes Pattern(int Width, int Height) {
    Bytes P(size_t(Width) * Height * 3);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            uint8_t* Px = &P[(size_t(Y) * Width + X) * 3];
            // Red rises from 0 to 255 across the width: at Width 37, X 18 gives 18 * 255 / 36 =
            // 127. The max keeps a one-pixel side from dividing by zero.
            Px[0] = uint8_t(X * 255 / std::max(1, Width - 1));
            Px[1] = uint8_t(Y * 255 / std::max(1, Height - 1));
            // Blue follows the diagonal. For sides up to 512, (X - Y) / 4 stays within -127 and
            // 127, so the value runs from 1 to 255 and does not wrap.
            Px[2] = uint8_t(128 + (X - Y) / 4);
        }
    return P;
}

// Goes through SetPixel rather than the row memory, so the tests do not depend on the bitmap's
// channel order or row padding. Rgb must hold Width * Height * 3 bytes.
std::unique_ptr<TBitmap> TileFrom(const Bytes& Rgb, int Width, int Height) {
    auto B = std::make_unique<TBitmap>(Width, Height, pf24bit);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            const uint8_t* P = &Rgb[(size_t(Y) * Width + X) * 3];
            B->SetPixel(X, Y, RGB(P[0], P[1], P[2]));
        }
    return B;
}

// Takes the program's own route for tiles, the writer registered under "jpg", and returns what it
// put into the stream; this is empty when it wrote nothing.
Bytes SaveTile(TBitmap& Tile, int Quality) {
    TMemoryStream S;
    TTileWriterOptions Options;
    Options.JpegQuality = Quality;
    GetTileWriters().Find("jpg")->Write(Tile, Options, S);
    return S.Bytes();
}

// Errors found in the header come out of this call, those of the compressed data when the image is
// drawn. The stream ends with this function, so the image must itself keep what a later draw
// needs.
std::unique_ptr<TJPEGImage> LoadJpeg(const Bytes& File) {
    auto J = std::make_unique<TJPEGImage>();
    TMemoryStream S(File);
    J->LoadFromStream(S);
    return J;
}

// Draws the image into a white 24-bit working image, as the window does.
std::unique_ptr<TBitmap> DrawToWorking(TGraphic& G) {
    auto W = std::make_unique<TBitmap>();
    W->SetPixelFormat(pf24bit);
    W->SetSize(G.Width(), G.Height());
    W->Canvas().Draw(0, 0, &G);
    return W;
}

// Mean and largest absolute difference between the bitmap and interleaved RGB.
std::pair<double, int> Difference(const TBitmap& B, const Bytes& Rgb) {
    double Sum = 0;
    int Max = 0;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) {
            const TColor C = B.GetPixel(X, Y);
            const uint8_t* P = &Rgb[(size_t(Y) * B.Width() + X) * 3];
            const int D[3] = {std::abs(GetRValue(C) - P[0]), std::abs(GetGValue(C) - P[1]), std::abs(GetBValue(C) - P[2])};
            for (int V : D) {
                Sum += V;
                Max = std::max(Max, V);
            }
        }
    return {Sum / (3.0 * B.Width() * B.Height()), Max};
}

// Position of the first marker FF Code after SOI, or npos.
size_t FindMarker(const Bytes& F, uint8_t Code) {
    // A plain search over the bytes, not a walk from segment to segment. It begins at 2 to pass
    // over SOI, and testing I + 1 keeps the second byte within the file.
    for (size_t I = 2; I + 1 < F.size(); ++I)
        if (F[I] == 0xFF && F[I + 1] == Code) return I;
    return std::string::npos;
}

// Every quantization entry of every DQT segment.
std::vector<int> QuantEntries(const Bytes& F) {
    std::vector<int> Entries;
    size_t I = 2;
    // The walk stops at the first SOS (DA), since entropy-coded data follows it and carries no
    // segment lengths to step by.
    while (I + 4 <= F.size() && F[I] == 0xFF && F[I + 1] != 0xDA) {
        // The big-endian length counts its own two bytes but not the marker's. A DQT with one
        // 8-bit table has length 2 + 1 + 64 = 67, so the next marker stands 69 bytes further on.
        const size_t Len = (F[I + 2] << 8) | F[I + 3];
        if (F[I + 1] == 0xDB) {
            // One segment may hold several tables, so tables are read until the segment's end.
            for (size_t P = I + 4; P < I + 2 + Len;) {
                // The high half of the table's first byte is the precision: 0 for one-byte
                // entries, 1 for two-byte ones. The low half, the slot number, is not needed here.
                const bool Wide = F[P] >> 4;
                ++P;
                for (int K = 0; K < 64; ++K, P += Wide ? 2 : 1) Entries.push_back(Wide ? (F[P] << 8) | F[P + 1] : F[P]);
            }
        }
        I += 2 + Len;
    }
    return Entries;
}

// Removes every segment with the given marker code (before the first scan).
Bytes DropSegments(const Bytes& F, uint8_t Code) {
    // SOI has no length field, so it is copied apart before the walk over the segments begins.
    Bytes Out(F.begin(), F.begin() + 2);
    size_t I = 2;
    while (I + 4 <= F.size() && F[I] == 0xFF && F[I + 1] != 0xDA) {
        const size_t Len = (F[I + 2] << 8) | F[I + 3];
        if (F[I + 1] != Code) Out.insert(Out.end(), F.begin() + I, F.begin() + I + 2 + Len);
        I += 2 + Len;
    }
    // From the first scan on, the rest is copied as it stands, EOI included.
    Out.insert(Out.end(), F.begin() + I, F.end());
    return Out;
}

// A progressive file whose last scan comes Times times more: libjpeg only warns, but every scan
// walks the whole picture again.
Bytes WithLastScanRepeated(const Bytes& Progressive, int Times) {
    size_t LastSos = 0;
    // Each match overwrites the one before, which leaves the last SOS. Entropy-coded data cannot
    // give a false match, because JPEG stuffs a 00 after an FF data byte.
    for (size_t I = 2; I + 1 < Progressive.size(); ++I)
        if (Progressive[I] == 0xFF && Progressive[I + 1] == 0xDA) LastSos = I;
    // Leaves out the closing EOI, so the input must end with FF D9. The Huffman tables stand
    // before the SOS and stay defined, so the copies decode without repeating them.
    const Bytes LastScan(Progressive.begin() + std::ptrdiff_t(LastSos), Progressive.end() - 2);
    Bytes File(Progressive.begin(), Progressive.end() - 2);
    for (int I = 0; I < Times; ++I) File.insert(File.end(), LastScan.begin(), LastScan.end());
    File.insert(File.end(), {0xFF, 0xD9});
    return File;
}

// The codec's message: libjpeg's number, and its reason in its own words.
std::string JpegMessage(int Code, const std::string& Reason) {
    return "Erreur JPEG #" + std::to_string(Code) + " (" + Reason + ")";
}

}  // namespace

TEST(JpegTile, DecodesBackToTheTileAsBaselineJfif) {
    const int W = 37, H = 23;  // odd sizes: partial blocks and padded bitmap rows
    const Bytes Rgb = Pattern(W, H);
    auto Tile = TileFrom(Rgb, W, H);
    const Bytes File = SaveTile(*Tile, 90);

    const TDecoded D = OracleDecode(File);
    ASSERT_TRUE(D.Ok);
    ASSERT_EQ(D.Width, W);
    ASSERT_EQ(D.Height, H);
    ASSERT_EQ(D.Components, 3);
    auto Back = TileFrom(D.Pixels, W, H);
    // The colour conversion, chroma subsampling and quantization all lose a little, so the tile is
    // compared within a margin: a tight one on the mean, a loose one on the worst channel.
    const auto [Mean, Max] = Difference(*Back, Rgb);
    EXPECT_LT(Mean, 2.5);
    EXPECT_LT(Max, 40);

    EXPECT_NE(FindMarker(File, 0xC0), std::string::npos) << "baseline frame";
    EXPECT_EQ(FindMarker(File, 0xC2), std::string::npos);
    ASSERT_GE(File.size(), 20u);
    // The JFIF segment has to come straight after SOI. Its name is at offset 6, after SOI, the
    // marker and the length; two version bytes follow at 11, then the unit at 13 and the two
    // densities at 14 and 16.
    EXPECT_EQ(0, std::memcmp(&File[0], "\xFF\xD8\xFF\xE0", 4));
    EXPECT_EQ(0, std::memcmp(&File[6], "JFIF\0", 5));
    EXPECT_EQ(File[13], 0) << "density unit";
    // With unit 0 the densities are just a ratio, so 1 to 1 means square pixels.
    EXPECT_EQ((File[14] << 8) | File[15], 1);
    EXPECT_EQ((File[16] << 8) | File[17], 1);
    EXPECT_EQ(File[File.size() - 2], 0xFF);
    EXPECT_EQ(File[File.size() - 1], 0xD9);
}

TEST(JpegTile, QualityZeroIsOneAndHundredGivesUnitTables) {
    auto Tile = TileFrom(Pattern(24, 16), 24, 16);
    const Bytes Q0 = SaveTile(*Tile, 0), Q1 = SaveTile(*Tile, 1), Q100 = SaveTile(*Tile, 100);
    EXPECT_EQ(Q0, Q1);
    // Quality 1 multiplies libjpeg's base tables by 50, far beyond one byte; the entries must be
    // held to 255, the largest a baseline table can store.
    for (int E : QuantEntries(Q1)) ASSERT_TRUE(E >= 1 && E <= 255) << E;
    const std::vector<int> Top = QuantEntries(Q100);
    // Two tables of 64 entries, one for luma and one for chroma. At quality 100 the scale falls to
    // 0 and libjpeg raises each entry to 1.
    ASSERT_EQ(Top.size(), 128u);
    for (int E : Top) ASSERT_EQ(E, 1);
    // Shows that the quality option really reaches the compressor.
    EXPECT_NE(SaveTile(*Tile, 85), SaveTile(*Tile, 90));
}

// Tiles are compressed without the image object's own copy of them, into the bytes it writes.
TEST(JpegTile, TilesAreTheBytesTheImageObjectWrites) {
    auto Tile = TileFrom(Pattern(37, 23), 37, 23);
    for (int Quality : {0, 1, 50, 85, 100}) {
        TJPEGImage J;
        // The writer treats 0 as 1, so the image object is given 1 to compare the same quality on
        // both sides.
        J.CompressionQuality = uint8_t(std::max(Quality, 1));
        J.Assign(*Tile);
        TMemoryStream S;
        J.SaveToStream(S);
        EXPECT_EQ(SaveTile(*Tile, Quality), S.Bytes()) << Quality;
    }
}

TEST(JpegTile, PrimaryColoursKeepTheirChannels) {
    // Pure red and pure blue would change places if the channels were swapped on the way to the
    // compressor; a grey tile would not show it.
    const TColor Colours[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)};
    for (TColor C : Colours) {
        TBitmap Tile(16, 16, pf24bit);
        for (int Y = 0; Y < 16; ++Y)
            for (int X = 0; X < 16; ++X) Tile.SetPixel(X, Y, C);
        const TDecoded D = OracleDecode(SaveTile(Tile, 85));
        ASSERT_TRUE(D.Ok);
        // The pixel at (8, 8), byte offset (8 * 16 + 8) * 3 = 408. The tile is one flat colour, so
        // the small tolerance covers rounding and quantization.
        const uint8_t* P = &D.Pixels[(8 * 16 + 8) * 3];
        EXPECT_NEAR(P[0], GetRValue(C), 3) << std::hex << C;
        EXPECT_NEAR(P[1], GetGValue(C), 3) << std::hex << C;
        EXPECT_NEAR(P[2], GetBValue(C), 3) << std::hex << C;
    }
}

TEST(JpegTile, TinyAndEmptyTiles) {
    TBitmap One(1, 1, pf24bit);
    One.SetPixel(0, 0, RGB(10, 200, 30));
    const TDecoded D = OracleDecode(SaveTile(One, 85));
    ASSERT_TRUE(D.Ok);
    EXPECT_EQ(D.Width, 1);
    EXPECT_EQ(D.Height, 1);
    EXPECT_NEAR(D.Pixels[1], 200, 6);

    // A side of 0 must give no bytes and no exception, although libjpeg itself refuses to compress
    // an empty image.
    for (auto [W, H] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        TBitmap Empty(W, H, pf24bit);
        EXPECT_TRUE(SaveTile(Empty, 85).empty()) << W << "x" << H;
    }
}

TEST(JpegTile, PalettedBitmapIsCompressedAsTwentyFourBits) {
    TBitmap Tile(8, 8, pf8bit);
    for (int Y = 0; Y < 8; ++Y)
        for (int X = 0; X < 8; ++X) Tile.SetPixel(X, Y, RGB(255, 0, 0));
    TJPEGImage J;
    J.Assign(Tile);
    TMemoryStream S;
    J.SaveToStream(S);
    const TDecoded D = OracleDecode(S.Bytes());
    ASSERT_TRUE(D.Ok);
    // High red with low blue shows that palette entries were looked up, not compressed as grey
    // indices, and that the channels kept their order.
    EXPECT_GT(D.Pixels[0], 240);
    EXPECT_LT(D.Pixels[2], 16);
}

TEST(JpegRead, OpensBaselineAndProgressiveColourFiles) {
    const int W = 40, H = 30;
    const Bytes Rgb = Pattern(W, H);
    for (bool Progressive : {false, true}) {
        auto J = LoadJpeg(OracleEncode(W, H, 3, Rgb, Progressive));
        EXPECT_EQ(J->Width(), W);
        EXPECT_EQ(J->Height(), H);
        EXPECT_EQ(J->ProgressiveEncoding(), Progressive);
        // Size and progressive flag are known from the header, while the bitmap stays null until
        // the draw below asks for it.
        EXPECT_EQ(J->Bitmap(), nullptr) << "nothing is decoded on load";
        auto Working = DrawToWorking(*J);
        ASSERT_NE(J->Bitmap(), nullptr);
        EXPECT_EQ(J->Bitmap()->PixelFormat(), pf24bit);
        const auto [Mean, Max] = Difference(*Working, Rgb);
        EXPECT_LT(Mean, 2.5) << Progressive;
        EXPECT_LT(Max, 40) << Progressive;
    }
}

TEST(JpegRead, GrayscaleFileShowsDitheredGreyLevels) {
    const int W = 64, H = 8;
    Bytes Gray(size_t(W) * H);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) Gray[size_t(Y) * W + X] = uint8_t(X * 4 + 1);
    auto J = LoadJpeg(OracleEncode(W, H, 1, Gray, false));
    auto Working = DrawToWorking(*J);
    ASSERT_NE(J->Bitmap(), nullptr);
    EXPECT_EQ(J->Bitmap()->PixelFormat(), pf8bit);
    const auto& Table = J->Bitmap()->ColorTable();
    ASSERT_GE(Table.size(), 236u);
    for (size_t I = 0; I < 236; ++I) {
        EXPECT_EQ(Table[I].rgbRed, Table[I].rgbGreen);
        EXPECT_EQ(Table[I].rgbRed, Table[I].rgbBlue);
        // The 236 greys spread evenly over 0 to 255, and adding 117, half of 235, rounds to
        // nearest: entry 100 gives (25500 + 117) / 235 = 109, entry 235 gives 255.
        EXPECT_EQ(Table[I].rgbRed, (I * 255 + 117) / 235) << I;
    }
    // Dithering moves single pixels to a neighbouring level, so the average brightness is compared
    // instead; the source row 1, 5, ... 253 averages 127.
    double Sum = 0, Expected = 0;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            const TColor C = Working->GetPixel(X, Y);
            ASSERT_EQ(GetRValue(C), GetGValue(C));
            ASSERT_EQ(GetRValue(C), GetBValue(C));
            Sum += GetRValue(C);
            Expected += Gray[size_t(Y) * W + X];
        }
    EXPECT_NEAR(Sum / (W * H), Expected / (W * H), 1.5);
}

TEST(JpegRead, CmykFilesBecomeRgb) {
    // Adobe writes its inks inverted (255 = no ink); libjpeg marks such files with the Adobe marker.
    struct TCase {
        uint8_t C, M, Y, K;
        TColor Expected;
    } Cases[] = {
        {255, 0, 0, 255, RGB(255, 0, 0)},      // no cyan, full magenta and yellow: red
        {255, 255, 255, 255, RGB(255, 255, 255)},
        {255, 255, 255, 0, RGB(0, 0, 0)},      // full black ink
        {0, 255, 255, 255, RGB(0, 255, 255)},  // full cyan
        {255, 255, 255, 127, RGB(127, 127, 127)},
    };
    // YCCK stores the three colour inks through the luma-chroma transform and leaves K as it is,
    // so the same inks must come out of both forms.
    for (J_COLOR_SPACE Stored : {JCS_CMYK, JCS_YCCK}) {
        for (const TCase& Case : Cases) {
            const int W = 16, H = 16;
            Bytes Ink;
            for (int I = 0; I < W * H; ++I) Ink.insert(Ink.end(), {Case.C, Case.M, Case.Y, Case.K});
            // Quality 100 keeps quantization losses low enough for the tolerance of 4 below.
            const Bytes File = OracleEncode(W, H, 4, Ink, false, 100, Stored);
            ASSERT_NE(FindMarker(File, 0xEE), std::string::npos) << "libjpeg writes the Adobe marker";
            auto J = LoadJpeg(File);
            auto Working = DrawToWorking(*J);
            const TColor Got = Working->GetPixel(8, 8);
            EXPECT_NEAR(GetRValue(Got), GetRValue(Case.Expected), 4) << Stored << " " << int(Case.C) << " " << int(Case.K);
            EXPECT_NEAR(GetGValue(Got), GetGValue(Case.Expected), 4) << int(Case.M);
            EXPECT_NEAR(GetBValue(Got), GetBValue(Case.Expected), 4) << int(Case.Y);
        }
    }
}

TEST(JpegRead, TruncatedFileShowsWhatCouldBeDecoded) {
    const int W = 64, H = 64;
    const Bytes Rgb = Pattern(W, H);
    Bytes File = OracleEncode(W, H, 3, Rgb, false);
    // A baseline file stores its blocks from top to bottom, so cutting the end costs the lower
    // part of the picture and leaves the tables and upper rows.
    File.resize(File.size() * 2 / 3);
    auto J = LoadJpeg(File);
    auto Working = DrawToWorking(*J);
    // The first rows of blocks are whole in what is left.
    double Sum = 0;
    // With the default 4:2:0 sampling a row of coding units is 16 pixels high, so this compares
    // the first of the picture's four.
    for (int Y = 0; Y < 16; ++Y)
        for (int X = 0; X < W; ++X) {
            const TColor C = Working->GetPixel(X, Y);
            const uint8_t* P = &Rgb[(size_t(Y) * W + X) * 3];
            Sum += std::abs(GetRValue(C) - P[0]) + std::abs(GetGValue(C) - P[1]) + std::abs(GetBValue(C) - P[2]);
        }
    EXPECT_LT(Sum / (16 * W * 3), 2.5);
}

TEST(JpegRead, ErrorsCarryLibjpegsCodeAndComeWhenTheyArise) {
    const Bytes Good = OracleEncode(16, 16, 3, Pattern(16, 16), false);

    struct TCase {
        const char* Name;
        Bytes File;
        int Code;
        const char* Reason;  // with the message's parameters filled in
    } AtLoad[] = {
        {"not a JPEG", Bytes{'h', 'e', 'l', 'l', 'o'}, JERR_NO_SOI, "Not a JPEG file: starts with 0x68 0x65"},
        {"only the start marker", Bytes{0xFF, 0xD8}, JERR_NO_IMAGE, "JPEG datastream contains no image"},
        {"header cut short", Bytes(Good.begin(), Good.begin() + 30), JERR_NO_IMAGE,
         "JPEG datastream contains no image"},
    };
    for (TCase& Case : AtLoad) {
        try {
            LoadJpeg(Case.File);
            ADD_FAILURE() << Case.Name << ": no error";
        } catch (const EJPEG& E) {
            EXPECT_EQ(E.Message(), JpegMessage(Case.Code, Case.Reason)) << Case.Name;
        }
    }

    // The header is whole but the tables it needs are gone: the load succeeds, the draw fails.
    auto J = LoadJpeg(DropSegments(Good, 0xDB));
    EXPECT_EQ(J->Width(), 16);
    try {
        DrawToWorking(*J);
        ADD_FAILURE() << "no error on draw";
    } catch (const EJPEG& E) {
        EXPECT_EQ(E.Message(), JpegMessage(JERR_NO_QUANT_TABLE, "Quantization table 0x00 was not defined"));
    }
}

TEST(JpegRead, UnnamedComponentsAreRefusedRatherThanOverrunningTheRow) {
    // libjpeg hands components it has no colour space for straight through, so a row can be wider
    // or narrower than three bytes a pixel. 10 is the most components it accepts.
    for (int Components : {2, 5, 10}) {
        const int W = 24, H = 8;
        const Bytes File = OracleEncode(W, H, Components, Bytes(size_t(W) * H * Components, 77), false);
        ASSERT_FALSE(File.empty());
        auto J = LoadJpeg(File);
        EXPECT_THROW(DrawToWorking(*J), EJPEG) << Components;
    }
}

TEST(JpegRead, DeclaredSizeOverThePixelLimitIsRefusedOnLoad) {
    Bytes File = OracleEncode(16, 16, 3, Pattern(16, 16), false);
    const size_t Sof = FindMarker(File, 0xC0);
    ASSERT_NE(Sof, std::string::npos);
    // After the marker, the length and the precision byte, the height is at offset 5 and the width
    // at 7, high byte first: 60000 is EA 60. That is below libjpeg's own limit of 65500 a side, so
    // the refusal has to come from the pixel limit.
    for (size_t I : {Sof + 5, Sof + 7}) {  // height, width: 60000 x 60000
        File[I] = 60000 >> 8;
        File[I + 1] = 60000 & 0xFF;
    }
    try {
        LoadJpeg(File);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& E) {
        EXPECT_NE(E.Message().find("Image trop grande"), std::string::npos) << E.Message();
    }
}

TEST(JpegRead, FileThatKeepsAddingScansIsStopped) {
    const int W = 512, H = 512;
    // The load succeeds because it does not go through the scans; the 3000 extra ones are met
    // while drawing, well over the limit of 1000.
    auto J = LoadJpeg(WithLastScanRepeated(OracleEncode(W, H, 3, Pattern(W, H), true), 3000));
    try {
        DrawToWorking(*J);
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& E) {
        // The reason is the program's own, not the "Not implemented yet" of the code it stops with.
        EXPECT_EQ(E.Message(), "Erreur JPEG : image progressive de plus de 1000 passes, trop pour sa taille");
    }
}

// Each tile holds, block for block, the picture's quantized coefficients at its place, under the
// picture's quantization tables and colour space: nothing is decoded nor quantized again, on
// every sampling libjpeg reads, not only the usual ones.
TEST(JpegCrop, TilesHoldThePicturesBlocksAtTheirPlace) {
    struct TCase {
        const char* Name;
        int Components;
        std::vector<std::pair<int, int>> Sampling;
        bool Progressive, Arithmetic;
        // The smallest piece that can be cut out whole: 8 times the largest sampling factor each
        // way, as 16 x 16 for 2 x 2 or 24 x 8 for 3 x 1. A single component is always 8 x 8.
        int BlockWidth, BlockHeight;
    } Cases[] = {
        {"grey", 1, {{1, 1}}, false, false, 8, 8},
        {"grey declaring 2 x 2", 1, {{2, 2}}, false, false, 8, 8},
        {"4:2:0 progressive", 3, {{2, 2}, {1, 1}, {1, 1}}, true, false, 16, 16},
        {"4:4:0", 3, {{1, 2}, {1, 1}, {1, 1}}, false, false, 8, 16},
        {"luma 3 x 1", 3, {{3, 1}, {1, 1}, {1, 1}}, false, false, 24, 8},
        {"CMYK, arithmetic coding", 4, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, false, true, 8, 8},
    };
    const int W = 100, H = 70;  // partial blocks right and below
    for (const TCase& Case : Cases) {
        Bytes Pixels(size_t(W) * H * Case.Components);
        // A busy pattern, so that neighbouring blocks differ and a block taken from the wrong
        // place shows up in the comparison.
        for (size_t I = 0; I < Pixels.size(); ++I) Pixels[I] = uint8_t((I * 37 + I / 97 * 11) % 251);
        const Bytes File = OracleEncode(W, H, Case.Components, Pixels, Case.Progressive, 90, JCS_UNKNOWN,
                                        [&Case](jpeg_compress_struct& C) {
                                            for (size_t Ci = 0; Ci < Case.Sampling.size(); ++Ci) {
                                                C.comp_info[Ci].h_samp_factor = Case.Sampling[Ci].first;
                                                C.comp_info[Ci].v_samp_factor = Case.Sampling[Ci].second;
                                            }
                                            C.arith_code = Case.Arithmetic;
                                        });
        const TOracleBlocks Picture = OracleBlocks(File);
        ASSERT_TRUE(Picture.Ok) << Case.Name;
        const TJpegCropper Cropper(File, TDecodeLimits());
        const int BW = Case.BlockWidth, BH = Case.BlockHeight;
        EXPECT_EQ(Cropper.Layout().BlockWidth, BW) << Case.Name;
        EXPECT_EQ(Cropper.Layout().BlockHeight, BH) << Case.Name;
        // Origin of the last whole unit: for 16 x 16, LastX = 96 - 16 = 80 and LastY = 64 - 16 =
        // 48. The third tile then runs from x 64 to 96, two units wide.
        const int LastX = W / BW * BW - BW, LastY = H / BH * BH - BH;
        for (const TRect Tile : {Bounds(0, 0, BW, BH), Bounds(BW, BH, BW, BH), Bounds(LastX - BW, LastY, 2 * BW, BH)}) {
            const TOracleBlocks Got = OracleBlocks(Cropper.Crop(Tile));
            ASSERT_TRUE(Got.Ok) << Case.Name;
            EXPECT_EQ(Got.Width, Tile.Width()) << Case.Name;
            EXPECT_EQ(Got.Height, Tile.Height()) << Case.Name;
            EXPECT_EQ(Got.Space, Picture.Space) << Case.Name;
            ASSERT_EQ(Got.Components.size(), Picture.Components.size()) << Case.Name;
            for (size_t Ci = 0; Ci < Got.Components.size(); ++Ci) {
                const TOracleBlocks::TComponent &From = Picture.Components[Ci], &Into = Got.Components[Ci];
                // One component is stored block by block whatever it declares.
                const int Across = Case.Components == 1 ? 1 : From.Across, Down = Case.Components == 1 ? 1 : From.Down;
                EXPECT_EQ(Into.Quantization, From.Quantization) << Case.Name;
                // In the 4:2:0 case a tile 32 wide is two units, so 2 * 2 = 4 luma columns and 2
                // for each chroma component.
                ASSERT_EQ(Into.Columns, JDIMENSION(Tile.Width() / BW * Across)) << Case.Name;
                ASSERT_EQ(Into.Rows, JDIMENSION(Tile.Height() / BH * Down)) << Case.Name;
                int Differing = 0;
                // The tile's origin is turned into blocks of this component: Left 64 in 4:2:0 is
                // unit 4, so luma column 8 and chroma column 4. Differences are counted first,
                // which gives one message per component and not one per block.
                for (JDIMENSION Row = 0; Row < Into.Rows; ++Row)
                    for (JDIMENSION Column = 0; Column < Into.Columns; ++Column)
                        Differing += std::memcmp(Into.Block(Row, Column),
                                                 From.Block(Tile.Top / BH * Down + Row, Tile.Left / BW * Across + Column),
                                                 sizeof(JBLOCK)) != 0;
                EXPECT_EQ(Differing, 0) << Case.Name << ", component " << Ci << ", tile at " << Tile.Left << ", "
                                        << Tile.Top;
            }
        }
        // Three ways to be refused: an origin off the grid, a width that is not a whole number of
        // units, and a tile that starts in the picture but ends below it (64 + 8 = 72 is already
        // over 70).
        for (const TRect Off : {Bounds(BW / 2, 0, BW, BH), Bounds(0, 0, BW + 1, BH), Bounds(0, H / BH * BH, BW, BH)})
            EXPECT_THROW(Cropper.Crop(Off), EInvalidGraphicOperation) << Case.Name;
    }
}

// The blocks are read as the decoder reads a file: within libjpeg's memory and the scans its size
// allows, and past the damage it reads with a warning.
TEST(JpegCrop, BlocksAreReadWithinTheDecodeLimitsAndPastDamage) {
    try {
        // The cropper reads the coefficients when it is built, so the limit on scans strikes in
        // the constructor, without a call to Crop.
        TJpegCropper(WithLastScanRepeated(OracleEncode(64, 64, 3, Pattern(64, 64), true), 1100), TDecodeLimits());
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& E) {
        EXPECT_EQ(E.Message(), "Erreur JPEG : image progressive de plus de 1000 passes, trop pour sa taille");
    }

    const int W = 256, H = 256;
    const Bytes File = OracleEncode(W, H, 3, Pattern(W, H), false);
    TDecodeLimits Little;
    // In 4:2:0 the picture has 1024 luma and 2 * 256 chroma blocks of 128 bytes, 196608 in all,
    // against the 65536 allowed here. Running out comes as std::bad_alloc, not as EJPEG.
    Little.JpegMemory = 64 << 10;  // a third of the picture's blocks
    EXPECT_THROW(TJpegCropper(File, Little), std::bad_alloc);
    TDecodeLimits FewPixels;
    // One pixel short of the picture's 65536, to test the limit right at its edge.
    FewPixels.Pixels = uint64_t(W) * H - 1;
    EXPECT_THROW(TJpegCropper(File, FewPixels), EInvalidGraphic);

    // Cut short, the file gives its first rows of blocks as the whole file does.
    const Bytes Short(File.begin(), File.begin() + std::ptrdiff_t(File.size() / 2));
    const TJpegCropper Damaged(Short, TDecodeLimits());
    // Two rows of 16-pixel coding units over the full width, which lie well within the half of the
    // file that is kept.
    const TRect Top = Bounds(0, 0, W, 32);
    const TOracleBlocks Got = OracleBlocks(Damaged.Crop(Top));
    const TOracleBlocks Whole = OracleBlocks(TJpegCropper(File, TDecodeLimits()).Crop(Top));
    ASSERT_TRUE(Got.Ok);
    ASSERT_TRUE(Whole.Ok);
    for (size_t Ci = 0; Ci < Got.Components.size(); ++Ci)
        EXPECT_EQ(Got.Components[Ci].Coefficients, Whole.Components[Ci].Coefficients) << Ci;
}

TEST(JpegCrop, DamagedFilesNeverCrash) {
    // Arithmetic coding has its own entropy decoder in libjpeg, so one source uses it to put
    // damage through that path too.
    const auto Arithmetic = [](jpeg_compress_struct& C) { C.arith_code = TRUE; };
    const std::vector<Bytes> Sources = {
        OracleEncode(48, 40, 3, Pattern(48, 40), false),
        OracleEncode(48, 40, 3, Pattern(48, 40), true),
        OracleEncode(40, 24, 4, Bytes(size_t(40) * 24 * 4, 90), false, 95, JCS_UNKNOWN, Arithmetic),
    };
    damage::TPlan Plan;
    Plan.RandomCopies = 600;
    Plan.MaxHits = 8;
    Plan.CutOneIn = 4;
    Plan.Seed = 7;
    TDecodeLimits Small;  // damaged sizes stay small, so that every copy is quick to read
    Small.Pixels = 1 << 16;
    const damage::TOutcome Out = damage::LoadDamagedCopies(Sources, Plan, [&Small](const Bytes& File) {
        try {
            const TJpegCropper Cropper(File, Small);
            const TJpegBlockLayout& L = Cropper.Layout();
            // Visits whole units only, as Crop refuses a tile past the edge: an undamaged 48 x 40
            // picture in 4:2:0 gives 3 x 2 crops and leaves the last 8 rows out.
            for (int Y = 0; Y + L.BlockHeight <= L.Height; Y += L.BlockHeight)
                for (int X = 0; X + L.BlockWidth <= L.Width; X += L.BlockWidth)
                    Cropper.Crop(Bounds(X, Y, L.BlockWidth, L.BlockHeight));
        } catch (const std::bad_alloc&) {
            // The cropper reports exhausted memory as std::bad_alloc; it is turned into the
            // program's own exception before leaving the callback.
            throw EOutOfMemory(SOutOfMemory);
        }
    });
    // Both outcomes must occur. Otherwise the run would prove little: either the damage was never
    // noticed or no copy got as far as being cropped.
    EXPECT_GT(Out.Loaded, 0);
    EXPECT_GT(Out.Refused(), 0);
}

TEST(JpegRead, DamagedFilesNeverCrash) {
    const std::vector<Bytes> Sources = {OracleEncode(48, 40, 3, Pattern(48, 40), false),
                             OracleEncode(48, 40, 3, Pattern(48, 40), true)};
    damage::TPlan Plan;
    Plan.RandomCopies = 600;
    Plan.MaxHits = 8;
    Plan.CutOneIn = 4;
    Plan.Seed = 5;
    // Loading alone would stop at the header, so each copy is drawn too, to send the damage
    // through the decoder.
    const damage::TOutcome Out = damage::LoadDamagedCopies(Sources, Plan, [](const Bytes& File) {
        auto J = LoadJpeg(File);
        DrawToWorking(*J);
    });
    EXPECT_GT(Out.Loaded, 0);
    EXPECT_GT(Out.Refused(), 0);
}

TEST(JpegImage, GraphicBehaviour) {
    const Bytes File = OracleEncode(20, 10, 3, Pattern(20, 10), false);

    TJPEGImage Fresh;
    EXPECT_TRUE(Fresh.Empty());
    EXPECT_EQ(Fresh.CompressionQuality, 90);
    // The size belongs to the compressed data, so both setters must refuse, even on an image that
    // holds nothing yet.
    for (auto Resize : {&TJPEGImage::SetWidth, &TJPEGImage::SetHeight}) {
        try {
            (Fresh.*Resize)(5);
            ADD_FAILURE();
        } catch (const EInvalidGraphicOperation& E) {
            EXPECT_EQ(E.Message(), "Impossible de modifier la taille d'une image JPEG");
        }
    }

    // Loading keeps the bytes; saving writes them back unchanged.
    auto J = LoadJpeg(File);
    EXPECT_FALSE(J->Empty());
    TMemoryStream Saved;
    J->SaveToStream(Saved);
    EXPECT_EQ(Saved.Bytes(), File);

    // Images assigned from each other share the compressed data.
    TJPEGImage Copy;
    Copy.Assign(*J);
    // Equal addresses, not just equal contents, prove that the data is shared and not copied.
    EXPECT_EQ(Copy.Data().data(), J->Data().data());
    EXPECT_TRUE(Copy.Equals(*J));

    // Assigning a bitmap drops the data; saving compresses it.
    TBitmap Bitmap(3, 2, pf24bit);
    // Copy must let go of the data it shares with J, or saving would write the old 20 x 10 file
    // instead of the 3 x 2 bitmap.
    Copy.Assign(Bitmap);
    EXPECT_TRUE(Copy.Data().empty());
    TMemoryStream Compressed;
    Copy.SaveToStream(Compressed);
    EXPECT_EQ(OracleDecode(Compressed.Bytes()).Width, 3);

    // An empty file loads as an empty picture.
    EXPECT_TRUE(LoadJpeg(Bytes{})->Empty());

    // A JPEG drawn into a bitmap through AssignTo.
    TBitmap Target;
    J->AssignTo(Target);
    EXPECT_EQ(Target.Width(), 20);
    EXPECT_EQ(Target.Height(), 10);
}

TEST(JpegImage, RegisteredForBothExtensionsInAnyCase) {
    for (const char* Ext : {"jpg", "JPG", "jpeg", "Jpeg"})
        EXPECT_EQ(GetFileFormats().FindExt(Ext), TJPEGImage::StaticClass()) << Ext;
    // Collects the extensions in the order the registry lists them, since the check below is on
    // the order as well as the set.
    std::vector<std::string> Order;
    for (const TFileFormat& F : GetFileFormats().Entries())
        if (F.GraphicClass == TJPEGImage::StaticClass()) {
            Order.push_back(F.Extension);
            EXPECT_EQ(F.Description, "Fichier image JPEG");
        }
    EXPECT_EQ(Order, (std::vector<std::string>{"jpeg", "jpg"}));
}

TEST(JpegImage, DecodeSettingsTheProgramLeavesAtTheirDefaults) {
    const int W = 41, H = 21;
    const Bytes Rgb = Pattern(W, H);
    const Bytes File = OracleEncode(W, H, 3, Rgb, false);
    struct TCase {
        TJPEGScale Scale;
        TJPEGPixelFormat Format;
        TJPEGPerformance Performance;
        int Width, Height;
        TPixelFormat Pixels;
        // Largest mean error allowed, checked for the 8-bit cases alone; the scaled pictures have
        // other dimensions than Rgb and cannot be compared with it.
        double MeanError;
    } Cases[] = {
        {jsHalf, jf24Bit, jpBestQuality, 21, 11, pf24bit, 0},
        {jsEighth, jf24Bit, jpBestSpeed, 6, 3, pf24bit, 0},
        {jsFullSize, jf8Bit, jpBestQuality, W, H, pf8bit, 12},
        {jsFullSize, jf8Bit, jpBestSpeed, W, H, pf8bit, 20},
    };
    for (const TCase& Case : Cases) {
        auto J = LoadJpeg(File);
        // The settings go in between load and draw, because the draw is what decodes. The width
        // must already follow the scale before that.
        J->Scale = Case.Scale;
        J->Performance = Case.Performance;
        J->SetPixelFormat(Case.Format);
        EXPECT_EQ(J->Width(), Case.Width);
        auto Working = DrawToWorking(*J);
        ASSERT_NE(J->Bitmap(), nullptr);
        EXPECT_EQ(J->Bitmap()->Width(), Case.Width);
        EXPECT_EQ(J->Bitmap()->Height(), Case.Height);
        EXPECT_EQ(J->Bitmap()->PixelFormat(), Case.Pixels);
        if (Case.Pixels == pf8bit) {
            EXPECT_LE(J->Bitmap()->ColorTable().size(), 256u);
            EXPECT_LT(Difference(*Working, Rgb).first, Case.MeanError);
        }
    }
}

TEST(JpegImage, ProgressIsAnnouncedAroundDecodingAndCompressing) {
    std::vector<TProgressStage> Stages;
    // The callback writes into Stages by reference, so the vector has to outlive the images that
    // hold it.
    auto Listen = [&](TGraphic& G) {
        G.OnProgress = [&](TGraphic*, TProgressStage Stage, uint8_t, bool, const TRect&, const std::string&) {
            Stages.push_back(Stage);
        };
    };
    auto J = LoadJpeg(OracleEncode(16, 16, 3, Pattern(16, 16), false));
    // Attached after loading, so the stages recorded are those of the draw.
    Listen(*J);
    DrawToWorking(*J);
    ASSERT_GE(Stages.size(), 2u);
    EXPECT_EQ(Stages.front(), psStarting);
    EXPECT_EQ(Stages.back(), psEnding);

    // Emptied so that the stages of decoding are not taken for those of compressing.
    Stages.clear();
    TJPEGImage Writer;
    Listen(Writer);
    // The bitmap is a temporary that dies at the end of this statement, so the image must hold its
    // own pixels by the time it is saved.
    Writer.Assign(*TileFrom(Pattern(16, 16), 16, 16));
    TMemoryStream S;
    Writer.SaveToStream(S);
    ASSERT_GE(Stages.size(), 2u);
    EXPECT_EQ(Stages.front(), psStarting);
    EXPECT_EQ(Stages.back(), psEnding);
}

// Draws the poster through cairo's PDF surface, written through a callback into the caller's
// stream; a JPEG picture's parts go in as the JPEG bytes cut from its blocks, never decoded.
#include "pdf/PosterPdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <map>
#include <new>
#include <optional>

#include "jpeg/Jpeg.h"
#include "jpeg/JpegCrop.h"
#include "platform/Exceptions.h"
#include "platform/TempFiles.h"
#include "tiles/CutPicture.h"

namespace q {

namespace {

constexpr TText SPdfFailed{N_("The PDF could not be written: %s")};

constexpr double PointsPerMm = 72 / 25.4;
constexpr int PreviewQuality = 80;
// Marks: hairlines a printer still prints, trim marks this long, away from the corner by this gap.
constexpr double MarkLine = 0.3, MarkLength = 4, MarkGap = 0.5, HatchStep = 1.5;
constexpr double LabelSize = 7;  // points

struct TWriter {
    TStream& Out;
    std::exception_ptr Error;
};

cairo_status_t WriteChunk(void* Closure, const unsigned char* Data, unsigned int Length) {
    auto* W = static_cast<TWriter*>(Closure);
    if (W->Error) return CAIRO_STATUS_WRITE_ERROR;
    try {
        W->Out.WriteBuffer(Data, Length);
    } catch (...) {
        W->Error = std::current_exception();
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

struct TSurfaceFree {
    void operator()(cairo_surface_t* S) const { cairo_surface_destroy(S); }
};
struct TContextFree {
    void operator()(cairo_t* C) const { cairo_destroy(C); }
};
using TSurface = std::unique_ptr<cairo_surface_t, TSurfaceFree>;
using TContext = std::unique_ptr<cairo_t, TContextFree>;

[[noreturn]] void Failed(cairo_status_t Status) { throw EInvalidGraphic(Format(SPdfFailed, {cairo_status_to_string(Status)})); }

TSurface NewImage(int Width, int Height) {
    TSurface S(cairo_image_surface_create(CAIRO_FORMAT_RGB24, Width, Height));
    if (cairo_surface_status(S.get()) != CAIRO_STATUS_SUCCESS) Failed(cairo_surface_status(S.get()));
    return S;
}

// Copies Width pixels of blue, green, red into row Y of an image surface.
void SetRow(cairo_surface_t* S, int Y, const uint8_t* From, int Width) {
    auto* To = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(S) +
                                           size_t(Y) * size_t(cairo_image_surface_get_stride(S)));
    for (int X = 0; X < Width; ++X, From += 3)
        To[X] = 0xFF000000u | uint32_t(From[2]) << 16 | uint32_t(From[1]) << 8 | From[0];
}

// The pixels of Part of a 24-bit bitmap as an image surface, which the PDF surface compresses
// without loss.
TSurface ImageOf(const TBitmap& Bitmap, const TRect& Part) {
    TSurface S = NewImage(Part.Width(), Part.Height());
    cairo_surface_flush(S.get());
    for (int Y = 0; Y < Part.Height(); ++Y)
        SetRow(S.get(), Y, Bitmap.ScanLine(Part.Top + Y) + size_t(Part.Left) * 3, Part.Width());
    cairo_surface_mark_dirty(S.get());
    return S;
}

// The sheets' parts of a picture read from the top down. A part's rows wait in a scratch file,
// one for each row of sheets, until its last row is read: only a band and the part being drawn
// are held, whatever the picture's size.
class TRowParts {
public:
    TRowParts(TRowReader& Reader, const TPosterPlan& Plan)
        : FReader(Reader), FPlan(Plan), FOffsets(Plan.Sheets.size()),
          FBand(size_t(std::max(1, Reader.BandHeight())) * size_t(Reader.Width()) * 3) {
        uint64_t Offset = 0;
        for (size_t I = 0; I < Plan.Sheets.size(); ++I) {
            const TRect& P = Plan.Sheets[I].Pixels;
            if (Plan.Sheets[I].Column == 0) Offset = 0;
            FOffsets[I] = Offset;
            Offset += uint64_t(P.Width()) * uint64_t(P.Height()) * 3;
        }
    }

    // Sheet's part, read through its last row. Sheets are taken in order.
    TSurface Take(size_t Sheet) {
        const TPosterSheet& S = FPlan.Sheets[Sheet];
        const TRect& P = S.Pixels;
        while (FReader.NextRow() < P.Bottom) ReadBand();
        TSurface Image = NewImage(P.Width(), P.Height());
        cairo_surface_flush(Image.get());
        const size_t RowBytes = size_t(P.Width()) * 3;
        std::vector<uint8_t> Row(RowBytes);
        const TSpillFile& File = *FFiles.at(S.Row);
        for (int Y = 0; Y < P.Height(); ++Y) {
            File.ReadAt(Row.data(), RowBytes, FOffsets[Sheet] + uint64_t(Y) * RowBytes);
            SetRow(Image.get(), Y, Row.data(), P.Width());
        }
        cairo_surface_mark_dirty(Image.get());
        if (S.Column == FPlan.Columns - 1) FFiles.erase(S.Row);
        return Image;
    }

private:
    void ReadBand() {
        const int Top = FReader.NextRow(), Width = FReader.Width();
        const int Count = std::min(std::max(1, FReader.BandHeight()), FReader.Height() - Top);
        FReader.ReadRows(Count, [&](int Y) { return FBand.data() + size_t(Y - Top) * size_t(Width) * 3; });
        for (size_t I = 0; I < FOffsets.size(); ++I) {
            const TPosterSheet& S = FPlan.Sheets[I];
            const TRect& P = S.Pixels;
            const int From = std::max(Top, P.Top), To = std::min(Top + Count, P.Bottom);
            if (From >= To) continue;
            std::unique_ptr<TSpillFile>& File = FFiles[S.Row];
            if (!File) File = std::make_unique<TSpillFile>();
            const size_t RowBytes = size_t(P.Width()) * 3;
            for (int Y = From; Y < To; ++Y)
                File->WriteAt(FBand.data() + (size_t(Y - Top) * size_t(Width) + size_t(P.Left)) * 3, RowBytes,
                              FOffsets[I] + uint64_t(Y - P.Top) * RowBytes);
        }
    }

    TRowReader& FReader;
    const TPosterPlan& FPlan;
    std::vector<uint64_t> FOffsets;  // of each part in its row's file
    std::vector<uint8_t> FBand;
    std::map<int, std::unique_ptr<TSpillFile>> FFiles;
};

// A JPEG file the PDF surface embeds as it is, on a one-pixel image that PaintImage stretches
// over the picture's pixels: cairo holds no pixels for it, nor copies of them.
TSurface JpegImage(std::vector<uint8_t> Bytes) {
    TSurface S = NewImage(1, 1);
    auto* Held = new std::vector<uint8_t>(std::move(Bytes));
    const cairo_status_t Status = cairo_surface_set_mime_data(
        S.get(), CAIRO_MIME_TYPE_JPEG, Held->data(), Held->size(),
        [](void* Data) { delete static_cast<std::vector<uint8_t>*>(Data); }, Held);
    if (Status != CAIRO_STATUS_SUCCESS) {
        delete Held;
        Failed(Status);
    }
    return S;
}

// Paints Image over Width × Height units of the current space, one unit a pixel of the picture.
void PaintImage(cairo_t* C, cairo_surface_t* Image, int Width, int Height) {
    cairo_scale(C, double(Width) / cairo_image_surface_get_width(Image), double(Height) / cairo_image_surface_get_height(Image));
    cairo_set_source_surface(C, Image, 0, 0);
    cairo_paint(C);
}

void Line(cairo_t* C, double X1, double Y1, double X2, double Y2) {
    cairo_move_to(C, X1 * PointsPerMm, Y1 * PointsPerMm);
    cairo_line_to(C, X2 * PointsPerMm, Y2 * PointsPerMm);
}

void Text(cairo_t* C, double X, double Y, double Size, const std::string& Words, bool Bold = false) {
    cairo_select_font_face(C, "sans-serif", CAIRO_FONT_SLANT_NORMAL, Bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(C, Size);
    cairo_move_to(C, X * PointsPerMm, Y * PointsPerMm);
    cairo_show_text(C, Words.c_str());
}

double TextWidth(cairo_t* C, const std::string& Words) {
    cairo_text_extents_t E;
    cairo_text_extents(C, Words.c_str(), &E);
    return E.x_advance / PointsPerMm;
}

// Light diagonal lines over a rectangle in mm.
void Hatch(cairo_t* C, double Left, double Top, double Right, double Bottom) {
    if (Right - Left <= 0 || Bottom - Top <= 0) return;
    cairo_save(C);
    cairo_rectangle(C, Left * PointsPerMm, Top * PointsPerMm, (Right - Left) * PointsPerMm, (Bottom - Top) * PointsPerMm);
    cairo_clip(C);
    cairo_set_source_rgb(C, 0.6, 0.6, 0.6);
    cairo_set_line_width(C, MarkLine * 0.8);
    for (double D = Left - (Bottom - Top); D < Right; D += HatchStep) Line(C, D, Bottom, D + (Bottom - Top), Top);
    cairo_stroke(C);
    cairo_restore(C);
}

// The trim marks at the corners of the part kept, the glue strips' inner edges marked and hatched
// in the margin beside them, and the sheet's label and neighbours in its top margin.
void DrawMarks(cairo_t* C, const TPosterPlan& Plan, const TPosterSheet& S) {
    cairo_save(C);
    cairo_set_source_rgb(C, 0, 0, 0);
    cairo_set_line_width(C, MarkLine);
    for (double X : {S.KeepLeft, S.KeepRight})
        for (double Y : {S.KeepTop, S.KeepBottom}) {
            const double Out = X == S.KeepLeft ? -1 : 1, Down = Y == S.KeepTop ? -1 : 1;
            Line(C, X + Out * MarkGap, Y, X + Out * (MarkGap + MarkLength), Y);
            Line(C, X, Y + Down * MarkGap, X, Y + Down * (MarkGap + MarkLength));
        }
    cairo_stroke(C);
    const double Room = Plan.Margin - MarkGap;
    if (S.GlueRight) {
        const double Edge = S.KeepRight - Plan.Glue;
        Hatch(C, Edge, S.KeepTop - Room, S.KeepRight, S.KeepTop - MarkGap);
        Hatch(C, Edge, S.KeepBottom + MarkGap, S.KeepRight, S.KeepBottom + Room);
        cairo_set_source_rgb(C, 0, 0, 0);
        Line(C, Edge, S.KeepTop - MarkGap, Edge, S.KeepTop - Room);
        Line(C, Edge, S.KeepBottom + MarkGap, Edge, S.KeepBottom + Room);
        cairo_stroke(C);
    }
    if (S.GlueBottom) {
        const double Edge = S.KeepBottom - Plan.Glue;
        Hatch(C, S.KeepLeft - Room, Edge, S.KeepLeft - MarkGap, S.KeepBottom);
        Hatch(C, S.KeepRight + MarkGap, Edge, S.KeepRight + Room, S.KeepBottom);
        cairo_set_source_rgb(C, 0, 0, 0);
        Line(C, S.KeepLeft - MarkGap, Edge, S.KeepLeft - Room, Edge);
        Line(C, S.KeepRight + MarkGap, Edge, S.KeepRight + Room, Edge);
        cairo_stroke(C);
    }
    // The label needs the margin's room; a sheet printed to its edge has none.
    if (Plan.Margin >= 3) {
        std::string Words = Format(Translate("Sheet %s"), {S.Label});
        for (auto [Pattern, Label] : {std::pair{Translate("left: %s"), &S.Left}, {Translate("right: %s"), &S.Right},
                                      {Translate("above: %s"), &S.Above}, {Translate("below: %s"), &S.Below}})
            if (!Label->empty()) Words += "   " + Format(Pattern, {*Label});
        if (S.GlueRight || S.GlueBottom) Words += std::string("   ") + Translate("(hatched: glue strip under the next sheet)");
        cairo_set_source_rgb(C, 0, 0, 0);
        Text(C, S.KeepLeft + MarkGap + MarkLength + 1, Plan.Margin * 0.5 + LabelSize / PointsPerMm * 0.35, LabelSize, Words);
    }
    cairo_restore(C);
}

// Answers the part's image, which must outlive its page.
TSurface DrawSheet(cairo_t* C, const TPosterPlan& Plan, const TPosterPicture& Picture, size_t Index,
                   TRowParts* Parts, bool Marks) {
    const TPosterSheet& S = Plan.Sheets[Index];
    const double MmPerPixel = 25.4 / Plan.Dpi;
    TRect Part = S.Pixels;
    TSurface Image;
    if (Picture.Jpeg) {
        // Widened outward to whole blocks; the pixels added on the left and top are shifted off
        // the part and clipped with the rest.
        const TJpegBlockLayout& L = Picture.Jpeg->Layout();
        Part.Left -= Part.Left % L.BlockWidth;
        Part.Top -= Part.Top % L.BlockHeight;
        Part.Right = std::min(L.Width, (Part.Right + L.BlockWidth - 1) / L.BlockWidth * L.BlockWidth);
        Part.Bottom = std::min(L.Height, (Part.Bottom + L.BlockHeight - 1) / L.BlockHeight * L.BlockHeight);
        Image = JpegImage(Picture.Jpeg->Crop(Part));
    } else if (Parts) {
        Image = Parts->Take(Index);
    } else {
        Image = ImageOf(*Picture.Working, Part);
    }
    cairo_save(C);
    cairo_rectangle(C, S.KeepLeft * PointsPerMm, S.KeepTop * PointsPerMm, (S.KeepRight - S.KeepLeft) * PointsPerMm,
                    (S.KeepBottom - S.KeepTop) * PointsPerMm);
    cairo_clip(C);
    cairo_translate(C, (S.X - (S.Pixels.Left - Part.Left) * MmPerPixel) * PointsPerMm,
                    (S.Y - (S.Pixels.Top - Part.Top) * MmPerPixel) * PointsPerMm);
    cairo_scale(C, MmPerPixel * PointsPerMm, MmPerPixel * PointsPerMm);
    PaintImage(C, Image.get(), Part.Width(), Part.Height());
    cairo_restore(C);
    if (Marks) DrawMarks(C, Plan, S);
    return Image;
}

// Answers the preview's image, which must outlive its page.
TSurface DrawMap(cairo_t* C, const TPosterPlan& Plan, const TPosterPicture& Picture, const TPosterPdfOptions& Options) {
    const double Left = std::max(Plan.Margin, 10.0), Top = std::max(Plan.Margin, 10.0);
    const double Width = Plan.SheetWidth - 2 * Left;
    cairo_set_source_rgb(C, 0, 0, 0);
    double Y = Top + 6;
    Text(C, Left, Y, 16, Format(Translate("%s: assembly map"), {Options.PictureName}), true);
    const auto Cm = [](double Mm) { return Millimetres(Mm / 10); };
    const auto In = [](double Mm) { return Millimetres(Mm / 25.4); };
    const std::vector<std::string> Lines = {
        Format(Translate("Finished poster: %s × %s cm (%s × %s in)"),
               {Cm(Plan.PosterWidth), Cm(Plan.PosterHeight), In(Plan.PosterWidth), In(Plan.PosterHeight)}),
        Format(TranslatePlural("%s sheet of %s %s, %s across and %s down", "%s sheets of %s %s, %s across and %s down",
                               uint64_t(Plan.Count())),
               {std::to_string(Plan.Count()), Plan.Paper.Name, OrientationWords(Plan), std::to_string(Plan.Columns),
                std::to_string(Plan.Rows)}),
        Format(Translate("Picture of %s × %s pixels at %s dpi; margin %s mm, glue strip %s mm"),
               {std::to_string(Plan.PictureWidth), std::to_string(Plan.PictureHeight), std::to_string(std::lround(Plan.Dpi)),
                Millimetres(Plan.Margin), Millimetres(Plan.Glue)}),
        Translate("Trim each sheet at its marks, then lay it on the hatched glue strips of the sheets on its left and above."),
    };
    for (const std::string& L : Lines) Text(C, Left, Y += 6, 9, L);
    // The picture, as large as the rest of the page holds, the sheets' visible parts drawn over it.
    const double AreaTop = Y + 6, AreaHeight = Plan.SheetHeight - Top - AreaTop;
    const double Scale = std::min(Width / Plan.PosterWidth, AreaHeight / Plan.PosterHeight);
    const double X0 = Left + (Width - Plan.PosterWidth * Scale) / 2, Y0 = AreaTop;
    TSurface Image;
    if (Picture.Preview) {
        const TPosterPreview& Small = *Picture.Preview;
        Image = JpegImage(Small.Jpeg);
        cairo_save(C);
        cairo_translate(C, X0 * PointsPerMm, Y0 * PointsPerMm);
        cairo_scale(C, Plan.PosterWidth * Scale * PointsPerMm / Small.Width, Plan.PosterHeight * Scale * PointsPerMm / Small.Height);
        PaintImage(C, Image.get(), Small.Width, Small.Height);
        cairo_restore(C);
    }
    const double StepX = Plan.PrintableWidth() - Plan.Glue, StepY = Plan.PrintableHeight() - Plan.Glue;
    cairo_set_line_width(C, 0.6);
    for (const TPosterSheet& S : Plan.Sheets) {
        const double L = X0 + S.Column * StepX * Scale, T = Y0 + S.Row * StepY * Scale;
        const double R = X0 + std::min((S.Column + 1) * StepX, Plan.PosterWidth) * Scale;
        const double B = Y0 + std::min((S.Row + 1) * StepY, Plan.PosterHeight) * Scale;
        cairo_set_source_rgb(C, 0.85, 0, 0);
        cairo_rectangle(C, L * PointsPerMm, T * PointsPerMm, (R - L) * PointsPerMm, (B - T) * PointsPerMm);
        cairo_stroke(C);
        // The label on a white patch, readable over any picture.
        const double Size = std::clamp((B - T) * PointsPerMm * 0.25, 5.0, 14.0);
        cairo_select_font_face(C, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(C, Size);
        const double W = TextWidth(C, S.Label), H = Size / PointsPerMm;
        const double Cx = (L + R) / 2 - W / 2, Cy = (T + B) / 2 + H * 0.35;
        cairo_set_source_rgba(C, 1, 1, 1, 0.8);
        cairo_rectangle(C, (Cx - 0.8) * PointsPerMm, (Cy - H * 0.85) * PointsPerMm, (W + 1.6) * PointsPerMm, H * 1.1 * PointsPerMm);
        cairo_fill(C);
        cairo_set_source_rgb(C, 0.85, 0, 0);
        Text(C, Cx, Cy, Size, S.Label, true);
    }
    return Image;
}

}  // namespace

TPosterPreview PosterPreview(const TBitmap& Picture) {
    const std::unique_ptr<TBitmap> Small = ReducedPicture(Picture, PosterPreviewSide);
    // Only a preview: as JPEG it weighs little beside the sheets.
    TJPEGEncodeSettings Settings;
    Settings.Quality = PreviewQuality;
    return {EncodeJpeg(*Small, Settings), Small->Width(), Small->Height()};
}

uint64_t PosterRowBytes(const TPosterPlan& Plan, const TRowReader& Rows) {
    uint64_t Part = 0;
    for (const TPosterSheet& S : Plan.Sheets) Part = std::max(Part, uint64_t(S.Pixels.Width()) * uint64_t(S.Pixels.Height()));
    // cairo's image takes 4 bytes a pixel, and its copy to compress 3.
    const uint64_t Band = uint64_t(std::max(1, Rows.BandHeight())) * uint64_t(Rows.Width()) * 3;
    return Part * 7 + Band + Rows.HeldBytes();
}

void WritePosterPdf(const TPosterPlan& Plan, const TPosterPicture& Picture, const TPosterPdfOptions& Options, TStream& Out,
                    const TPosterProgress& Progress) {
    TWriter Writer{Out, nullptr};
    TSurface Pdf(cairo_pdf_surface_create_for_stream(WriteChunk, &Writer, Plan.SheetWidth * PointsPerMm,
                                                     Plan.SheetHeight * PointsPerMm));
    cairo_pdf_surface_set_metadata(Pdf.get(), CAIRO_PDF_METADATA_TITLE, Options.PictureName.c_str());
    cairo_pdf_surface_set_metadata(Pdf.get(), CAIRO_PDF_METADATA_CREATOR, Options.Creator.c_str());
    try {
        TContext C(cairo_create(Pdf.get()));
        auto Check = [&] {
            if (Writer.Error) std::rethrow_exception(Writer.Error);
            if (cairo_status(C.get()) != CAIRO_STATUS_SUCCESS) Failed(cairo_status(C.get()));
        };
        if (Options.Map) {
            const TSurface Image = DrawMap(C.get(), Plan, Picture, Options);
            cairo_show_page(C.get());
            Check();
        }
        std::optional<TRowParts> Parts;
        if (Picture.Rows) Parts.emplace(*Picture.Rows, Plan);
        for (size_t I = 0; I < Plan.Sheets.size(); ++I) {
            {
                // cairo copies an image the document still holds when it goes: a decoded part's
                // image goes after its page, so that one copy at most is held at a time.
                const TSurface Image = DrawSheet(C.get(), Plan, Picture, I, Parts ? &*Parts : nullptr, Options.Marks);
                cairo_show_page(C.get());
                Check();
            }
            if (Progress) Progress(int(I + 1), Plan.Count());
        }
    } catch (...) {
        // The surface still finishes the document as it goes: nothing more reaches Out.
        if (!Writer.Error) Writer.Error = std::current_exception();
        throw;
    }
    cairo_surface_finish(Pdf.get());
    if (Writer.Error) std::rethrow_exception(Writer.Error);
    if (cairo_surface_status(Pdf.get()) != CAIRO_STATUS_SUCCESS) Failed(cairo_surface_status(Pdf.get()));
}

}  // namespace q

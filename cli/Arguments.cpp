// Options as command-line users expect them: long ones with a value after a space or "=", short
// ones alone, bundled or with the value attached, and "--" before pictures that begin with "-".
#include "cli/Arguments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/Picture.h"

namespace q {

namespace {

// One --quality serves the JPEG and the WebP encoders alike.
constexpr TTileSetting Quality = TTileWriterOptions::JpegQualityRange;
// Apply stores the single number parsed for --quality into both JpegQuality and WebpQuality, and
// checks it against this one range. If the two encoders' ranges drifted apart, a number valid for
// one could be out of range for the other, so the build stops instead.
static_assert(Quality.Min == TTileWriterOptions::WebpQualityRange.Min &&
              Quality.Max == TTileWriterOptions::WebpQualityRange.Max &&
              Quality.Default == TTileWriterOptions::WebpQualityRange.Default);
constexpr TTileSetting Compression = TTileWriterOptions::DeflateLevelRange;
constexpr TTileSetting Digits = TExportOptions::DigitsRange;
// The 0 is no valid count: ParseNumber looks at Min and Max alone, so typing 0 is refused. The
// help words the default itself, as the number of cores.
constexpr TTileSetting Jobs{1, 256, 0};
// The memory a cut may hold, in mebibytes: enough for the bands of a wide picture, at most a
// tebibyte.
constexpr TTileSetting MemoryMebibytes{64, 1 << 20, int(DefaultMemoryBudget >> 20)};
// Sheets across and down a poster; the plan refuses more than its most sheets in all.
constexpr TTileSetting PosterPages{1, TPosterOptions::MostSheets, 0};
// A resolution asked for; the plan refuses what prints too coarse or too fine, naming it.
constexpr TTileSetting PosterDpi{1, 1000000, 0};

// A new value needs a row in Options() and a case in Apply, whose switch has no default: an option
// without its case would be accepted and do nothing. The lists in CheckPoster decide whether it
// goes with posters, with tiles or with both.
enum class TOptionId { Grid, TileSize, Poster, Overlap, SkipUniform, Lossless, Format, Quality, Compression, Prefix, Numbering, Digits, OutputDir, Jobs,
                       Landscape, Portrait, PosterWidth, PosterHeight, Pages, Dpi, Margin, Glue, NoMarks, NoMap,
                       Memory, NoAutoOrient, KeepMetadata, Manifest, Json, DryRun, Quiet, Help, Version, Completion };

// What the shell's completion offers for an option's value.
enum class TOffer { Nothing, Words, File, Folder };

// Where the usage lines show an option.
enum class TShown {
    Optional,      // in brackets, by its short name when it has one
    Required,      // one of the alternatives that must be given, on the first line
    Alone,         // what the program does instead of cutting, on the last line
    WithPrevious,  // in the previous option's brackets: it only counts with it
    Hidden,        // for the completion's own use: in neither the help, the usage nor the completion
};

// One row of the Options() table. The rows name their fields, so a field left out keeps the
// default given here: no short name, no value, no completion, an optional place in the usage.
struct TOption {
    TOptionId Id;
    std::string Long;
    char Short = 0;               // 0: none
    std::string Value = "";       // the value's name in the help ("CxR"); empty: the option takes none
    std::string UsageValue = "";  // the value as the usage lines show it, when not Value ("0-100")
    std::string Help = "";        // broken where the help breaks it; empty: on the previous option's line
    TOffer Offer = TOffer::Nothing;
    std::string Offered = "";     // the words offered, or the extension of the files offered
    TShown Shown = TShown::Optional;

    // The value's name in the help doubles as the parser's switch: giving an option a Value makes
    // ParseArgs consume a word for it, and an empty one makes "--name=x" an error.
    bool TakesValue() const { return !Value.empty(); }
};

// The registered writers' names, the last one joined by Last.
std::string WriterNames(const std::string& Separator, const std::string& Last, bool MarkDefault) {
    const auto& Writers = GetTileWriters().Entries();
    std::string Names;
    for (size_t I = 0; I < Writers.size(); ++I) {
        // Last goes before the final name alone. Three names A, B and C with ", " and " or " give
        // "A, B or C"; a single name gets no separator at all.
        if (I > 0) Names += I + 1 == Writers.size() ? Last : Separator;
        Names += Writers[I].Name;
        // The default is recognised by address, not by name, so DefaultTileWriter must return a
        // reference into this same registry for the mark to appear.
        if (MarkDefault && &Writers[I] == &DefaultTileWriter()) Names += Translate(" (default)");
    }
    return Names;
}

constexpr TText SSeeHelp{N_("Try “quadrillette-cli --help” for more information.")};

std::string Papers(const std::string& Separator) {
    std::string Names;
    // The separator goes in front of every name but the first. The help and the error messages ask
    // for ", ", the completion for a plain space, since it reads the words offered split by
    // spaces.
    for (const std::string& Name : PaperNames()) Names += (Names.empty() ? "" : Separator) + Name;
    return Names;
}

// The short form, "1-256" for Jobs, fits the brackets of the usage lines; Words below gives the
// same bounds as a phrase for the help and the errors.
std::string Span(TTileSetting S) { return std::to_string(S.Min) + "-" + std::to_string(S.Max); }
std::string Words(TTileSetting S) { return Format(Translate("from %s to %s"), {std::to_string(S.Min), std::to_string(S.Max)}); }

// Both ends are included: a range of 1 to 4 gives "1 2 3 4". Meant for short ranges, as each
// number becomes a word the shell offers.
std::string Numbers(TTileSetting S) {
    std::string List;
    for (int N = S.Min; N <= S.Max; ++N) {
        if (N > S.Min) List += ' ';
        List += std::to_string(N);
    }
    return List;
}

// Every option, in the order the help lists them. The parser, the help, the usage lines and the
// shell's completion all read this one table, so an option is declared here and nowhere else.
const std::vector<TOption>& Options() {
    // Built on the first call and kept until the program ends, which is why FindLong and FindShort
    // can hand out pointers into it. Its texts are translated at that moment, so the language has
    // to be chosen before anything asks for an option.
    static const std::vector<TOption> Table = {
        {.Id = TOptionId::Grid, .Long = "grid", .Short = 'g', .Value = "CxR",
         .Help = Format(Translate("C columns and R rows, %s each (at least 2 tiles)"), {Words(GridCountRange)}),
         .Shown = TShown::Required},
        {.Id = TOptionId::TileSize, .Long = "tile-size", .Value = Translate("WxH"),
         .Help = Format(Translate("as many whole tiles of W × H pixels as the picture holds\n(up to %s a "
                                  "side); instead of --grid"),
                        {std::to_string(MostTilesBySize)}),
         .Shown = TShown::Required},
        {.Id = TOptionId::Poster, .Long = "poster", .Value = Translate("PAPER"),
         .Help = Format(Translate("prints the picture across sheets of PAPER into one PDF\n"
                                  "to print, cut and glue (PREFIX_poster.pdf), instead of\n"
                                  "--grid; PAPER: %s,\nWxHmm or WxHin"),
                        {Papers(", ")}),
         .Offer = TOffer::Words, .Offered = Papers(" "), .Shown = TShown::Required},
        {.Id = TOptionId::Overlap, .Long = "overlap", .Value = "X[xY]",
         .Help = Translate("X pixels (or X % of the tile) shared by two neighbouring tiles;\n"
                           "negative, a gap left out between them; Y for the vertical\n"
                           "direction if it differs (for example 10, -8, 5% or 10x5%)")},
        {.Id = TOptionId::SkipUniform, .Long = "skip-uniform",
         .Help = Translate("does not write the tiles of a single colour (the others keep\ntheir number)")},
        {.Id = TOptionId::Lossless, .Long = "lossless",
         .Help = Translate("JPEG tiles of a JPEG picture cut without decoding or compressing\n"
                           "again (no loss): the grid is snapped to the picture's blocks\n"
                           "(8 or 16 pixels); with -f jpg, without --quality or --keep-metadata;\n"
                           "a photo to be turned upright needs --no-auto-orient")},
        {.Id = TOptionId::Format, .Long = "format", .Short = 'f', .Value = "F",
         .UsageValue = WriterNames("|", "|", false),
         .Help = Format(Translate("tile format: %s"), {WriterNames(", ", Translate(" or "), true)}), .Offer = TOffer::Words,
         .Offered = WriterNames(" ", " ", false)},
        {.Id = TOptionId::Quality, .Long = "quality", .Value = "Q", .UsageValue = Span(Quality),
         .Help = Format(Translate("JPEG and WebP quality %s (default %s);\nlossless WebP at %s"),
                        {Words(Quality), std::to_string(Quality.Default), std::to_string(WebpLosslessQuality)})},
        {.Id = TOptionId::Compression, .Long = "compression", .Value = "N", .UsageValue = Span(Compression),
         .Help = Format(Translate("PNG compression %s (default %s, the strongest;\n"
                                  "1 to 3: several times faster, same pixels)"),
                        {Words(Compression), std::to_string(Compression.Default)}),
         .Offer = TOffer::Words, .Offered = Numbers(Compression)},
        {.Id = TOptionId::Prefix, .Long = "prefix", .Short = 'p', .Value = Translate("TEXT"),
         .Help = Translate("prefix of the tiles' names (default: the picture's name), without “/”")},
        {.Id = TOptionId::Numbering, .Long = "numbering", .Short = 'n', .Value = "N", .UsageValue = "linear|xy",
         .Help = Translate("linear: picture_00, picture_01... (default); xy: picture_column_row"),
         .Offer = TOffer::Words, .Offered = "linear xy"},
        {.Id = TOptionId::Digits, .Long = "digits", .Value = "N|auto",
         .Help = Format(Translate("least number of digits of the numbers, %s (default %s);\n"
                                  "auto: that of the largest number"),
                        {Words(Digits), std::to_string(Digits.Default)}),
         .Offer = TOffer::Words, .Offered = "auto " + Numbers(Digits)},
        {.Id = TOptionId::Landscape, .Long = "landscape",
         .Help = Translate("with --poster: sheets turned this way (default: the way that\n"
                           "needs fewer sheets, or with --pages gives the larger poster)")},
        {.Id = TOptionId::Portrait, .Long = "portrait"},
        {.Id = TOptionId::PosterWidth, .Long = "poster-width", .Value = Translate("LENGTH"),
         .Help = Translate("the poster's width, in mm, cm or in (for example 120cm)")},
        {.Id = TOptionId::PosterHeight, .Long = "poster-height", .Value = Translate("LENGTH"),
         .Help = Translate("the poster's height; or, instead of either:")},
        {.Id = TOptionId::Pages, .Long = "pages", .Value = "CxR",
         .Help = Translate("the largest poster C sheets across and R down hold; or:")},
        {.Id = TOptionId::Dpi, .Long = "dpi", .Value = "N",
         .Help = Format(Translate("N pixels of the picture to the inch (default: its own\n"
                                  "resolution, else %s)"),
                        {std::to_string(int(TPosterOptions::DefaultDpi))})},
        {.Id = TOptionId::Margin, .Long = "margin", .Value = Translate("LENGTH"),
         .Help = Format(Translate("the edge the printer leaves blank (default %s mm, 0 allowed)"),
                        {Millimetres(TPosterOptions().Margin)})},
        {.Id = TOptionId::Glue, .Long = "glue", .Value = Translate("LENGTH"),
         .Help = Format(Translate("the strip a sheet shares with its right and lower neighbours,\n"
                                  "to glue them on (default %s mm, 0 allowed)"),
                        {Millimetres(TPosterOptions().Glue)})},
        {.Id = TOptionId::NoMarks, .Long = "no-marks",
         .Help = Translate("clean sheets: no trim marks, glue marks or labels")},
        {.Id = TOptionId::NoMap, .Long = "no-map", .Help = Translate("leaves out the first sheet, the assembly map")},
        {.Id = TOptionId::OutputDir, .Long = "output-dir", .Short = 'o', .Value = Translate("FOLDER"),
         .Help = Translate("folder of the tiles, made if needed (default: the picture's)"), .Offer = TOffer::Folder},
        {.Id = TOptionId::Jobs, .Long = "jobs", .Short = 'j', .Value = "N",
         .Help = Format(Translate("number of tiles prepared at the same time, %s\n(default: the number of "
                                  "cores); the files are always written\nin order"),
                        {Words(Jobs)})},
        {.Id = TOptionId::Memory, .Long = "memory", .Value = Translate("SIZE"),
         .Help = Format(Translate("memory the cut may take, in MB or followed by G for\nGB (default %sG, "
                                  "from %s MB to %s TB); pictures read\nband by band are cut at any size"),
                        {std::to_string(MemoryMebibytes.Default >> 10), std::to_string(MemoryMebibytes.Min),
                         std::to_string(MemoryMebibytes.Max >> 20)})},
        {.Id = TOptionId::NoAutoOrient, .Long = "no-auto-orient",
         .Help = Translate("cuts the pixels as they are stored, without turning the photo\n"
                           "upright by its EXIF orientation")},
        {.Id = TOptionId::KeepMetadata, .Long = "keep-metadata",
         .Help = Translate("copies the picture's ICC colour profile and resolution into\nthe JPEG and PNG tiles")},
        {.Id = TOptionId::Manifest, .Long = "manifest", .Value = Translate("FILE"),
         .UsageValue = Translate("FILE") + std::string(".json"),
         .Help = Translate("writes, once every picture is cut, the JSON description\n"
                           "of each picture, its grid and each tile (file,\ncolumn, row, rectangle)"),
         .Offer = TOffer::File, .Offered = "json"},
        {.Id = TOptionId::DryRun, .Long = "dry-run", .Help = Translate("lists the tiles (name and rectangle) without writing anything")},
        {.Id = TOptionId::Json, .Long = "json",
         .Help = Translate("with --dry-run: the same JSON description, on standard output"), .Shown = TShown::WithPrevious},
        {.Id = TOptionId::Quiet, .Long = "quiet", .Short = 'q', .Help = Translate("shows only the errors")},
        {.Id = TOptionId::Help, .Long = "help", .Short = 'h', .Help = Translate("this help, the version"), .Shown = TShown::Alone},
        {.Id = TOptionId::Version, .Long = "version", .Shown = TShown::Alone},
        // What the bash completion asks the program it completes for.
        {.Id = TOptionId::Completion, .Long = "completion", .Shown = TShown::Hidden},
    };
    return Table;
}

// Characters as a terminal counts them: the bytes that begin one in UTF-8.
size_t Columns(const std::string& Text) {
    // A UTF-8 continuation byte has 10 as its top bits and is skipped. "é" is the two bytes C3 A9:
    // C3 counts, A9 does not, which makes one column.
    return size_t(std::count_if(Text.begin(), Text.end(), [](char C) { return (C & 0xC0) != 0x80; }));
}

// The help's texts begin at this column; names longer than it push their text two spaces further.
constexpr size_t HelpColumn = 26;
// The usage lines break before an option that would pass this column.
constexpr size_t UsageWidth = 81;

std::string HelpEntry(const std::string& Names, const std::string& Text) {
    // The padding is 26 less the width of the names, which is capped at 24. Names of 10 columns
    // get 16 spaces and the text starts at column 26; names of 30 columns still get 2. The cap
    // also keeps the unsigned subtraction from wrapping round on long names.
    std::string Entry = Names + std::string(HelpColumn - std::min(Columns(Names), HelpColumn - 2), ' ');
    // Each line break in a help text is followed by the full indent, so continuation lines fall
    // under the first one even when the names overran the column.
    for (char C : Text) Entry += C == '\n' ? "\n" + std::string(HelpColumn, ' ') : std::string(1, C);
    return Entry + "\n";
}

// "-f, --format F", or "--grid CxR" when Short is false or the option has no short name.
std::string Names(const TOption& O, bool Short) {
    // The space belongs to the value, so an option that takes none ends right after its name and
    // can be followed by a comma in OptionsHelp.
    const std::string Value = O.TakesValue() ? " " + O.Value : "";
    return (Short && O.Short ? std::string("-") + O.Short + ", " : "") + "--" + O.Long + Value;
}

std::string OptionsHelp() {
    // Line and Said hold the entry being built. It is written only when the next option with a
    // help text arrives, because options without one still have to join its names: --portrait
    // turns the pending line into "--landscape, --portrait".
    std::string Text, Line, Said;
    for (const TOption& O : Options()) {
        // This test has to come before the one on Help: the hidden option has no help text either,
        // and would otherwise be listed beside --version.
        if (O.Shown == TShown::Hidden) continue;
        if (O.Help.empty()) {
            Line += ", " + Names(O, true);
            continue;
        }
        // Line is empty only before the first entry, when there is nothing to write yet.
        if (!Line.empty()) Text += HelpEntry(Line, Said);
        // An option without a short name is indented by six spaces, the width of "  -g, ", so that
        // all the long names start in the same column.
        Line = (O.Short ? "  " : "      ") + Names(O, true);
        Said = O.Help;
    }
    // The last entry is still pending when the table ends, as no later option came to push it out.
    return Text + HelpEntry(Line, Said);
}

std::string Usage() {
    std::string Required, Alone;
    std::vector<std::string> Brackets;
    for (const TOption& O : Options()) {
        // The usage prefers the short name to save room: --jobs shows as "[-j N]", while --digits,
        // which has none, shows as "[--digits N|auto]".
        std::string Bracket = O.Short ? std::string("[-") + O.Short : "[--" + O.Long;
        if (O.TakesValue()) Bracket += " " + (O.UsageValue.empty() ? O.Value : O.UsageValue);
        Bracket += "]";
        switch (O.Shown) {
        case TShown::Optional:
            Brackets.push_back(Bracket);
            break;
        case TShown::Required:
            Required += (Required.empty() ? "" : " | ") + Names(O, false);
            break;
        case TShown::Alone:
            Alone += (Alone.empty() ? "" : " | ") + Names(O, false);
            break;
        case TShown::WithPrevious:
            // Puts this bracket inside the previous one, just before its closing "]":
            // "[--dry-run]" becomes "[--dry-run [--json]]". The table must therefore list such an
            // option right after the optional one it depends on; with no bracket before it, back()
            // would have nothing to return.
            Brackets.back().insert(Brackets.back().size() - 1, " " + Bracket);
            break;
        case TShown::Hidden:
            break;
        }
    }
    std::string Text = Format(Translate("usage: quadrillette-cli [OPTION]... PICTURE... (%s)\n"), {Required});
    std::string Line = Translate("        options:");
    // Measured on the translated label, so the following lines align under the first option in any
    // language.
    const size_t Indent = Columns(Line);
    for (const std::string& Bracket : Brackets) {
        // The 1 is the space put before the bracket. The first condition keeps a line that holds
        // nothing but its indent from being broken: a bracket too long for any line then gets one
        // to itself instead of leaving an empty line above it.
        if (Columns(Line) > Indent && Columns(Line) + 1 + Columns(Bracket) > UsageWidth) {
            Text += Line + "\n";
            Line = std::string(Indent, ' ');
        }
        Line += " " + Bracket;
    }
    // The last line is still in Line after the loop, since only a bracket that did not fit moves a
    // line into Text.
    return Text + Line + "\n        quadrillette-cli " + Alone + "\n";
}

std::string Help() {
    // Several rules told here in prose are enforced elsewhere and have to change together with
    // this text: CheckNoClash refuses pictures that give the same tile names, ParseArgs reads "="
    // and "--", and UsageError exits with 2.
    return Translate("Quadrillette cuts a picture into a grid of equal tiles and saves each tile\n"
                     "in a picture file.\n\n") +
           HelpEntry(Translate("  PICTURE..."), Translate("picture(s) to cut (bmp, jpg, jpeg, gif, png, ico, tif, tiff),\n"
                                                          "each with the same options")) +
           OptionsHelp() + "\n" +
           Translate("A long option takes its value after a space or “=” (--grid=3x2); “--” ends the\n"
                     "options. The last columns and rows of pixels that do not fill a whole tile\n"
                     "are not exported; the last line says how many. Existing files are replaced;\n"
                     "each tile is written whole or not at all. A grid finer than the picture, a\n"
                     "tile that would bear a picture's name, or two pictures that would give the\n"
                     "same tile names, are refused before anything is written.\n\n"
                     "Examples:\n"
                     "  quadrillette-cli photo.jpg --grid 3x2\n"
                     "  quadrillette-cli photo.jpg -g 10x10 -f png --compression 3 -p map -n xy\n"
                     "  quadrillette-cli sheet.png --tile-size 32x32 --digits auto -o sprites\n"
                     "  quadrillette-cli photo.jpg --grid 4x4 --format jpg --quality 92 --output-dir tiles\n\n"
                     "Exit status: 0 if every picture was cut, 1 if one failed,\n"
                     "2 for a misuse.\n");
}

// What the bash completion reads, one line each: "pictures" and the extensions the program
// reads (in any case), then for every option its kind (flag, text, words, file or folder), its
// names joined by "," and the words offered or the extension of the files offered.
std::string CompletionAnswer() {
    // Several formats may share an extension, and each is to be offered once. Seen keeps a space
    // on both sides of every extension so that a search matches whole words: " tif " is not found
    // in " tiff ".
    std::string Text = "pictures", Seen = " ";
    for (const TFileFormat& F : GetFileFormats().Entries())
        if (!F.Extension.empty() && Seen.find(" " + F.Extension + " ") == std::string::npos) {
            Seen += F.Extension + " ";
            Text += " " + F.Extension;
        }
    Text += "\n";
    for (const TOption& O : Options()) {
        if (O.Shown == TShown::Hidden) continue;
        // Indexed by the value of TOffer, so the words must stay in the order of its enumerators:
        // Nothing is "text", then Words, File and Folder.
        static constexpr const char* Kinds[] = {"text", "words", "file", "folder"};
        // Examples of the lines made: "words --numbering,-n linear xy", "file --manifest json",
        // "flag --landscape". The offer is read only for options that take a value; the others are
        // flags whatever it says. The shell's script parses these lines, so their shape cannot
        // change alone.
        Text += std::string(O.TakesValue() ? Kinds[int(O.Offer)] : "flag") + " --" + O.Long +
                (O.Short ? std::string(",-") + O.Short : "") + (O.Offered.empty() ? "" : " " + O.Offered) + "\n";
    }
    return Text;
}

// Standard output is checked as everywhere: a full disk or a closed pipe is a failure.
[[noreturn]] void PrintAndExit(const std::string& Text) {
    // Cleared so that a value found after a failure comes from this output and not from an earlier
    // call.
    errno = 0;
    // fwrite may only fill the buffer, and a full disk then shows at the flush, so success needs
    // both. The flush has to happen here, while the exit status can still be chosen.
    if (std::fwrite(Text.data(), 1, Text.size(), stdout) == Text.size() && std::fflush(stdout) == 0) std::exit(0);
    // A failure that left errno at 0 is reported as a plain input/output error, rather than with
    // the text for "no error".
    std::cerr << Format(SProgramSays, {Format(SStandardOutputError, {SystemReason(errno ? errno : EIO)})}) << "\n";
    // Status 1, not 2: the command was well formed, it is the output that failed.
    std::exit(1);
}

// One line says what is wrong; the whole usage would hide it.
[[noreturn]] void UsageError(const std::string& Why) {
    // Written to the error stream, so that standard output holds nothing but what was asked for,
    // such as the JSON description.
    std::cerr << Format(SProgramSays, {Why}) << "\n" << SSeeHelp << "\n";
    // Never returning is part of the contract: callers use an optional straight after the check
    // that ends here, without a branch of their own.
    std::exit(2);
}

std::optional<int> ParseNumber(const std::string& S, TTileSetting Range) {
    // Nine digits at most, so the largest text, 999999999, fits an int and stoi cannot throw.
    // Digits alone are let through: signs, spaces and an empty text are refused here, which is why
    // ParseOverlap removes the minus itself. Leading zeros pass, "007" being 7.
    if (S.empty() || S.size() > 9 || S.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int V = std::stoi(S);
    if (V < Range.Min || V > Range.Max) return std::nullopt;
    return V;
}

// "12", "-12", "5%" or "-5%": pixels, or percent of the tile's side.
std::optional<TOverlap> ParseOverlap(const std::string& S) {
    const bool Negative = !S.empty() && S[0] == '-';
    const bool Percent = !S.empty() && S.back() == '%';
    // The two flags count as 0 or 1: for "-5%", substr(1, 1) gives "5". A lone "-" or "%" leaves
    // an empty text, which ParseNumber refuses. One character cannot be both signs, so the length
    // never goes below zero.
    const std::string Digits = S.substr(Negative, S.size() - Negative - Percent);
    const TTileSetting Range = Percent ? OverlapPercentRange : OverlapPixelsRange;
    // A first check on the size without its sign, up to whichever bound lies further from zero.
    // For a range of -100 to 50, say, both "80" and "-80" pass here, and the check on the signed
    // amount below refuses 80 and keeps -80.
    const std::optional<int> V = ParseNumber(Digits, TTileSetting{0, std::max(-Range.Min, Range.Max), 0});
    if (!V) return std::nullopt;
    const int Amount = Negative ? -*V : *V;
    if (Amount < Range.Min || Amount > Range.Max) return std::nullopt;
    return TOverlap{Amount, Percent};
}

// One gutter for both sides, or "XxY" (the "x" after a digit or "%").
std::pair<TOverlap, TOverlap> Overlaps(const std::string& Option, const std::string& S) {
    // The search starts at the second character, so a text that begins with "x" is not split there
    // and fails as a whole for want of a number.
    const size_t X = S.find_first_of("xX", 1);
    // Without an "x", substr(0, npos) is the whole text and B copies A, giving both directions the
    // same overlap.
    std::optional<TOverlap> A = ParseOverlap(S.substr(0, X)), B = A;
    // Each half carries its own unit: "10x5%" is 10 pixels across and 5 percent down. "10x" leaves
    // an empty second half, and "1x2x3" leaves "2x3"; both are refused.
    if (X != std::string::npos) B = ParseOverlap(S.substr(X + 1));
    if (!A || !B)
        UsageError(Format(Translate("%s expects an overlap in pixels or in percent of the tile (%s %), negative "
                                    "for a gap, one for both directions or two (for example 10, -8, 5% or 10x5%), "
                                    "not “%s”"),
                          {Option, Words(OverlapPercentRange), S}));
    return {*A, *B};
}

int Number(const std::string& Option, const std::string& S, TTileSetting Range) {
    const std::optional<int> V = ParseNumber(S, Range);
    // Option is the name the user typed, "-j" or "--jobs", so the message points at the word on
    // the command line.
    if (!V) UsageError(Format(Translate("%s expects a number %s (not “%s”)"), {Option, Words(Range), S}));
    return *V;
}

// "AxB" with each side within Range.
std::pair<int, int> Pair(const std::string& Option, const std::string& S, TTileSetting Range, const char* Example) {
    const size_t X = S.find_first_of("xX");
    std::optional<int> A, B;
    // Without an "x" both sides stay empty and the error below follows. The split is at the first
    // "x" only, so "3x2x1" fails on its second half, "2x1".
    if (X != std::string::npos) A = ParseNumber(S.substr(0, X), Range), B = ParseNumber(S.substr(X + 1), Range);
    if (!A || !B) UsageError(Format(Translate("%s expects two numbers %s (for example %s)"), {Option, Words(Range), Example}));
    return {*A, *B};
}

// "512", "512M" or "2G": mebibytes, or gibibytes with G.
uint64_t MemorySize(const std::string& Option, const std::string& S) {
    const bool Giga = !S.empty() && (S.back() == 'G' || S.back() == 'g');
    const bool Mega = !S.empty() && (S.back() == 'M' || S.back() == 'm');
    // Drops the one unit letter, if there is one. Anything else left in the text, such as the B in
    // "2GB", is then refused by ParseNumber.
    const std::string Digits = S.substr(0, S.size() - (Giga || Mega));
    // The lower bound is 0 here because the number is not yet in mebibytes: the 2 of "2G" is below
    // the least of 64, yet stands for 2048. The real check comes after the conversion.
    const std::optional<int> V = ParseNumber(Digits, TTileSetting{0, MemoryMebibytes.Max, 0});
    // At most 1048576 shifted by 10, which is 2^30 and far from overflowing 64 bits. "1024G" gives
    // exactly the greatest size allowed, and "1025G" is refused below.
    const uint64_t Mebibytes = V ? uint64_t(*V) << (Giga ? 10 : 0) : 0;
    if (!V || Mebibytes < uint64_t(MemoryMebibytes.Min) || Mebibytes > uint64_t(MemoryMebibytes.Max))
        UsageError(Format(Translate("%s expects a size from %s MB to %s TB, in MB or followed by G (for example 512 "
                                    "or 2G), not “%s”"),
                          {Option, std::to_string(MemoryMebibytes.Min), std::to_string(MemoryMebibytes.Max >> 20), S}));
    // From mebibytes to bytes: "2G" became 2048, and leaves as 2147483648.
    return Mebibytes << 20;
}

double Length(const std::string& Option, const std::string& S, bool ZeroAllowed) {
    const std::optional<double> Mm = ParseLength(S);
    // The poster's width and height pass false, as a poster cannot be 0 wide or high; the margin
    // and the glue strip pass true, 0 meaning to do without them.
    if (!Mm || (!ZeroAllowed && *Mm <= 0))
        UsageError(Format(Translate("%s expects a length in mm, cm or in (for example 10mm, 1.5cm or 2in), not “%s”"),
                          {Option, S}));
    return *Mm;
}

// Stores one option in A, or ends the program on a bad value. Each case overwrites what an earlier
// use stored, so a repeated option keeps its last value. What depends on several options is left
// to the checks at the end of ParseArgs, since the options may come in any order.
void Apply(TArgs& A, const TOption& O, const std::string& Name, const std::string& Value) {
    TExportOptions& E = A.Options;
    TPosterOptions& P = A.PosterOptions;
    switch (O.Id) {
    case TOptionId::Help:
        // Answered as soon as it is met: "--help --nonsense" prints the help, while "--nonsense
        // --help" is an error. No picture is needed, as that check comes after all the words are
        // read. This case and the next two need no break, since PrintAndExit does not return.
        PrintAndExit(Usage() + "\n" + Help());
    case TOptionId::Version:
        PrintAndExit(std::string("quadrillette-cli ") + QUADRILLETTE_VERSION + "\n" +
                     Format(Translate("MIT licence: %s"), {QUADRILLETTE_LICENCE_URL}) + "\n");
    case TOptionId::Completion:
        PrintAndExit(CompletionAnswer());
    case TOptionId::Grid: {
        // Pair has held each side to its range, but 1x1 is within it, so the grid as a whole still
        // has to be checked.
        std::tie(E.Columns, E.Rows) = Pair(Name, Value, GridCountRange, "3x2");
        try {
            CheckGrid(E.Columns, E.Rows, true);
        } catch (const ERefusal& Refusal) {
            // The message names 1x1 outright, so a grid that CheckGrid refused for another reason
            // would be reported as 1x1 too.
            UsageError(Format(Translate("%s 1x1: %s At least two tiles are needed."), {Name, Refusal.Message()}));
        }
        break;
    }
    case TOptionId::TileSize:
        std::tie(E.TileWidth, E.TileHeight) = Pair(Name, Value, TileSideRange, "256x256");
        break;
    case TOptionId::Poster: {
        const std::optional<TPaper> Paper = ParsePaper(Value);
        if (!Paper)
            UsageError(Format(Translate("unknown paper: %s (%s, or WxHmm or WxHin, for example 200x300mm)"),
                              {Value, Papers(", ")}));
        // This flag decides what the later checks expect: CheckPoster then refuses the tile
        // options, ParseArgs no longer asks for a grid, and CheckNoClash compares poster names.
        A.Poster = true;
        P.Paper = *Paper;
        break;
    }
    case TOptionId::Landscape:
        P.Orientation = TSheetOrientation::Landscape;
        break;
    case TOptionId::Portrait:
        P.Orientation = TSheetOrientation::Portrait;
        break;
    case TOptionId::PosterWidth:
        // The four size options share Sizing, and each fills the field that goes with it.
        // CheckPoster refuses two different ones, so the final Sizing always matches a field that
        // was set.
        P.Sizing = TPosterSizing::Width;
        P.Length = Length(Name, Value, false);
        break;
    case TOptionId::PosterHeight:
        P.Sizing = TPosterSizing::Height;
        P.Length = Length(Name, Value, false);
        break;
    case TOptionId::Pages:
        P.Sizing = TPosterSizing::Pages;
        std::tie(P.Columns, P.Rows) = Pair(Name, Value, PosterPages, "3x2");
        break;
    case TOptionId::Dpi:
        P.Sizing = TPosterSizing::Resolution;
        P.Dpi = Number(Name, Value, PosterDpi);
        break;
    case TOptionId::Margin:
        P.Margin = Length(Name, Value, true);
        break;
    case TOptionId::Glue:
        P.Glue = Length(Name, Value, true);
        break;
    case TOptionId::NoMarks:
        P.Marks = false;
        break;
    case TOptionId::NoMap:
        P.Map = false;
        break;
    case TOptionId::Overlap:
        std::tie(E.OverlapX, E.OverlapY) = Overlaps(Name, Value);
        break;
    case TOptionId::SkipUniform:
        E.SkipUniform = true;
        break;
    case TOptionId::Lossless:
        A.Lossless = true;
        break;
    case TOptionId::Format:
        // Find gives null for an unknown name, which is refused at once. ParseArgs later compares
        // this pointer with those of "jpg" and "png" to judge --lossless and --compression.
        E.Writer = GetTileWriters().Find(Value);
        if (!E.Writer) UsageError(Format(Translate("unknown format: %s (%s)"), {Value, WriterNames(", ", Translate(" or "), false)}));
        break;
    case TOptionId::Quality:
        E.WriterOptions.JpegQuality = E.WriterOptions.WebpQuality = Number(Name, Value, Quality);
        break;
    case TOptionId::Compression:
        E.WriterOptions.DeflateLevel = Number(Name, Value, Compression);
        break;
    case TOptionId::Prefix:
        // Kept apart from the text, so that an empty prefix given on purpose is not mistaken for
        // none given. Whether the text can be used is checked later, in ParseArgs.
        E.CustomPrefix = true;
        E.PrefixText = Value;
        break;
    case TOptionId::Numbering:
        if (Value == "linear") E.Numbering = TNumbering::Linear;
        else if (Value == "xy") E.Numbering = TNumbering::ColumnRow;
        else UsageError(Format(Translate("unknown numbering: %s (linear or xy)"), {Value}));
        break;
    case TOptionId::Digits:
        // The word is tested first, as Number would refuse it for not being made of digits.
        E.Digits = Value == "auto" ? TExportOptions::AutoDigits : Number(Name, Value, Digits);
        break;
    case TOptionId::OutputDir:
        // An empty OutputDir means "not given" to PictureOptions: without this check,
        // "--output-dir=" would quietly write into the picture's own folder.
        if (Value.empty()) UsageError(Format(Translate("%s expects a folder"), {Name}));
        A.OutputDir = Value;
        break;
    case TOptionId::Jobs:
        A.Jobs = Number(Name, Value, Jobs);
        break;
    case TOptionId::Memory:
        A.Memory = MemorySize(Name, Value);
        break;
    case TOptionId::NoAutoOrient:
        A.Orientation = TLoadOrientation::Keep;
        break;
    case TOptionId::KeepMetadata:
        A.KeepMetadata = true;
        break;
    case TOptionId::Manifest:
        // An empty name stands for "no manifest" in the later checks, so "--manifest=" would
        // otherwise be dropped without a word.
        if (Value.empty()) UsageError(Format(Translate("%s expects a file name"), {Name}));
        // "-" is standard output, as for most programs that write a file.
        A.Manifest = Value == "-" ? StandardOutputName : Value;
        break;
    case TOptionId::Json:
        A.Json = true;
        break;
    case TOptionId::DryRun:
        A.DryRun = true;
        break;
    case TOptionId::Quiet:
        A.Quiet = true;
        break;
    }
}

// Takes the name without its dashes and matches it whole: abbreviations are unknown options.
// Hidden options are found as well, which lets the completion script call its own. The result
// points into the static table, or is null.
const TOption* FindLong(const std::string& Name) {
    for (const TOption& O : Options())
        if (Name == O.Long) return &O;
    return nullptr;
}

const TOption* FindShort(char Name) {
    for (const TOption& O : Options())
        if (O.Short && Name == O.Short) return &O;
    return nullptr;
}

std::string FolderOf(const std::string& Path) {
    const size_t Sep = Path.find_last_of('/');
    // The slash is kept, so the result is never empty: "a/b.jpg" gives "a/", "/b.jpg" gives "/"
    // and "b.jpg" gives "./". PictureOptions relies on it when it looks at the last character.
    return Sep == std::string::npos ? "./" : Path.substr(0, Sep + 1);
}

// A poster is printed, not cut: the tile options are refused as the misuse they are, and the
// poster's own options without --poster, each said by the name it was given under.
void CheckPoster(const TArgs& A, const std::vector<std::pair<TOptionId, std::string>>& Given) {
    static constexpr TOptionId PosterOnly[] = {TOptionId::Landscape, TOptionId::Portrait, TOptionId::PosterWidth,
                                               TOptionId::PosterHeight, TOptionId::Pages, TOptionId::Dpi,
                                               TOptionId::Margin, TOptionId::Glue, TOptionId::NoMarks, TOptionId::NoMap};
    // Options in neither list, such as --prefix, --output-dir or --memory, go with both modes, and
    // so does a new option until it is added to one of them.
    static constexpr TOptionId TilesOnly[] = {TOptionId::Overlap, TOptionId::SkipUniform, TOptionId::Lossless,
                                              TOptionId::Format, TOptionId::Quality, TOptionId::Compression,
                                              TOptionId::Numbering, TOptionId::Digits, TOptionId::Jobs,
                                              TOptionId::KeepMetadata};
    // Each of these is in PosterOnly too, so without --poster it is refused before the test for
    // two sizes is reached.
    static constexpr TOptionId Sizes[] = {TOptionId::PosterWidth, TOptionId::PosterHeight, TOptionId::Pages, TOptionId::Dpi};
    auto In = [](TOptionId Id, const auto& List) { return std::find(std::begin(List), std::end(List), Id) != std::end(List); };
    std::string Size, Turn;
    // Runs once every word is read, so --poster may come after the options that need it. The
    // options are taken in the order given, and the first one that does not fit is the one
    // reported.
    for (const auto& [Id, Name] : Given) {
        if (!A.Poster && In(Id, PosterOnly)) UsageError(Format(Translate("%s only goes with --poster PAPER"), {Name}));
        if (!A.Poster) continue;
        if (Id == TOptionId::Grid || Id == TOptionId::TileSize)
            UsageError(Format(Translate("--poster and %s exclude each other: choose one of them"), {Name}));
        if (In(Id, TilesOnly))
            UsageError(Format(Translate("--poster prints sheets, not tiles: %s makes no sense with it"), {Name}));
        if (In(Id, Sizes)) {
            // Comparing names lets the same option be repeated: "--dpi 100 --dpi 200" keeps 200,
            // while "--dpi 100 --pages 3x2" is refused. This works because none of these options
            // has a short name that would make one option look like two.
            if (!Size.empty() && Size != Name)
                UsageError(Format(Translate("%s and %s both set the poster's size: choose one of them"), {Size, Name}));
            Size = Name;
        }
        if (Id == TOptionId::Landscape || Id == TOptionId::Portrait) {
            if (!Turn.empty() && Turn != Name) UsageError(Format(Translate("%s and %s exclude each other: choose one of them"), {Turn, Name}));
            Turn = Name;
        }
    }
}

// Two pictures that would write the same tile name, in the same folder under the same prefix,
// would leave only the last one's tiles: the batch is refused before anything is written.
void CheckNoClash(const TArgs& A) {
    // From the full path of a picture's first tile, or of its poster, to the picture that claimed
    // it. The pointers lead into A.Pictures, which does not change meanwhile.
    std::map<std::string, const std::string*> Owners;
    for (const std::string& Picture : A.Pictures) {
        const TExportOptions O = PictureOptions(A, Picture);
        std::error_code Error;
        // Resolves links and ".." in the part of the path that exists and accepts that the rest
        // may not exist yet, so "tiles" and "./tiles" count as one folder. With the error code it
        // reports a failure instead of throwing, and the folder is then compared as it was
        // written.
        std::filesystem::path Folder = std::filesystem::weakly_canonical(O.OutputFolder, Error);
        if (Error) Folder = O.OutputFolder;
        // One name per picture is enough, as the whole batch shares its numbering, digits and
        // format: if the first names differ, it is the prefix that differs. The poster's path has
        // its folder cut off, because the resolved folder is put in front in its place.
        const std::string FirstTile = A.Poster ? PosterPath(O).substr(O.OutputFolder.size()) : TileName(O, 0, 0, 0);
        // emplace leaves an existing entry alone, so on a clash Owner still leads to the first
        // picture with that path and the message can name both. With "-o tiles -p map", any second
        // picture clashes; so does the same picture given twice.
        const auto [Owner, New] = Owners.emplace((Folder / FirstTile).string(), &Picture);
        if (!New && A.Poster)
            UsageError(Format(Translate("%s and %s would write the same poster %s: change --prefix or --output-dir. "
                                        "Nothing was written."),
                              {*Owner->second, Picture, O.OutputFolder + FirstTile}));
        if (!New)
            UsageError(Format(Translate("%s and %s would write the same tiles (%s...): change --prefix or "
                                        "--output-dir. Nothing was written."),
                              {*Owner->second, Picture, O.OutputFolder + FirstTile}));
    }
}

// The manifest is replaced as the tiles are: named like a picture of the batch, it would erase it.
void CheckManifestSparesPictures(const TArgs& A) {
    struct stat Manifest;
    // A manifest that does not exist yet cannot be one of the pictures, so a failing stat ends the
    // check.
    if (A.Manifest.empty() || ::stat(A.Manifest.c_str(), &Manifest) != 0) return;
    for (const std::string& Picture : A.Pictures) {
        struct stat S;
        // Device and inode identify the file itself, so another spelling of the path, a symbolic
        // link or a hard link is recognised too. A picture that cannot be examined is passed over,
        // this check being only about the manifest.
        if (::stat(Picture.c_str(), &S) == 0 && S.st_dev == Manifest.st_dev && S.st_ino == Manifest.st_ino)
            UsageError(Format(Translate("--manifest %s: it is the picture %s. Nothing was written."), {A.Manifest, Picture}));
    }
}

}  // namespace

// The options shared by the batch, completed with what depends on one picture. CheckNoClash goes
// through it as well, so the names it compares are built from the same folder and prefix settings.
TExportOptions PictureOptions(const TArgs& A, const std::string& Picture) {
    TExportOptions O = A.Options;
    O.PictureFileName = Picture;
    O.OutputFolder = A.OutputDir.empty() ? FolderOf(Picture) : A.OutputDir;
    // The folder always ends in a slash, so a file name can simply be appended: "tiles" becomes
    // "tiles/". back() needs a text that is not empty, which both sources above give.
    if (O.OutputFolder.back() != '/') O.OutputFolder += '/';
    // Only a folder named with --output-dir may be created; the picture's own folder has to exist
    // for the picture to be there.
    O.CreateFolder = !A.OutputDir.empty();
    return O;
}

// Returns only when every check has passed; a misuse ends the program from within. The words are
// read first, each option being applied as it comes, then the combinations are judged, and last
// come the checks that look up the pictures' folders and files.
TArgs ParseArgs(int Argc, char** Argv) {
    TArgs A;
    // Whether an option was given cannot be told from its stored value: "--quality" with the
    // default number stores what was there already, and must still be refused beside --lossless.
    bool HaveGrid = false, HaveTileSize = false, HaveQuality = false, HaveCompression = false;
    // The options given, by the name they were given under, for the poster's checks.
    std::vector<std::pair<TOptionId, std::string>> Given;
    auto Take = [&](const TOption& O, const std::string& Name, const std::string& Value) {
        // Applied before it is recorded, so what reaches Given has a value that was accepted.
        Apply(A, O, Name, Value);
        Given.emplace_back(O.Id, Name);
        HaveGrid |= O.Id == TOptionId::Grid;
        HaveTileSize |= O.Id == TOptionId::TileSize;
        HaveQuality |= O.Id == TOptionId::Quality;
        HaveCompression |= O.Id == TOptionId::Compression;
    };
    bool OptionsEnded = false;
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        // A lone "-" and an empty word are too short to be options and count as pictures, as does
        // every word once "--" has been met.
        if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
            A.Pictures.push_back(Arg);
        } else if (Arg == "--") {
            OptionsEnded = true;
        } else if (Arg[1] == '-') {
            const size_t Equals = Arg.find('=');
            // Cut at the first "=" only: "--prefix=a=b" gives the value "a=b". Without one, Equals
            // is npos and the name is the whole word. The dashes stay in Name for the messages and
            // are removed for the search.
            const std::string Name = Arg.substr(0, Equals);
            const TOption* O = FindLong(Name.substr(2));
            if (!O) UsageError(Format(Translate("unknown option: %s"), {Name}));
            if (!O->TakesValue() && Equals != std::string::npos) UsageError(Format(Translate("%s takes no value"), {Name}));
            // Guards the Argv[++I] below, which would otherwise step past the last argument.
            if (O->TakesValue() && Equals == std::string::npos && I + 1 >= Argc) UsageError(Format(Translate("missing value after %s"), {Name}));
            Take(*O, Name, !O->TakesValue() ? "" : Equals != std::string::npos ? Arg.substr(Equals + 1) : Argv[++I]);
        } else {
            // Short options may be bundled; one that takes a value takes the rest of the word, or
            // the next word.
            for (size_t K = 1; K < Arg.size(); ++K) {
                // "-qf png" sets q, then finds f at the end of the word and takes the next one;
                // "-fpng" takes "png" from the same word.
                const TOption* O = FindShort(Arg[K]);
                const std::string Name = std::string("-") + Arg[K];
                if (!O) UsageError(Format(Translate("unknown option: %s"), {Name}));
                if (!O->TakesValue()) {
                    Take(*O, Name, "");
                    continue;
                }
                if (K + 1 == Arg.size() && I + 1 >= Argc) UsageError(Format(Translate("missing value after %s"), {Name}));
                Take(*O, Name, K + 1 < Arg.size() ? Arg.substr(K + 1) : Argv[++I]);
                // The value used up the rest of the word, so its letters must not be read as
                // options.
                break;
            }
        }
    }
    if (A.Pictures.empty()) UsageError(Translate("missing picture"));
    // Comes before the check on the grid, so that --poster with --grid gets the message about
    // those two.
    CheckPoster(A, Given);
    // Equal flags mean both options or neither, and exactly one is wanted; the message then
    // depends on which case it is.
    if (!A.Poster && HaveGrid == HaveTileSize)
        UsageError(HaveGrid ? Translate("--grid and --tile-size exclude each other: choose one of them")
                            : Translate("missing --grid or --tile-size"));
    // Tiles of a size known now that would share a whole side are refused as the misuse they are;
    // with --grid the tile size, and so the same refusal, waits for the picture.
    for (auto [Tile, O] : {std::pair{A.Options.TileWidth, A.Options.OverlapX}, std::pair{A.Options.TileHeight, A.Options.OverlapY}})
        if (HaveTileSize && !O.Percent && O.Amount >= Tile)
            UsageError(Format(Translate("--overlap: %s pixels shared by tiles of %s: the overlap must stay smaller than the "
                                        "tile."),
                              {std::to_string(O.Amount), std::to_string(Tile)}));
    // These checks refuse by throwing; here a bad prefix becomes a usage error that names the
    // option.
    try {
        CheckPrefix(A.Options);
        CheckPrefixFolder(A.Options);
    } catch (const ERefusal& Refusal) {
        UsageError(Format(Translate("--prefix: %s"), {Refusal.Message()}));
    }
    if (A.Lossless && A.Options.Writer != GetTileWriters().Find("jpg"))
        UsageError(Translate("--lossless only cuts into JPEG tiles: add -f jpg"));
    // Tests that the option was given rather than its level, so asking for the default level
    // without PNG tiles is refused like any other.
    if (HaveCompression && A.Options.Writer != GetTileWriters().Find("png"))
        UsageError(Translate("--compression only sets PNG tiles: add -f png"));
    if (A.Lossless && HaveQuality)
        UsageError(Translate("--lossless keeps the picture's quality: --quality makes no sense with it"));
    if (A.Lossless && A.KeepMetadata)
        UsageError(Translate("--lossless copies none of the picture's markers into the tiles: --keep-metadata makes "
                             "no sense with it"));
    // Together with the next check, this leaves the JSON description one way out per run: standard
    // output for a dry run, the manifest after a cut.
    if (A.Json && !A.DryRun) UsageError(Translate("--json only goes with --dry-run (after a cut: --manifest FILE)"));
    if (!A.Manifest.empty() && A.DryRun)
        UsageError(Translate("--dry-run writes nothing, not even --manifest: add --json to read the description"));
    // Left until the options are known to agree, because it builds each picture's file names from
    // them.
    CheckNoClash(A);
    CheckManifestSparesPictures(A);
    return A;
}

}  // namespace q

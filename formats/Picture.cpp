// The format registry (searched from the last registration) and the picture holder that loads
// files through it, keeping its previous graphic when a load fails.
#include "formats/Picture.h"

#include <algorithm>
#include <cctype>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace q {

// Maps file extensions to graphic classes and loads pictures through that map. TPicture takes the
// extension from the name, asks the shared registry for a class, and lets a new instance of it
// read the file. SetGraphic is where a graphic becomes the held one: it connects the events, then
// notifies.
void RegisterDefaultFormats(TFileFormatsList& List);

namespace {

// The filter's first line, which lists every pattern of the lines after it.
constexpr TText SAllFormats{N_("All (%s)")};

std::string Lower(std::string S) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold for non-ASCII bytes.
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    return S;
}
}  // namespace

void TFileFormatsList::Add(const std::string& Ext, const std::string& Desc, int DescID, TGraphicClass Class) {
    FEntries.push_back(TFileFormat{Lower(Ext), Desc, Class, DescID});
}

void TFileFormatsList::Add(const std::string& Ext, TText Desc, int DescID, TGraphicClass Class) {
    FEntries.push_back(TFileFormat{Lower(Ext), Desc.String(), Class, DescID, Desc.Id});
}

void TFileFormatsList::Remove(TGraphicClass Class) {
    std::erase_if(FEntries, [&](const TFileFormat& F) { return F.GraphicClass->InheritsFrom(Class); });
}

TGraphicClass TFileFormatsList::FindExt(const std::string& Ext) const {
    const std::string L = Lower(Ext);
    for (auto It = FEntries.rbegin(); It != FEntries.rend(); ++It)
        if (It->Extension == L) return It->GraphicClass;
    return nullptr;
}

void TFileFormatsList::BuildFilterStrings(TGraphicClass Class, std::string& Descriptions, std::string& Filters) const {
    Descriptions.clear();
    Filters.clear();
    int Count = 0;
    for (auto It = FEntries.rbegin(); It != FEntries.rend(); ++It) {
        if (!It->GraphicClass->InheritsFrom(Class) || It->Extension.empty()) continue;
        // Counts accepted entries only, so a skipped one leaves no stray separator.
        if (Count++ > 0) {
            Descriptions += '|';
            Filters += ';';
        }
        Descriptions += (It->DescriptionId ? Translate(It->DescriptionId) : It->Description) + " (*." + It->Extension +
                        ")|*." + It->Extension;
        Filters += "*." + It->Extension;
    }
    // With one entry the pair stands alone. With png registered after bmp, Filters is
    // "*.png;*.bmp" and this line puts "All (*.png;*.bmp)|*.png;*.bmp|" before the two pairs.
    if (Count > 1) Descriptions = Format(SAllFormats, {Filters}) + "|" + Filters + "|" + Descriptions;
}

TFileFormatsList& GetFileFormats() {
    // Built once and not deleted, so the registry stays usable while other static objects are
    // destroyed. The registration gets the list as an argument; calling GetFileFormats from inside
    // it would re-enter this initialisation.
    static TFileFormatsList* List = [] {
        auto* L = new TFileFormatsList;
        RegisterDefaultFormats(*L);
        return L;
    }();
    return *List;
}

std::string GraphicFilter(TGraphicClass Class) {
    std::string Descriptions, Filters;
    GetFileFormats().BuildFilterStrings(Class, Descriptions, Filters);
    return Descriptions;
}

std::string ExtractGraphicExtension(const std::string& FileName) {
    const size_t Sep = FileName.find_last_of("/\\:");
    const size_t Dot = FileName.find_last_of('.');
    // A dot before the last separator belongs to a folder: "/a.b/c" has its dot at 2 and its
    // separator at 4, so it gives "". "x.tar.gz" gives "gz".
    if (Dot == std::string::npos || (Sep != std::string::npos && Dot < Sep)) return "";
    return FileName.substr(Dot + 1);
}

TPicture::~TPicture() = default;

void TPicture::Connect(TGraphic& G) {
    // Captures this, so the graphic must not fire its events after the holder is gone.
    G.OnChange = [this](TGraphic*) { Changed(); };
    G.OnProgress = [this](TGraphic* Sender, TProgressStage Stage, uint8_t Percent, bool Redraw, const TRect& R,
                          const std::string& Msg) {
        if (OnProgress) OnProgress(Sender, Stage, Percent, Redraw, R, Msg);
    };
}

void TPicture::Changed() {
    if (OnChange) OnChange(FGraphic.get());
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> Value) {
    FGraphic = std::move(Value);
    if (FGraphic) Connect(*FGraphic);
    Changed();
}

void TPicture::LoadFromFile(const std::string& FileName, const TDecodeLimits& Limits) {
    // A name that is no file to read (missing, a folder, a FIFO) is said so, with the reason,
    // before its extension is judged.
    const TFileStream Readable(FileName, fmOpenRead);
    const std::string Ext = ExtractGraphicExtension(FileName);
    TGraphicClass Class = GetFileFormats().FindExt(Ext);
    if (!Class) throw EInvalidGraphic(Format(SUnknownExtension, {Ext}));
    std::unique_ptr<TGraphic> New = Class->Create();
    // Progress alone is connected during the load. OnChange waits for SetGraphic, since Changed
    // would otherwise report the old graphic while the new one is being read.
    New->OnProgress = [this](TGraphic* Sender, TProgressStage Stage, uint8_t Percent, bool Redraw, const TRect& R,
                             const std::string& Msg) {
        if (OnProgress) OnProgress(Sender, Stage, Percent, Redraw, R, Msg);
    };
    New->SetLimits(Limits);
    New->LoadFromFile(FileName);
    // Reached only when nothing above threw; until then FGraphic is untouched.
    SetGraphic(std::move(New));
}

void TPicture::Assign(const TGraphic& Source) {
    // The copy is complete before SetGraphic frees the old graphic, so Source may be the graphic
    // held here.
    std::unique_ptr<TGraphic> New = Source.ClassType()->Create();
    New->Assign(Source);
    SetGraphic(std::move(New));
}

TBitmap& TPicture::Bitmap() {
    // Replacing discards the old picture and fires OnChange, so this is more than a plain getter.
    if (!FGraphic || !dynamic_cast<TBitmap*>(FGraphic.get())) SetGraphic(std::make_unique<TBitmap>());
    return static_cast<TBitmap&>(*FGraphic);
}

}  // namespace q

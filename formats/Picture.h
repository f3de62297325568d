// The picture holder and the registry that maps file extensions to graphic classes; the registry
// also builds the open dialog's filter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/Text.h"

namespace q {

struct TFileFormat {
    std::string Extension;  // lower case, without the dot
    std::string Description;  // in the language spoken when it was registered
    TGraphicClass GraphicClass;
    int DescResID = 0;
    // The catalog's text for the description, said in the language of the moment by the dialog's
    // filter; null for a description given as it is to be shown.
    const char* DescriptionId = nullptr;
};

class TFileFormatsList {
public:
    void Add(const std::string& Ext, const std::string& Desc, int DescID, TGraphicClass Class);
    void Add(const std::string& Ext, TText Desc, int DescID, TGraphicClass Class);
    // Removes every entry whose class is Class or derives from it.
    void Remove(TGraphicClass Class);
    // Searches from the last registered entry; nullptr when none.
    TGraphicClass FindExt(const std::string& Ext) const;
    void BuildFilterStrings(TGraphicClass Class, std::string& Descriptions, std::string& Filters) const;
    const std::vector<TFileFormat>& Entries() const { return FEntries; }

private:
    std::vector<TFileFormat> FEntries;
};

// The program's registry, filled on first use in the start-up order of the formats.
TFileFormatsList& GetFileFormats();

// The dialog filter for all registered formats: description|pattern pairs joined by "|".
std::string GraphicFilter(TGraphicClass Class);

// Extension as the holder sees it: after the last "." that follows the last "/" (or "\" or ":").
std::string ExtractGraphicExtension(const std::string& FileName);

class TPicture {
public:
    TPicture() = default;
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TGraphic* Graphic() const { return FGraphic.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> Value);
    // Loads through the class registered for the extension, within Limits; on failure the
    // previous graphic stays.
    void LoadFromFile(const std::string& FileName, const TDecodeLimits& Limits = TDecodeLimits());
    // Replaces the graphic by a new one of Source's class assigned from it.
    void Assign(const TGraphic& Source);
    // The graphic as a bitmap; any other graphic is first replaced by an empty bitmap.
    TBitmap& Bitmap();
    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void Connect(TGraphic& G);
    void Changed();
    std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace q

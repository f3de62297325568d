// The format registry and the picture holder: extension rules, the dialog filter, failed loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "formats/Picture.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

using namespace q;

namespace {

// Stand-in graphic classes for a registry holding the program's full table.
class TFakeGraphic : public TBitmap {
    // Nothing is overridden, so only its class tells the fake from TBitmap. It descends from
    // TBitmap and not the reverse, which is why removing the fakes later leaves a TBitmap entry
    // alone.
    Q_GRAPHIC_CLASS(TFakeGraphic)
};
Q_GRAPHIC_CLASS_IMPL(TFakeGraphic, TBitmap)

class TFakeOther : public TFakeGraphic {
    // One level further down, so that the tests can tell a match on a base class from a match on
    // the exact class.
    Q_GRAPHIC_CLASS(TFakeOther)
};
Q_GRAPHIC_CLASS_IMPL(TFakeOther, TFakeGraphic)

TFileFormatsList ProgramTable() {
    // The order of these calls is part of what is tested: the dialog filter lists them backwards.
    // PNG and GIF are given in capitals because the filter must show them in lower case.
    TFileFormatsList L;
    L.Add("wmf", "MétaFichiers", 0, TFakeGraphic::StaticClass());
    L.Add("emf", "MétaFichiers évolués", 0, TFakeGraphic::StaticClass());
    L.Add("ico", "Icônes", 0, TFakeGraphic::StaticClass());
    L.Add("bmp", "Bitmaps", 0, TBitmap::StaticClass());
    L.Add("PNG", "Portable Network Graphics", 0, TFakeOther::StaticClass());
    L.Add("GIF", "GIF Image", 0, TFakeOther::StaticClass());
    L.Add("jpeg", "Fichier image JPEG", 0, TFakeOther::StaticClass());
    L.Add("jpg", "Fichier image JPEG", 0, TFakeOther::StaticClass());
    return L;
}

}  // namespace

TEST(RegistryTest, FilterListsEveryFormatFromTheLastRegisteredWithTheWholeFirst) {
    std::string Descriptions, Filters;
    // All eight classes descend from TGraphic, so asking for that base keeps the full table.
    ProgramTable().BuildFilterStrings(TGraphic::StaticClass(), Descriptions, Filters);
    EXPECT_EQ(Filters, "*.jpg;*.jpeg;*.gif;*.png;*.bmp;*.ico;*.emf;*.wmf");
    EXPECT_EQ(Descriptions,
              "Tout (*.jpg;*.jpeg;*.gif;*.png;*.bmp;*.ico;*.emf;*.wmf)|*.jpg;*.jpeg;*.gif;*.png;*.bmp;*.ico;*.emf;*.wmf|"
              "Fichier image JPEG (*.jpg)|*.jpg|Fichier image JPEG (*.jpeg)|*.jpeg|GIF Image (*.gif)|*.gif|"
              "Portable Network Graphics (*.png)|*.png|Bitmaps (*.bmp)|*.bmp|Icônes (*.ico)|*.ico|"
              "MétaFichiers évolués (*.emf)|*.emf|MétaFichiers (*.wmf)|*.wmf");
    // One kept entry gets no "Tout" line.
    ProgramTable().BuildFilterStrings(TFakeOther::StaticClass(), Descriptions, Filters);
    // Only entries whose class is TFakeOther or derives from it stay: jpg, jpeg, gif and png. The
    // second call reuses both strings, so the earlier filter must be replaced and not added to.
    EXPECT_EQ(Filters, "*.jpg;*.jpeg;*.gif;*.png");
    TFileFormatsList One;
    One.Add("bmp", "Bitmaps", 0, TBitmap::StaticClass());
    One.BuildFilterStrings(TGraphic::StaticClass(), Descriptions, Filters);
    EXPECT_EQ(Descriptions, "Bitmaps (*.bmp)|*.bmp");
}

TEST(RegistryTest, LookupIgnoresCaseAndLaterRegistrationsWin) {
    TFileFormatsList L = ProgramTable();
    EXPECT_EQ(L.FindExt("PNG"), TFakeOther::StaticClass());
    EXPECT_EQ(L.FindExt("Jpeg"), TFakeOther::StaticClass());
    EXPECT_EQ(L.FindExt("gz"), nullptr);
    // The new entry hides the first bmp entry without replacing it: once the fakes are removed
    // below, the lookup finds TBitmap again.
    L.Add("bmp", "Autre", 0, TFakeOther::StaticClass());
    EXPECT_EQ(L.FindExt("bmp"), TFakeOther::StaticClass());
    L.Remove(TFakeGraphic::StaticClass());  // takes the derived class's entries too
    // Nine entries less eight: wmf, emf and ico go with TFakeGraphic, and png, gif, jpeg, jpg and
    // the second bmp with TFakeOther.
    EXPECT_EQ(L.Entries().size(), 1u);
    EXPECT_EQ(L.FindExt("bmp"), TBitmap::StaticClass());
}

TEST(RegistryTest, ExtensionIsTakenAfterTheLastDotOfTheName) {
    struct Case {
        const char* Name;
        const char* Ext;
    };
    // The extension comes back without its dot and in the case it was typed in. A dot in a
    // folder's name does not count, so "/x/old.pics/photo" has none.
    for (Case C : {Case{"PHOTO.JPG", "JPG"}, Case{"/a/photo.Jpeg", "Jpeg"}, Case{"archive.tar.gz", "gz"},
                   Case{"/x/old.pics/photo", ""}, Case{"photo", ""}, Case{"c:photo.bmp", "bmp"}})
        EXPECT_EQ(ExtractGraphicExtension(C.Name), C.Ext) << C.Name;
}

TEST(PictureTest, FailedLoadsKeepThePreviousPictureAndSayWhy) {
    const auto Dir = std::filesystem::temp_directory_path() / "quadrillette-picture-test";
    std::filesystem::create_directories(Dir);
    const std::string Good = (Dir / "good.bmp").string();
    {
        TBitmap B(3, 2, pf24bit);
        B.SaveToFile(Good);
    }
    // The unnamed stream is destroyed at the end of the statement, which writes and closes the
    // file before anything loads it.
    std::ofstream((Dir / "bad.bmp").string()) << "not a bitmap";
    std::ofstream((Dir / "archive.tar.GZ").string()) << "not a picture";
    std::ofstream((Dir / "photo").string()) << "no extension";
    TPicture P;
    P.LoadFromFile(Good);
    ASSERT_EQ(P.Width(), 3);
    // The address is kept, not the size, so that a failed load that swapped in an equal picture
    // would still be noticed.
    TGraphic* Before = P.Graphic();
    struct Case {
        std::string File;
        std::string Message;
    };
    // Each file fails at a different step: bad contents under a known extension, an unknown
    // extension, none at all (hence the bare dot in the message), and a known extension with no
    // file behind it.
    for (const Case& C : {Case{(Dir / "bad.bmp").string(), "Image bitmap incorrecte"},
                          Case{(Dir / "archive.tar.GZ").string(), "Extension de fichier graphique inconnue (.GZ)"},
                          Case{(Dir / "photo").string(), "Extension de fichier graphique inconnue (.)"},
                          Case{(Dir / "missing.bmp").string(),
                               "Impossible d'ouvrir le fichier " + (Dir / "missing.bmp").string() +
                                   " : aucun fichier ou dossier de ce nom"}}) {
        try {
            P.LoadFromFile(C.File);
            // Reached only if the load did not throw. It records the failure and goes on to the
            // next case.
            ADD_FAILURE() << C.File;
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), C.Message);
        }
        EXPECT_EQ(P.Graphic(), Before);
    }
    std::filesystem::remove_all(Dir);
}

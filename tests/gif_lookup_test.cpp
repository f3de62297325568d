// The nearest-colour lookup against a plain walk over the palette: the first entry at the
// smallest sum of channel differences, each bucket of similar colours answering as its first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "gif/GIFQuantizer.h"

using namespace q;

namespace {

int FirstNearest(const TLogPalette& P, int R, int G, int B) {
    int Best = 0, BestDistance = 1 << 30;
    for (size_t I = 0; I < P.size(); ++I) {
        const int D = std::abs(P[I].peRed - R) + std::abs(P[I].peGreen - G) + std::abs(P[I].peBlue - B);
        if (D < BestDistance) BestDistance = D, Best = int(I);
    }
    return Best;
}

int Bucket(int R, int G, int B) { return ((B & 0xF8) << 7) | ((G & 0xF8) << 2) | (R >> 3); }

}  // namespace

TEST(GifLookupTest, MatchesThePlainWalkWithTiesToTheFirstEntry) {
    std::mt19937 Random(2026);
    // Few distinct levels make many ties and many entries of one red.
    for (int Levels : {4, 17, 256}) {
        for (int Size : {1, 2, 16, 200, 256}) {
            auto Palette = std::make_shared<TLogPalette>();
            for (int I = 0; I < Size; ++I) {
                auto Level = [&] { return uint8_t(Random() % unsigned(Levels) * 255 / unsigned(std::max(1, Levels - 1))); };
                Palette->push_back(TPaletteEntry{Level(), Level(), Level(), 0});
            }
            TFastColorLookup Lookup(Palette);
            std::map<int, int> Answered;  // what each bucket answers once asked
            for (size_t I = 0; I < Palette->size(); ++I)
                Answered.emplace(Bucket((*Palette)[I].peRed, (*Palette)[I].peGreen, (*Palette)[I].peBlue), int(I));
            for (int N = 0; N < 4000; ++N) {
                const int R = int(Random() % 256), G = int(Random() % 256), B = int(Random() % 256);
                const int Expected = Answered.emplace(Bucket(R, G, B), FirstNearest(*Palette, R, G, B)).first->second;
                uint8_t OR, OG, OB;
                ASSERT_EQ(Lookup.Match(uint8_t(R), uint8_t(G), uint8_t(B), OR, OG, OB), Expected)
                    << Levels << " levels, " << Size << " entries, colour " << R << "," << G << "," << B;
                ASSERT_EQ(OR, (*Palette)[size_t(Expected)].peRed);
            }
        }
    }
}

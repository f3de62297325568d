// Damaged copies of valid files for the readers' tests: every prefix, every byte flipped, or a
// few bytes overwritten at random and some copies cut short, each handed to the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace damage {

using Bytes = std::vector<uint8_t>;

struct TPlan {
    bool EveryPrefix = false;
    std::vector<uint8_t> FlipMasks;  // each XORed in turn into every byte from FlipFrom on
    size_t FlipFrom = 0;
    int RandomCopies = 0;  // taken from the seeds in turn, with 1 to MaxHits bytes overwritten
    int MaxHits = 6;
    int CutOneIn = 0;  // about one random copy in CutOneIn is also cut short; 0 cuts none
    // Bytes the random hits leave alone, such as the size fields that would ask for a large raster.
    size_t SpareFrom = 0, SpareTo = 0;
    uint32_t Seed = 1;
};

struct TOutcome {
    int Loaded = 0;
    std::map<std::string, int> Refusals;  // each message and how many copies ended with it

    int Refused() const {
        int N = 0;
        for (const auto& [Message, Count] : Refusals) N += Count;
        return N;
    }
};

// Hands every damaged copy of the seeds to Load, which reads it (and may draw or write it back)
// and raises a TRefusal for a file it refuses. Any other exception escapes and fails the test.
template <class TRefusal = q::Exception>
TOutcome LoadDamagedCopies(const std::vector<Bytes>& Seeds, const TPlan& Plan,
                           const std::function<void(const Bytes&)>& Load) {
    TOutcome Out;
    const auto Try = [&](const Bytes& File) {
        try {
            Load(File);
            ++Out.Loaded;
        } catch (const TRefusal& E) {
            ++Out.Refusals[E.Message()];
        }
    };
    for (const Bytes& Seed : Seeds) {
        if (Plan.EveryPrefix)
            for (size_t N = 0; N < Seed.size(); ++N) Try(Bytes(Seed.begin(), Seed.begin() + std::ptrdiff_t(N)));
        for (size_t I = Plan.FlipFrom; I < Seed.size(); ++I)
            for (const uint8_t Mask : Plan.FlipMasks) {
                Bytes File = Seed;
                File[I] ^= Mask;
                Try(File);
            }
    }
    std::mt19937 Random(Plan.Seed);
    for (int Round = 0; Round < Plan.RandomCopies; ++Round) {
        Bytes File = Seeds[size_t(Round) % Seeds.size()];
        for (uint32_t Hits = 1 + Random() % uint32_t(Plan.MaxHits); Hits > 0; --Hits) {
            const size_t At = Random() % File.size();
            if (At < Plan.SpareFrom || At >= Plan.SpareTo) File[At] = uint8_t(Random());
        }
        if (Plan.CutOneIn > 0 && Random() % uint32_t(Plan.CutOneIn) == 0) File.resize(Random() % File.size());
        Try(File);
    }
    return Out;
}

}  // namespace damage

// Error diffusion: each pixel takes the errors gathered from pixels already chosen, picks the
// nearest palette colour, and passes its own error on to the pixels not yet chosen.
#include "gif/GIFDither.h"

#include <algorithm>

namespace q {

namespace {

// Maps rows of colours to palette indices, spreading the rounding error over neighbouring pixels.
// CreateDitherEngine picks an engine, which then takes the picture row by row: either DitherRow
// for a whole row, or DitherPixel for each column followed by EndRow. Position and Step carry the
// walk between calls and the direction flips after each row, so rows must come in order through
// the same engine. The diffusing engines store errors multiplied by their weights and divide when
// a pixel uses them; Clamp255 keeps the corrected colour within a byte.
inline int Clamp255(int V) { return V < 0 ? 0 : V > 255 ? 255 : V; }

// One Floyd-Steinberg pixel at column X walking in direction D, with Cells[c] pointing at
// column 0 of channel c's error row; TChannels is anything whose [c] has the channel's shares.
template <class TLookup, class TChannels>
inline uint8_t FloydSteinbergStep(TLookup& Lookup, int X, int D, const uint8_t Value[3], int* const Cells[3],
                                  TChannels& Channels, uint8_t Out[3]) {
    int V[3];
    // Cells holds what the previous row left for column X and Carry what the last pixel passed on,
    // both in sixteenths. The 8 rounds: a sum of 24 adds 2, while -24 adds -1, as the division
    // truncates towards zero.
    for (int C = 0; C < 3; ++C) V[C] = Clamp255(Value[C] + (Cells[C][X] + Channels[C].Carry + 8) / 16);
    uint8_t Index = Lookup.Match(uint8_t(V[0]), uint8_t(V[1]), uint8_t(V[2]), Out[0], Out[1], Out[2]);
    for (int C = 0; C < 3; ++C) {
        auto& Ch = Channels[C];
        // Measured from the clamped value, so what the clamp cut off is not passed on.
        const int E = V[C] - Out[C];
        // The error row is reused for the next row. Column X - D has already been read, so its
        // cell can take its final sum: 1 part from two pixels back, 5 from the last pixel and 3
        // from this one. Errors 2, 4, 1 in walking order store 2 + 20 + 3 = 25. At the first pixel
        // of a row this write falls on a guard cell.
        Cells[C][X - D] = Ch.PendingBehind + 3 * E;
        Ch.PendingBehind = Ch.PreviousError + 5 * E;
        Ch.PreviousError = E;
        Ch.Carry = 7 * E;
    }
    return Index;
}

// Lets the per-pixel entry use the virtual match.
struct TVirtualLookup {
    TColorLookup& L;
    // Same shape as the lookups WithConcreteLookup hands over, so one step template serves both
    // DitherPixel and DitherRow.
    uint8_t Match(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
        return L.MatchColor(Red, Green, Blue, R, G, B);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Plain nearest colour

uint8_t TDitherEngine::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
    uint8_t Index = FMatcher.MatchColor(Red, Green, Blue, R, G, B);
    AdvanceColumn();
    return Index;
}

void TDitherEngine::EndRow() { ReverseDirection(); }

void TDitherEngine::DitherRow(const uint8_t* Source, uint8_t* Indices) {
    // The plain engine keeps no state between pixels: one inlined lookup per pixel.
    WithConcreteLookup(FMatcher, [&](auto& Lookup) {
        uint8_t R, G, B;
        for (; Position >= 0 && Position < FRowWidth; Position += Step) {
            const uint8_t* P = Source + 3 * Position;
            // Triplets are stored blue first, so P[2] is red. The chosen colour is ignored, as no
            // error is kept.
            Indices[Position] = Lookup.Match(P[2], P[1], P[0], R, G, B);
        }
    });
    EndRow();
}

// ---------------------------------------------------------------------------------------------
// Floyd-Steinberg

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int RowWidth, TColorLookup& Matcher)
    : TDitherEngine(RowWidth, Matcher) {
    // One guard cell on each side, because the step writes one column behind the walk: column -1
    // going right, column RowWidth going left.
    for (TChannel& C : FChannels) C.NextRowErrors.assign(size_t(RowWidth) + 2, 0);
}

uint8_t TFloydSteinbergDitherer::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                                             uint8_t& B) {
    int* const Cells[3] = {FChannels[0].NextRowErrors.data() + 1, FChannels[1].NextRowErrors.data() + 1,
                           FChannels[2].NextRowErrors.data() + 1};
    const uint8_t Value[3] = {Red, Green, Blue};
    uint8_t Out[3];
    TVirtualLookup Lookup{FMatcher};
    uint8_t Index = FloydSteinbergStep(Lookup, Position, Step, Value, Cells, FChannels, Out);
    R = Out[0];
    G = Out[1];
    B = Out[2];
    AdvanceColumn();
    return Index;
}

void TFloydSteinbergDitherer::DitherRow(const uint8_t* Source, uint8_t* Indices) {
    int* const Cells[3] = {FChannels[0].NextRowErrors.data() + 1, FChannels[1].NextRowErrors.data() + 1,
                           FChannels[2].NextRowErrors.data() + 1};
    // The shares travel in locals through the row: stores to the error rows cannot touch them.
    struct TShares {
        int Carry, PendingBehind, PreviousError;
    };
    TShares Shares[3];
    // Taken from the members rather than zeroed, so a row begun with DitherPixel can be finished
    // here.
    for (int C = 0; C < 3; ++C)
        Shares[C] = {FChannels[C].Carry, FChannels[C].PendingBehind, FChannels[C].PreviousError};
    WithConcreteLookup(FMatcher, [&](auto& Lookup) {
        const int D = Step;
        uint8_t Out[3];
        int X = Position;
        for (; X >= 0 && X < FRowWidth; X += D) {
            const uint8_t* P = Source + 3 * X;
            const uint8_t Value[3] = {P[2], P[1], P[0]};
            Indices[X] = FloydSteinbergStep(Lookup, X, D, Value, Cells, Shares, Out);
        }
        // EndRow derives the last column from Position and stores PendingBehind, so both must be
        // back in the members before it runs.
        Position = X;
    });
    for (int C = 0; C < 3; ++C) {
        FChannels[C].Carry = Shares[C].Carry;
        FChannels[C].PendingBehind = Shares[C].PendingBehind;
        FChannels[C].PreviousError = Shares[C].PreviousError;
    }
    EndRow();
}

void TFloydSteinbergDitherer::EndRow() {
    // Position stands one step past the last pixel, whose column had no follower to store its
    // cell. With RowWidth 4 walking right, Position 4 gives column 3, kept in cell 4. After this
    // write each column's cell has been replaced, so the row needs no clearing. If no pixel was
    // walked, Last is out of range and nothing is stored.
    const int Last = Position - Step;
    for (TChannel& C : FChannels) {
        if (Last >= 0 && Last < FRowWidth) C.NextRowErrors[size_t(Last + 1)] = C.PendingBehind;
        // Shares meant for pixels beyond the edge are dropped here; otherwise they would reach the
        // first pixel of the next row.
        C.Carry = C.PendingBehind = C.PreviousError = 0;
    }
    ReverseDirection();
}

// ---------------------------------------------------------------------------------------------
// Kernels over several rows

TKernelDitherer::TKernelDitherer(int RowWidth, TColorLookup& Matcher, int Rows, int Guard, int Divisor,
                                 std::vector<TKernelTap> Taps)
    : TDitherEngine(RowWidth, Matcher), FKernelDivisor(Divisor), FGuard(Guard), FTaps(std::move(Taps)), FRows(Rows) {
    // Indexed by channel, row, then column plus guard. Guard must cover the largest tap offset and
    // Rows must exceed the largest tap row, since DitherPixel indexes without checks.
    for (auto& Channel : FErrors) Channel.assign(size_t(Rows), std::vector<int>(size_t(RowWidth + 2 * Guard), 0));
}

uint8_t TKernelDitherer::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
    const int X = Position + FGuard;
    const uint8_t Value[3] = {Red, Green, Blue};
    int V[3];
    // Half the divisor is added for rounding: with divisor 42, gathered shares of 84 add (84 + 21)
    // / 42 = 2.
    for (int C = 0; C < 3; ++C)
        V[C] = Clamp255(Value[C] + (FErrors[C][0][size_t(X)] + FKernelDivisor / 2) / FKernelDivisor);
    uint8_t Out[3];
    uint8_t Index = FMatcher.MatchColor(uint8_t(V[0]), uint8_t(V[1]), uint8_t(V[2]), Out[0], Out[1], Out[2]);
    for (int C = 0; C < 3; ++C) {
        const int E = V[C] - Out[C];
        if (E == 0) continue;
        // Offsets follow the walk. Tap {1, -2, 2} with error 10 adds 20 one row down, two columns
        // to the left when walking right and two to the right when walking left. Row 0 taps need
        // positive offsets, or the share would land on a pixel already chosen.
        for (const TKernelTap& T : FTaps) FErrors[C][size_t(T.Row)][size_t(X + T.Offset * Step)] += E * T.Weight;
    }
    R = Out[0];
    G = Out[1];
    B = Out[2];
    AdvanceColumn();
    return Index;
}

void TKernelDitherer::DitherRow(const uint8_t* Source, uint8_t* Indices) {
    uint8_t R, G, B;
    while (Position >= 0 && Position < FRowWidth) {
        const int X = Position;
        const uint8_t* P = Source + 3 * X;
        // The qualified name bypasses virtual dispatch, so a class that overrides DitherPixel must
        // override DitherRow as well.
        Indices[X] = TKernelDitherer::DitherPixel(P[2], P[1], P[0], R, G, B);
    }
    EndRow();
}

void TKernelDitherer::EndRow() {
    for (auto& Channel : FErrors) {
        // The finished row is zeroed and moved to the end, where it gathers errors for the
        // furthest row below; the old row 1 becomes the current one.
        std::fill(Channel[0].begin(), Channel[0].end(), 0);
        std::rotate(Channel.begin(), Channel.begin() + 1, Channel.end());
    }
    ReverseDirection();
}

// The weights add up to the divisor, 42, so the whole error is handed on. Changing a tap means
// changing the divisor with it.
TStuckiDitherer::TStuckiDitherer(int RowWidth, TColorLookup& Matcher)
    : T5by3Ditherer(RowWidth, Matcher, 42,
                    {{0, 1, 8}, {0, 2, 4},
                     {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
                     {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}}) {}

TSierraDitherer::TSierraDitherer(int RowWidth, TColorLookup& Matcher)
    : T5by3Ditherer(RowWidth, Matcher, 32,
                    {{0, 1, 5}, {0, 2, 3},
                     {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},
                     {2, -1, 2}, {2, 0, 3}, {2, 1, 2}}) {}

TJaJuNiDitherer::TJaJuNiDitherer(int RowWidth, TColorLookup& Matcher)
    : T5by3Ditherer(RowWidth, Matcher, 48,
                    {{0, 1, 7}, {0, 2, 5},
                     {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
                     {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}}) {}

// Taps reach three rows down and three columns sideways, hence 4 rows and a guard of 3. The
// adjacent pixel gets no share: the only one in the current row falls two columns ahead.
TSteveArcheDitherer::TSteveArcheDitherer(int RowWidth, TColorLookup& Matcher)
    : TKernelDitherer(RowWidth, Matcher, 4, 3, 200,
                      {{0, 2, 32},
                       {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16},
                       {2, -2, 12}, {2, 0, 26}, {2, 2, 12},
                       {3, -3, 5}, {3, -1, 12}, {3, 1, 12}, {3, 3, 5}}) {}

// Two rows are enough, as no tap goes below row 1.
TBurkesDitherer::TBurkesDitherer(int RowWidth, TColorLookup& Matcher)
    : TKernelDitherer(RowWidth, Matcher, 2, 2, 32,
                      {{0, 1, 8}, {0, 2, 4},
                       {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}) {}

// The engine keeps a reference to Matcher, which must outlive it.
std::unique_ptr<TDitherEngine> CreateDitherEngine(uint8_t Mode, int RowWidth, TColorLookup& Matcher) {
    switch (Mode) {
        case dkNone: return std::make_unique<TDitherEngine>(RowWidth, Matcher);
        case dkFloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(RowWidth, Matcher);
        case dkStucki: return std::make_unique<TStuckiDitherer>(RowWidth, Matcher);
        case dkSierra: return std::make_unique<TSierraDitherer>(RowWidth, Matcher);
        case dkJarvisJudiceNinke: return std::make_unique<TJaJuNiDitherer>(RowWidth, Matcher);
        case dkStevensonArce: return std::make_unique<TSteveArcheDitherer>(RowWidth, Matcher);
        case dkBurkes: return std::make_unique<TBurkesDitherer>(RowWidth, Matcher);
        // An unknown mode does not fall back to the plain engine, so callers have to test the
        // result.
        default: return nullptr;
    }
}

}  // namespace q

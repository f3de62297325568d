// Pixel engines that choose a palette index per pixel: the plain nearest colour and the
// error-diffusion kernels, all walking rows alternately left-to-right and right-to-left.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/GIFQuantizer.h"

namespace q {

class TDitherEngine {
public:
    TDitherEngine(int RowWidth, TColorLookup& Matcher) : FRowWidth(RowWidth), FMatcher(Matcher) {}
    virtual ~TDitherEngine() = default;
    // The index for the pixel at Position; the chosen colour comes back in R, G, B.
    virtual uint8_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B);
    virtual void EndRow();
    // Walks one row of blue-green-red triplets from Position in the engine's direction, writing
    // each index at its column, then ends the row.
    virtual void DitherRow(const uint8_t* Source, uint8_t* Indices);
    void AdvanceColumn() { Position += Step; }

    int Step = 1;
    int Position = 0;

protected:
    void ReverseDirection() {
        Step = -Step;
        Position = Step > 0 ? 0 : FRowWidth - 1;
    }
    int FRowWidth;
    TColorLookup& FMatcher;
};

// Floyd-Steinberg in streaming form: one row of gathered errors per channel, shares kept as
// weight x error and divided by 16 only when applied.
class TFloydSteinbergDitherer : public TDitherEngine {
public:
    TFloydSteinbergDitherer(int RowWidth, TColorLookup& Matcher);
    uint8_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override;
    void EndRow() override;
    void DitherRow(const uint8_t* Source, uint8_t* Indices) override;

    struct TChannel {
        int Carry = 0;
        int PendingBehind = 0;
        int PreviousError = 0;
        // Cell c + 1 holds column c of the next row.
        std::vector<int> NextRowErrors;
    };

private:
    TChannel FChannels[3];
};

// An error kernel over a few rows: (row below, offset along the walk, weight) taps.
struct TKernelTap {
    int Row;
    int Offset;
    int Weight;
};

class TKernelDitherer : public TDitherEngine {
public:
    TKernelDitherer(int RowWidth, TColorLookup& Matcher, int Rows, int Guard, int Divisor,
                    std::vector<TKernelTap> Taps);
    uint8_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override;
    void EndRow() override;
    void DitherRow(const uint8_t* Source, uint8_t* Indices) override;

protected:
    int FKernelDivisor;

private:
    int FGuard;
    std::vector<TKernelTap> FTaps;
    // FErrors[row][channel], row 0 the current one; column x sits at cell x + guard.
    std::vector<std::vector<int>> FErrors[3];
    int FRows;
};

class T5by3Ditherer : public TKernelDitherer {
public:
    T5by3Ditherer(int RowWidth, TColorLookup& Matcher, int Divisor, std::vector<TKernelTap> Taps)
        : TKernelDitherer(RowWidth, Matcher, 3, 2, Divisor, std::move(Taps)) {}
};

class TStuckiDitherer : public T5by3Ditherer {
public:
    TStuckiDitherer(int RowWidth, TColorLookup& Matcher);
};
class TSierraDitherer : public T5by3Ditherer {
public:
    TSierraDitherer(int RowWidth, TColorLookup& Matcher);
};
class TJaJuNiDitherer : public T5by3Ditherer {
public:
    TJaJuNiDitherer(int RowWidth, TColorLookup& Matcher);
};
class TSteveArcheDitherer : public TKernelDitherer {
public:
    TSteveArcheDitherer(int RowWidth, TColorLookup& Matcher);
};
class TBurkesDitherer : public TKernelDitherer {
public:
    TBurkesDitherer(int RowWidth, TColorLookup& Matcher);
};

// The engine of a diffusion mode, or nullptr for a mode above 6.
std::unique_ptr<TDitherEngine> CreateDitherEngine(uint8_t Mode, int RowWidth, TColorLookup& Matcher);

}  // namespace q

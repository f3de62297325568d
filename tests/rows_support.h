// What the row reader tests share: a picture loaded whole as the program loads it, the same
// picture read by a row reader in bands of a chosen height, and the outcome of either as text,
// so that a damaged file is seen to end the same way on both roads.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/RowReader.h"
#include "platform/Stream.h"
#include "tiles/WorkingImage.h"

namespace rows {

using Bytes = std::vector<uint8_t>;
using TOpen = std::function<std::unique_ptr<q::TRowReader>(q::TStream&, const q::TDecodeLimits&, std::string&)>;

// A folder of the test's own, removed with it.
struct TTempFolder {
    std::filesystem::path Path;
    explicit TTempFolder(const std::string& Name)
        : Path(std::filesystem::temp_directory_path() / ("quadrillette-" + Name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(Path);
    }
    ~TTempFolder() { std::filesystem::remove_all(Path); }
    std::string Write(const std::string& Name, const Bytes& Content) const {
        const std::string File = (Path / Name).string();
        q::TFileStream Out(File, q::fmCreate);
        Out.WriteBuffer(Content.data(), Content.size());
        Out.Close();
        return File;
    }
};

// The working image's rows, top first, 3 x Width bytes each.
struct TRows {
    int Width = 0;
    int Height = 0;
    Bytes Pixels;
    bool operator==(const TRows&) const = default;
};

inline TRows WholeRows(const std::string& File) {
    std::unique_ptr<q::TBitmap> B = q::LoadWorkingImage(File);
    TRows R{B->Width(), B->Height(), {}};
    for (int Y = 0; Y < B->Height(); ++Y) R.Pixels.insert(R.Pixels.end(), B->ScanLine(Y), B->ScanLine(Y) + 3 * B->Width());
    return R;
}

// Reads every row, Band rows a call (0: all at once; -1: the reader's band height).
inline TRows ReadAll(q::TRowReader& Reader, int Band) {
    TRows R{Reader.Width(), Reader.Height(), {}};
    const size_t RowBytes = size_t(R.Width) * 3;
    R.Pixels.assign(RowBytes * size_t(R.Height), 0xA5);
    const int Step = Band == 0 ? R.Height : Band < 0 ? Reader.BandHeight() : Band;
    while (Reader.NextRow() < R.Height) {
        const int Count = std::min(Step, R.Height - Reader.NextRow());
        Reader.ReadRows(Count, [&](int Y) { return R.Pixels.data() + size_t(Y) * RowBytes; });
    }
    return R;
}

// How a file ends on one road: its rows, or the message it was refused with.
struct TOutcome {
    bool Read = false;
    TRows Rows;
    std::string Refusal;
    bool operator==(const TOutcome&) const = default;
};

inline std::string Describe(const TOutcome& O) {
    return O.Read ? "rows " + std::to_string(O.Rows.Width) + " x " + std::to_string(O.Rows.Height) : "refused: " + O.Refusal;
}

// What a reader gives a picture past Limits.Pixels, which the whole load refuses.
inline constexpr const char* PastThePixelLimit = "past the pixel limit";

inline TOutcome WholeOutcome(const std::string& File, const q::TDecodeLimits& Limits = q::TDecodeLimits()) {
    try {
        std::unique_ptr<q::TBitmap> B = q::LoadWorkingImage(File, q::TLoadOrientation::Apply, Limits);
        TRows R{B->Width(), B->Height(), {}};
        for (int Y = 0; Y < B->Height(); ++Y)
            R.Pixels.insert(R.Pixels.end(), B->ScanLine(Y), B->ScanLine(Y) + 3 * B->Width());
        return {true, std::move(R), {}};
    } catch (const q::Exception& E) {
        return {false, {}, E.Message()};
    }
}

// Null, with WhyNot, when the reader declines the file; a picture past Limits.Pixels is not read
// but refused with PastThePixelLimit.
inline std::unique_ptr<TOutcome> StreamedOutcome(const TOpen& Open, const Bytes& File, int Band, std::string& WhyNot,
                                                 const q::TDecodeLimits& Limits = q::TDecodeLimits()) {
    q::TMemoryStream Stream(File);
    try {
        std::unique_ptr<q::TRowReader> Reader = Open(Stream, Limits, WhyNot);
        if (!Reader) return nullptr;
        if (uint64_t(Reader->Width()) * uint64_t(Reader->Height()) > Limits.Pixels)
            return std::make_unique<TOutcome>(TOutcome{false, {}, PastThePixelLimit});
        return std::make_unique<TOutcome>(TOutcome{true, ReadAll(*Reader, Band), {}});
    } catch (const q::Exception& E) {
        return std::make_unique<TOutcome>(TOutcome{false, {}, E.Message()});
    }
}

// Every prefix of Seed and every byte of it with each mask XORed in, as copies.
inline std::vector<Bytes> DamagedCopies(const Bytes& Seed, const std::vector<uint8_t>& Masks) {
    std::vector<Bytes> Copies;
    for (size_t N = 0; N < Seed.size(); ++N) Copies.emplace_back(Seed.begin(), Seed.begin() + std::ptrdiff_t(N));
    for (size_t I = 0; I < Seed.size(); ++I)
        for (uint8_t Mask : Masks) {
            Copies.push_back(Seed);
            Copies.back()[I] ^= Mask;
        }
    return Copies;
}

}  // namespace rows

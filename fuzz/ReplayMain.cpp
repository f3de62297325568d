// Runs a fuzz target over files and folders without the fuzzing engine, so that the corpora
// and the regression inputs replay in the ordinary sanitizer build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace fs = std::filesystem;

namespace {

void RunFile(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
}

// Replays the file, or every file under the folder; answers how many. A renamed or emptied
// corpus would otherwise replay nothing and still pass.
size_t Replay(const fs::path& Path) {
    std::error_code Error;
    if (fs::is_regular_file(Path, Error)) {
        RunFile(Path);
        return 1;
    }
    size_t Count = 0;
    if (fs::is_directory(Path, Error))
        for (const auto& Entry : fs::recursive_directory_iterator(Path))
            if (Entry.is_regular_file()) RunFile(Entry.path()), ++Count;
    return Count;
}

}  // namespace

int main(int Argc, char** Argv) {
    if (Argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", Argv[0]);
        return 2;
    }
    size_t Total = 0;
    bool Missing = false;
    for (int I = 1; I < Argc; ++I) {
        const size_t Count = Replay(Argv[I]);
        if (Count == 0) {
            std::fprintf(stderr, "%s: no input to replay\n", Argv[I]);
            Missing = true;
        }
        Total += Count;
    }
    std::printf("%zu inputs replayed\n", Total);
    return Missing ? 1 : 0;
}

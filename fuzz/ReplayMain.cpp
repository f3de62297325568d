// Runs a fuzz target over files and folders without the fuzzing engine, so that the corpora
// and the regression inputs replay in the ordinary sanitizer build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace fs = std::filesystem;

static void RunFile(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
}

int main(int Argc, char** Argv) {
    size_t Count = 0;
    for (int I = 1; I < Argc; ++I) {
        const fs::path Arg = Argv[I];
        if (fs::is_directory(Arg)) {
            for (const auto& Entry : fs::recursive_directory_iterator(Arg))
                if (Entry.is_regular_file()) RunFile(Entry.path()), ++Count;
        } else if (fs::exists(Arg)) {
            RunFile(Arg);
            ++Count;
        }
    }
    std::printf("%zu inputs replayed\n", Count);
    return 0;
}

// Replays a fuzz target's corpus without libFuzzer: every file of the folders
// (or the files) named on the command line goes to LLVMFuzzerTestOneInput
// once, so the target's own checks run on each. A failing check traps and
// ends the program; a corpus that cannot be read, or an empty one, fails it.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("couldn't read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    try {
        for (int i = 1; i < argc; ++i) {
            std::filesystem::path path(argv[i]);
            if (std::filesystem::is_directory(path)) {
                for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                    if (entry.is_regular_file()) inputs.push_back(entry.path());
                }
            } else {
                inputs.push_back(path);
            }
        }
        if (inputs.empty()) {
            std::fprintf(stderr, "no inputs to replay\n");
            return 1;
        }
        for (const auto& input : inputs) {
            auto bytes = contents(input);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}

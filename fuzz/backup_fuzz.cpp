// Tests arbitrary backup packages. The input is a small folder image: the
// bytes up to the first NUL are "manifest.json"; every later NUL-separated
// part is one file, its first byte choosing "Attachments" (even) or
// "HistoryAssets" (odd), then its name up to a line break, then its bytes.
// Each run writes the image into a fresh folder and tests it; only the
// package test's refusals may come out, never a file's or a parser's error.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path base = fs::temp_directory_path();
    std::string pattern = (base / "yelk-backup-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 0;
    const fs::path package = pattern;
    fs::create_directories(package / "Attachments");
    fs::create_directories(package / "HistoryAssets");

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::size_t cut = rest.find('\0');
    put(package / "manifest.json", rest.substr(0, cut));
    while (cut != std::string_view::npos) {
        rest.remove_prefix(cut + 1);
        cut = rest.find('\0');
        std::string_view part = rest.substr(0, cut);
        std::size_t lineBreak = part.find('\n');
        if (part.empty() || lineBreak == std::string_view::npos) continue;
        std::string name(part.substr(1, lineBreak - 1));
        if (!yelk::files::isSingleFileName(name)) continue;
        put(package / ((part[0] & 1) ? "HistoryAssets" : "Attachments") / name, part.substr(lineBreak + 1));
    }

    try {
        yelk::ImportExportService().validateBackup(package);
    } catch (const yelk::YelkError& refusal) {
        if (refusal.kind() != yelk::YelkError::Kind::invalidArchive) abort();
    }
    fs::remove_all(package);
    return 0;
}

// Feeds arbitrary bytes to the page reader of damaged library databases as a
// database file and its write-ahead log: it must never crash, loop or read
// out of bounds, and every record it yields must be a note or attachment
// record that decodes to itself again (a note recovered from a record that
// does not decode: one that encodes and decodes to itself, told apart).
//
// Input: four bytes giving the length of the database file (little-endian,
// cut to what follows), the database file, then the log.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "Platform/Json.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t rest = size - 4;
    const std::size_t databaseSize =
        std::min<std::size_t>(rest, std::size_t(data[0]) | (std::size_t(data[1]) << 8) |
                                        (std::size_t(data[2]) << 16) | (std::size_t(data[3]) << 24));
    const yelk::ByteView database(data + 4, databaseSize);
    const yelk::ByteView log(data + 4 + databaseSize, rest - databaseSize);
    const auto found = yelk::DamagedLibraryReader::read(database, log);
    for (const auto& [note, copyID, recordBytes, recoveredFrom] : found.notes) {
        // A note recovered from a record that does not decode is told apart
        // by its title; every note found is one the store can write.
        if (recoveredFrom && !note.title.ends_with(yelk::MarkdownEngine::recoveredWords)) std::abort();
        if (!(yelk::Note::fromJson(yelk::json::parse(yelk::json::dump(note.toJson()))) == note)) std::abort();
    }
    for (const auto& attachment : found.attachments) {
        if (!(yelk::Attachment::fromJson(attachment.toJson()) == attachment)) std::abort();
    }
    return 0;
}

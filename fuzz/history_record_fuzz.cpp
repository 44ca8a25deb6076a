// Feeds arbitrary bytes to the decoders of history records, which come back
// from the database and from backup packages: a stored version (with its
// note, kept attachments and links) and a kept history file. The first byte
// picks the record. A record that decodes must come back unchanged from its
// own JSON; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Platform/Json.hpp"
#include "YelkCore/Store/NoteHistory.hpp"

namespace {

template <class Record>
void check(const yelk::Data& bytes) {
    Record record;
    try {
        record = Record::fromJson(yelk::json::parse(bytes));
    } catch (const yelk::json::DecodingError&) {
        return;
    }
    auto text = yelk::json::dump(record.toJson());
    if (!(Record::fromJson(yelk::json::parse(text)) == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    yelk::Data bytes(data + 1, data + size);
    if (data[0] % 2 == 0) {
        check<yelk::NoteVersion>(bytes);
    } else {
        check<yelk::NoteHistoryAsset>(bytes);
    }
    return 0;
}

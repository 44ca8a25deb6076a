// Feeds arbitrary bytes to the decoders of the other stored records: the
// attachment, tag preference, wiki link and protection envelope. The first
// byte picks the record. For each, the fast path and the canonical path must
// agree on every value and every error, a record that decodes must come back
// unchanged from its own JSON, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "YelkCore/Store/Models.hpp"

namespace {

template <class Record, class F>
std::string outcome(F&& decode) {
    try {
        return decode().toJson().dump();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

template <class Record>
void check(const yelk::Data& bytes) {
    auto fast = outcome<Record>([&] { return Record::fromPayload(bytes); });
    auto canonical = outcome<Record>([&] { return Record::fromJson(yelk::json::parse(bytes)); });
    if (fast != canonical) std::abort();
    if (fast.rfind("error: ", 0) == 0) return;
    auto again = Record::fromPayload(yelk::encodedRecord(Record::fromPayload(bytes)));
    if (again.toJson().dump() != fast) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    yelk::Data bytes(data + 1, data + size);
    switch (data[0] % 4) {
        case 0: check<yelk::Attachment>(bytes); break;
        case 1: check<yelk::TagPreference>(bytes); break;
        case 2: check<yelk::NoteLink>(bytes); break;
        case 3: check<yelk::EncryptionEnvelope>(bytes); break;
    }
    return 0;
}

// Feeds arbitrary bytes to the "Workflow.json" decoder and its validation.
// A document that decodes must come back unchanged from its own JSON, and
// the validation must judge both copies alike; only decoding and validation
// errors may come out, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Platform/Json.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace {

bool isValid(const yelk::LibraryWorkflow::Document& document) {
    try {
        document.validate();
        return true;
    } catch (const yelk::YelkError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Document = yelk::LibraryWorkflow::Document;
    Document document;
    try {
        document = Document::fromJson(yelk::json::parse(yelk::Data(data, data + size)));
    } catch (const yelk::json::DecodingError&) {
        return 0;
    }
    auto again = Document::fromJson(yelk::json::parse(yelk::json::dump(document.toJson())));
    if (!(again == document)) std::abort();
    if (isValid(again) != isValid(document)) std::abort();
    return 0;
}

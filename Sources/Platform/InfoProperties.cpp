/*
 * Holds a JSON object of built-in properties, some of whose top-level keys may be replaced by
 * those of a JSON file named by the YELK_INFO environment variable. The value and text lookups
 * return nothing for a missing key, and text also returns nothing for a value that is not a
 * string.
 */
#include "Platform/InfoProperties.hpp"

#include <cstdlib>
#include <iostream>

#include "Platform/Files.hpp"

namespace yelk::platform {

namespace {
// An override file is a handful of keys; anything larger is not one.
constexpr std::uint64_t maxOverrideBytes = 1 << 20;
}  // namespace

// A built-in value that is not an object becomes an empty object, so the lookups always search an
// object.
InfoProperties::InfoProperties(json::Json builtIn)
    : values_(builtIn.is_object() ? std::move(builtIn) : json::Json::object()) {}

InfoProperties InfoProperties::withOverrides(json::Json builtIn, const std::filesystem::path& overrideFile) {
    const auto overrides = json::parse(files::readChecked(overrideFile, maxOverrideBytes));
    if (!overrides.is_object()) {
        throw json::DecodingError(overrideFile.string() + " does not hold one JSON object");
    }
    InfoProperties properties(std::move(builtIn));
    for (const auto& [key, value] : overrides.items()) {
        // Each override replaces the built-in value whole; nested objects are not merged.
        properties.values_[key] = value;
    }
    return properties;
}

InfoProperties InfoProperties::ofProcess(json::Json builtIn, std::string_view program) {
    const char* overrideFile = std::getenv("YELK_INFO");
    if (overrideFile == nullptr || *overrideFile == '\0') {
        return InfoProperties(std::move(builtIn));
    }
    try {
        // builtIn is copied here, not moved, so the fallback below still has it.
        return withOverrides(builtIn, overrideFile);
    } catch (const std::exception& error) {
        // Any failure to read or parse the file is reported, and only the built-in values are
        // used.
        std::cerr << program << ": ignoring YELK_INFO: " << error.what() << '\n';
        return InfoProperties(std::move(builtIn));
    }
}

std::optional<json::Json> InfoProperties::value(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<std::string> InfoProperties::text(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace yelk::platform

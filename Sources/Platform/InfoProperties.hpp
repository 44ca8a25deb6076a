#pragma once
// The program's information-property values ("CFBundleShortVersionString",
// "CFBundleVersion", ...): values compiled in by the build, which one run can
// override key by key with a JSON object in the file named by YELK_INFO.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Json.hpp"

namespace yelk::platform {

class InfoProperties {
public:
    /// Values as given, `builtIn` being a JSON object (anything else counts as empty).
    explicit InfoProperties(json::Json builtIn = json::Json::object());

    /// `builtIn` with every key of the JSON object in `overrideFile` put over it.
    /// Throws a file or decoding error when the file cannot be read or is not
    /// one JSON object; `builtIn` alone is then the caller's to use.
    static InfoProperties withOverrides(json::Json builtIn, const std::filesystem::path& overrideFile);
    /// The values of this process: `builtIn`, with those of the file named by
    /// YELK_INFO put over them when it is set. A file that cannot be used is
    /// reported once on standard error, after `program` + ": ", and ignored.
    static InfoProperties ofProcess(json::Json builtIn, std::string_view program);

    /// The value under `key`, when there is one (of any JSON type).
    std::optional<json::Json> value(const std::string& key) const;
    /// The value under `key` when it is text; nothing for a missing or non-text value.
    std::optional<std::string> text(const std::string& key) const;

private:
    json::Json values_;
};

}  // namespace yelk::platform

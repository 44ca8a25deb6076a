#pragma once
// Uniform type identifiers: a small table of file types with their preferred
// extension, MIME type and what they conform to.

#include <optional>
#include <string>
#include <string_view>

namespace yelk::platform {

struct UniformType {
    std::string identifier;                  // "public.jpeg"
    std::optional<std::string> extension;    // preferred, without the dot: "jpeg"
    std::string mimeType;                    // "image/jpeg"
    bool isImage = false;
    bool isPDF = false;
    bool isText = false;                     // conforms to public.text
    // Every type conforms to public.data.

    /// The type of a file-name extension (any case, no dot); "public.data"
    /// with no extension when it is unknown.
    static UniformType forExtension(std::string_view extension);
    /// The type of an identifier; nothing when it is not in the table.
    static std::optional<UniformType> forIdentifier(std::string_view identifier);
    /// The type of a MIME type; nothing when it is not in the table.
    static std::optional<UniformType> forMimeType(std::string_view mimeType);
    /// "public.data", the type of unknown bytes.
    static UniformType data();

    bool conformsTo(std::string_view identifier) const;
};

}  // namespace yelk::platform

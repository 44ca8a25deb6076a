/*
 * File types are looked up by extension, identifier or MIME type in one fixed table, and a
 * UniformType is built from the matching row. Each lookup scans the rows in order and stops at the
 * first match. "public.data" is not a row: it is built by data() and is what forExtension falls
 * back to. conformsTo answers from the identifier and the three flags alone.
 */
#include "Platform/UniformType.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace yelk::platform {

namespace {

// One table row; its three flags become isImage, isPDF and isText of the built type.
struct Entry {
    const char* identifier;
    const char* extension;  // preferred
    const char* otherExtensions;  // space separated
    const char* mimeType;
    bool image, pdf, text;
};

// The array's declared size must equal the number of rows, and row order decides which row wins
// when two could match.
constexpr std::array<Entry, 24> table{{
    {"public.jpeg", "jpeg", "jpg jpe", "image/jpeg", true, false, false},
    {"public.png", "png", "", "image/png", true, false, false},
    {"com.compuserve.gif", "gif", "", "image/gif", true, false, false},
    {"public.heic", "heic", "", "image/heic", true, false, false},
    {"public.heif", "heif", "", "image/heif", true, false, false},
    {"public.tiff", "tiff", "tif", "image/tiff", true, false, false},
    {"com.microsoft.bmp", "bmp", "", "image/bmp", true, false, false},
    {"org.webmproject.webp", "webp", "", "image/webp", true, false, false},
    {"public.svg-image", "svg", "", "image/svg+xml", true, false, false},
    {"com.adobe.pdf", "pdf", "", "application/pdf", false, true, false},
    {"public.plain-text", "txt", "text", "text/plain", false, false, true},
    {"net.daringfireball.markdown", "md", "markdown", "text/markdown", false, false, true},
    {"public.html", "html", "htm", "text/html", false, false, true},
    {"public.comma-separated-values-text", "csv", "", "text/csv", false, false, true},
    {"public.json", "json", "", "application/json", false, false, true},
    {"public.xml", "xml", "", "application/xml", false, false, true},
    {"public.rtf", "rtf", "", "text/rtf", false, false, true},
    {"org.textbundle.package", "textbundle", "", "application/x-textbundle", false, false, false},
    {"public.zip-archive", "zip", "", "application/zip", false, false, false},
    {"public.mpeg-4", "mp4", "", "video/mp4", false, false, false},
    {"com.apple.quicktime-movie", "mov", "", "video/quicktime", false, false, false},
    {"public.mp3", "mp3", "", "audio/mpeg", false, false, false},
    {"com.microsoft.word.doc", "doc", "", "application/msword", false, false, false},
    {"org.openxmlformats.wordprocessingml.document", "docx", "", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false, false, false},
}};

std::string lower(std::string_view s) {
    std::string out(s);
    // Each byte goes through unsigned char first, because std::tolower on a negative char value is
    // undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

UniformType make(const Entry& e) {
    // Only the preferred extension is kept; the other extensions serve matching only.
    return UniformType{e.identifier, std::string(e.extension), e.mimeType, e.image, e.pdf, e.text};
}

// Splits on single spaces. For "jpg jpe" and "jpe": the first word is "jpg", then start = 4 and no
// space is left, so end = 7 and "jpe" matches. An empty list yields one empty word, and
// forExtension never passes an empty word.
bool listContains(std::string_view list, std::string_view word) {
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(' ', start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == word) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

UniformType UniformType::data() { return UniformType{"public.data", std::nullopt, "application/octet-stream"}; }

UniformType UniformType::forExtension(std::string_view extension) {
    auto ext = lower(extension);
    // One leading dot is dropped, so ".JPG" becomes "jpg" and finds public.jpeg through its other
    // extensions.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (ext.empty()) return data();
    for (const auto& e : table) {
        if (ext == e.extension || listContains(e.otherExtensions, ext)) return make(e);
    }
    return data();
}

std::optional<UniformType> UniformType::forIdentifier(std::string_view identifier) {
    // "public.data" has no row, so it is answered here.
    if (identifier == "public.data") return data();
    for (const auto& e : table) {
        if (identifier == e.identifier) return make(e);
    }
    return std::nullopt;
}

std::optional<UniformType> UniformType::forMimeType(std::string_view mimeType) {
    // The whole text is compared, so a MIME type with parameters, such as "text/plain;
    // charset=utf-8", finds nothing.
    auto mime = lower(mimeType);
    for (const auto& e : table) {
        if (mime == e.mimeType) return make(e);
    }
    return std::nullopt;
}

bool UniformType::conformsTo(std::string_view other) const {
    // Every type, data() included, conforms to its own identifier, "public.data" and
    // "public.item".
    if (other == identifier || other == "public.data" || other == "public.item") return true;
    if (other == "public.image") return isImage;
    if (other == "com.adobe.pdf") return isPDF;
    if (other == "public.text") return isText;
    // Any image, PDF or text type counts as content.
    if (other == "public.content") return isImage || isPDF || isText;
    return false;
}

}  // namespace yelk::platform

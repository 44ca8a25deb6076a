// Renders arbitrary text as a note's HTML document. Whatever the text holds,
// every "<" in the body must open or close one of the renderer's own elements,
// so no raw HTML of the note reaches the document live, and no control
// character an HTML document may not hold is written anywhere.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "YelkCore/Services/ImportExportService.hpp"

namespace {

/// Every element the renderer writes, as its opening or closing text.
constexpr std::string_view ownTags[] = {
    "<h1>", "<h2>", "<h3>", "<h4>", "<h5>", "<h6>", "</h1>", "</h2>", "</h3>", "</h4>", "</h5>", "</h6>",
    "<p>", "</p>", "<strong>", "</strong>", "<em>", "</em>", "<del>", "</del>", "<code>", "</code>",
    "<pre>", "</pre>", "<ul>", "</ul>", "<ol>", "<ol start=\"", "</ol>", "<li>", "</li>", "<blockquote>",
    "</blockquote>", "<input type=\"checkbox\" disabled>", "<input type=\"checkbox\" disabled checked>",
    "<hr>", "<br>", "<a href=\"", "</a>", "<img src=\"", "<mark>", "</mark>", "<u>", "</u>",
    "<table>", "</table>", "<thead>", "</thead>", "<tbody>", "</tbody>", "<tr>", "</tr>", "<td>", "</td>",
    "<th>", "</th>", "<td style=\"text-align: ", "<th style=\"text-align: ",
};

bool isOwnTag(std::string_view rest) {
    for (auto tag : ownTags) {
        if (rest.starts_with(tag)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string markdown(reinterpret_cast<const char*>(data), size);
    std::string document = yelk::ImportExportService().html(markdown, markdown, nullptr, std::nullopt);
    auto start = document.find("<body>") + 6;
    auto end = document.rfind("</body>");
    for (char c : document) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') __builtin_trap();
    }
    std::string_view body(document.data() + start, end - start);
    for (auto at = body.find('<'); at != std::string_view::npos; at = body.find('<', at + 1)) {
        if (!isOwnTag(body.substr(at))) __builtin_trap();
    }
    return 0;
}

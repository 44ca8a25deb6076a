// The HTML export: one self-contained document rendered from the parsed
// Markdown, with attachment images embedded as data URLs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/MarkdownDocument.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniformType.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/YelkError.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk {

namespace {

using platform::MarkdownDocument;
using platform::MarkdownNode;
using platform::MarkdownNodeKind;

constexpr std::string_view documentHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width\">\n<title>";

constexpr std::string_view styleSheet =
    "</title><style>\n"
    "body{font:17px/1.7 -apple-system,BlinkMacSystemFont, sans-serif;color:#34332f;max-width:760px;"
    "margin:48px auto;padding:0 32px;background:#fffdf8}\n"
    "h1,h2,h3{line-height:1.25;letter-spacing:-.02em}h1{font-size:36px}a{color:#a65439}"
    "code,pre{font-family:ui-monospace,monospace;background:#f0ece4;border-radius:5px}\n"
    "code{padding:2px 4px}pre{padding:16px;white-space:pre-wrap}"
    "blockquote{border-left:3px solid #c0aa85;padding-left:18px;color:#736b5d}\n"
    "table{border-collapse:collapse;width:100%}td,th{border:1px solid #ded7cb;padding:8px;text-align:left}"
    "img{max-width:100%;border-radius:8px}\n"
    "@media print{body{margin:0;background:white}h1,h2,h3{break-after:avoid}img,table{break-inside:avoid}}\n"
    "</style></head><body>";

constexpr std::string_view documentTail = "</body></html>";

constexpr std::string_view assetScheme = "yelk-asset://";

/// The length in bytes of the control character an HTML document may not
/// hold that starts at `at` in the UTF-8 `text`, or 0 when none does: every
/// C0 control but tab, line feed and carriage return, DEL (U+007F) and the
/// C1 controls (U+0080 to U+009F, two bytes each).
constexpr std::size_t forbiddenControlLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return 1;
    if (c == 0xc2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

/// Passes each byte of `text` to `append`, leaving out the control
/// characters a document may not hold.
template <class Append>
void forEachAllowed(std::string_view text, Append&& append) {
    for (std::size_t i = 0; i < text.size();) {
        if (auto skipped = forbiddenControlLength(text, i)) {
            i += skipped;
            continue;
        }
        append(text[i]);
        ++i;
    }
}

/// `text` without the control characters a document may not hold.
std::string withoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachAllowed(text, [&](char c) { out += c; });
    return out;
}

/// Appends `text` with "&", "<", ">" and the double quote written as
/// entities and forbidden control characters left out; single quotes and
/// everything else stay.
void appendEscaped(std::string& out, std::string_view text) {
    forEachAllowed(text, [&](char c) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    });
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

/// Writes the body of a parsed note. Each node's output is its opening text,
/// then its children's output, then its closing text, written into one
/// buffer as the tree is walked; the walk keeps its own stack, so deeply
/// nested input cannot exhaust the thread's stack.
class HTMLRenderer {
public:
    HTMLRenderer(const MarkdownDocument& document, const NoteRepository* repository,
                 const std::optional<SymmetricKey>& key)
        : document_(document), repository_(repository), key_(key) {}

    /// Appends the HTML of node `index` and everything under it to `out`.
    void defaultVisit(std::int32_t index, std::string& out) {
        struct Open {
            std::int32_t index;
            std::string closing;
        };
        std::vector<Open> path;
        std::int32_t current = index;
        while (true) {
            std::string closing;
            bool descend = open(current, out, closing);
            const auto& node = nodeAt(current);
            if (descend && node.firstChild >= 0) {
                path.push_back({current, std::move(closing)});
                current = node.firstChild;
                continue;
            }
            out += closing;
            // Move on to the next sibling, closing every parent left behind.
            while (true) {
                if (current == index) return;
                auto sibling = nodeAt(current).nextSibling;
                if (sibling >= 0) {
                    current = sibling;
                    break;
                }
                current = path.back().index;
                out += path.back().closing;
                path.pop_back();
            }
        }
    }

private:
    /// What a URL is written into: a link opens it as a page of its own, an
    /// image only shows it as a picture, where no script runs.
    enum class Use { link, image };

    /// Whether a link destination or image source may be written into the
    /// document. The text is first read as a browser reads it: tabs and line
    /// breaks anywhere and leading controls and spaces are dropped, and a
    /// backslash counts as a slash. A scheme (the text before a ":" that comes
    /// before any "/", "?" or "#") must then be one of the safe ones, or the text
    /// an image data URL, and for a link not an SVG one (an SVG document opened
    /// as a page may run script); without a scheme, anything but a network-path
    /// reference ("//host") is a relative reference and safe.
    static bool safeURL(std::string_view text, Use use) {
        std::string url;
        url.reserve(text.size());
        for (char c : text) {
            if (c == '\t' || c == '\n' || c == '\r') continue;
            if (url.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
            url += c == '\\' ? '/' : c;
        }
        auto end = url.find_first_of(":/?#");
        if (end == std::string::npos || url[end] != ':') return !url.starts_with("//");
        const std::string scheme = text::lowercased(std::string_view(url).substr(0, end));
        if (scheme == "https" || scheme == "http" || scheme == "mailto" || scheme == "yelk-asset") return true;
        constexpr std::string_view imageData = "data:image/";
        if (!url.starts_with(imageData)) return false;
        return use == Use::image || !isSVGSubtype(std::string_view(url).substr(imageData.size()));
    }

    /// Whether the rest of a data URL after "data:image/" names the SVG
    /// subtype, read as a browser reads a MIME type: up to ";" or ",", without
    /// surrounding white space, in any case.
    static bool isSVGSubtype(std::string_view rest) {
        auto subtype = rest.substr(0, rest.find_first_of(";,"));
        while (!subtype.empty() && (subtype.back() == ' ' || subtype.back() == '\f')) subtype.remove_suffix(1);
        return text::lowercased(subtype) == "svg+xml";
    }

    const MarkdownNode& nodeAt(std::int32_t index) const {
        return document_.nodes()[static_cast<std::size_t>(index)];
    }

    /// Writes the opening of node `index` (or all of it) to `out`, puts what
    /// closes it into `closing`, and says whether its children are rendered.
    bool open(std::int32_t index, std::string& out, std::string& closing) {
        const auto& node = nodeAt(index);
        auto wrap = [&](std::string_view tag, std::string_view attributes = "") {
            out += '<';
            out += tag;
            out += attributes;
            out += '>';
            closing = "</" + std::string(tag) + ">";
            return true;
        };
        switch (node.kind) {
            case MarkdownNodeKind::text: appendText(out, node.literal); return false;
            case MarkdownNodeKind::heading: return wrap("h" + std::to_string(node.headingLevel));
            case MarkdownNodeKind::paragraph:
                wrap("p");
                if (isTaskParagraph(index)) appendTaskBox(out, *nodeAt(node.parent).taskDone, " ");
                return true;
            case MarkdownNodeKind::strong: return wrap("strong");
            case MarkdownNodeKind::emphasis: return wrap("em");
            case MarkdownNodeKind::strikethrough: return wrap("del");
            case MarkdownNodeKind::inlineCode:
                out += "<code>";
                appendEscaped(out, node.literal);
                out += "</code>";
                return false;
            case MarkdownNodeKind::codeBlock:
                out += "<pre><code>";
                appendEscaped(out, node.literal);
                out += "</code></pre>";
                return false;
            case MarkdownNodeKind::list:
                if (!node.isOrderedList) return wrap("ul");
                return wrap("ol", node.listStart == 1 ? "" : " start=\"" + std::to_string(node.listStart) + "\"");
            case MarkdownNodeKind::listItem:
                wrap("li");
                // The box goes at the start of the item's first paragraph, so
                // it stands on the line of the text it marks.
                if (node.taskDone && (node.firstChild < 0 || !isTaskParagraph(node.firstChild))) {
                    appendTaskBox(out, *node.taskDone, "");
                }
                return true;
            case MarkdownNodeKind::blockQuote: return wrap("blockquote");
            case MarkdownNodeKind::thematicBreak: out += "<hr>"; return false;
            case MarkdownNodeKind::softBreak: out += "\n"; return false;
            case MarkdownNodeKind::lineBreak: out += "<br>"; return false;
            case MarkdownNodeKind::image: return openImage(index, out);
            case MarkdownNodeKind::link: {
                const std::string destination = withoutControls(node.destination.value_or(""));
                if (!safeURL(destination, Use::link)) return true;
                out += "<a href=\"";
                appendEscaped(out, destination);
                out += "\">";
                closing = "</a>";
                return true;
            }
            case MarkdownNodeKind::table:
                out += "<table>";
                // A table always has a head and a body, even an empty one.
                if (node.firstChild < 0 || nodeAt(node.firstChild).kind != MarkdownNodeKind::tableHead) {
                    out += "<thead><tr></tr></thead><tbody>";
                }
                closing = "</tbody></table>";
                return true;
            case MarkdownNodeKind::tableHead:
                out += "<thead><tr>";
                closing = "</tr></thead><tbody>";
                return true;
            case MarkdownNodeKind::tableRow: return wrap("tr");
            case MarkdownNodeKind::tableCell: {
                const bool header = node.parent >= 0 && nodeAt(node.parent).kind == MarkdownNodeKind::tableHead;
                return wrap(header ? "th" : "td", alignmentStyle(node.cellAlignment));
            }
            // Raw HTML is shown as the text it is, never run.
            case MarkdownNodeKind::htmlBlock:
                out += "<p>";
                appendEscaped(out, trimmedLineEnds(node.literal));
                out += "</p>";
                return false;
            case MarkdownNodeKind::inlineHTML: appendEscaped(out, node.literal); return false;
            case MarkdownNodeKind::document:
            case MarkdownNodeKind::other: return true;
        }
        return true;
    }

    /// Whether node `index` is the paragraph a task item begins with.
    bool isTaskParagraph(std::int32_t index) const {
        const auto& node = nodeAt(index);
        if (node.kind != MarkdownNodeKind::paragraph || node.parent < 0) return false;
        const auto& item = nodeAt(node.parent);
        return item.taskDone.has_value() && item.firstChild == index;
    }

    /// A disabled checkbox showing a task's state, followed by `after`.
    static void appendTaskBox(std::string& out, bool done, std::string_view after) {
        out += done ? "<input type=\"checkbox\" disabled checked>" : "<input type=\"checkbox\" disabled>";
        out += after;
    }

    /// The attribute that aligns a table cell as its column asks. A style
    /// attribute, because the page's own sheet aligns every cell left, which
    /// would override an align attribute.
    static std::string_view alignmentStyle(platform::MarkdownAlignment alignment) {
        switch (alignment) {
            case platform::MarkdownAlignment::none: return "";
            case platform::MarkdownAlignment::left: return " style=\"text-align: left\"";
            case platform::MarkdownAlignment::center: return " style=\"text-align: center\"";
            case platform::MarkdownAlignment::right: return " style=\"text-align: right\"";
        }
        return "";
    }

    /// `text` without the line breaks it ends with.
    static std::string_view trimmedLineEnds(std::string_view text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        return text;
    }

    /// A text run: escaped, then ==highlights== and lone ~underlines~ marked.
    static void appendText(std::string& out, std::string_view literal) {
        std::string text = escaped(literal);
        if (text.find("==") != std::string::npos) {
            text = regex::replacing("==([^<\\n]+?)==", text, "<mark>$1</mark>");
        }
        if (text.find('~') != std::string::npos) {
            text = regex::replacing("(?<!~)~([^~<\\n]+)~(?!~)", text, "<u>$1</u>");
        }
        out += text;
    }

    /// An image element, or nothing (its description is then rendered as its
    /// children) when the source is not safe.
    bool openImage(std::int32_t index, std::string& out) {
        std::string source = withoutControls(embeddedSource(std::string(nodeAt(index).source.value_or(""))));
        if (!safeURL(source, Use::image)) return true;
        out += "<img src=\"";
        appendEscaped(out, source);
        out += "\" alt=\"";
        appendEscaped(out, document_.plainText(index));
        out += "\">";
        return false;
    }

    /// A data URL of the attachment a "yelk-asset://" source names, or the
    /// source as it is when it names none, its note is locked or its file
    /// cannot be read. A library that cannot be read fails the export.
    std::string embeddedSource(const std::string& source) const {
        if (repository_ == nullptr || !source.starts_with(assetScheme)) return source;
        auto id = Uuid::parse(source.substr(assetScheme.size()));
        if (!id) return source;
        try {
            auto attachment = repository_->attachment(*id);
            if (!attachment) return source;
            Data bytes = AttachmentService::data(*attachment, *repository_, key_);
            std::string mimeType = "application/octet-stream";
            if (auto type = platform::UniformType::forIdentifier(attachment->contentType)) {
                if (!type->mimeType.empty()) mimeType = type->mimeType;
            }
            return "data:" + mimeType + ";base64," + json::base64Encode(bytes);
        } catch (const YelkError&) {
            return source;
        } catch (const files::FileError&) {
            return source;
        }
    }

    const MarkdownDocument& document_;
    const NoteRepository* repository_;
    const std::optional<SymmetricKey>& key_;
};

}  // namespace

std::string ImportExportService::html(const std::string& markdown, const std::string& title,
                                      const NoteRepository* repository,
                                      const std::optional<SymmetricKey>& key) const {
    auto document = MarkdownDocument::parse(markdown);
    std::string out(documentHead);
    appendEscaped(out, title);
    out += styleSheet;
    HTMLRenderer(document, repository, key).defaultVisit(0, out);
    out += documentTail;
    return out;
}

}  // namespace yelk

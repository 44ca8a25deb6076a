// The HTML export: one self-contained document rendered from the parsed
// Markdown, with attachment images embedded as data URLs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Json.hpp"
#include "Platform/MarkdownDocument.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniformType.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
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

/// Appends `text` with "&", "<", ">" and the double quote written as
/// entities; single quotes and everything else stay.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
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
    /// Whether a link destination or image source may be written into the
    /// document. The text is first read as a browser reads it: tabs and line
    /// breaks anywhere and leading controls and spaces are dropped, and a
    /// backslash counts as a slash. A scheme (the text before a ":" that comes
    /// before any "/", "?" or "#") must then be one of the safe ones, or the text
    /// an image data URL; without a scheme, anything but a network-path
    /// reference ("//host") is a relative reference and safe.
    static bool safeURL(std::string_view text) {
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
        return url.starts_with("data:image/");
    }

    const MarkdownNode& nodeAt(std::int32_t index) const {
        return document_.nodes()[static_cast<std::size_t>(index)];
    }

    /// Writes the opening of node `index` (or all of it) to `out`, puts what
    /// closes it into `closing`, and says whether its children are rendered.
    bool open(std::int32_t index, std::string& out, std::string& closing) {
        const auto& node = nodeAt(index);
        auto wrap = [&](std::string_view tag) {
            out += '<';
            out += tag;
            out += '>';
            closing = "</" + std::string(tag) + ">";
            return true;
        };
        switch (node.kind) {
            case MarkdownNodeKind::text: appendText(out, node.literal); return false;
            case MarkdownNodeKind::heading: return wrap("h" + std::to_string(node.headingLevel));
            case MarkdownNodeKind::paragraph: return wrap("p");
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
            case MarkdownNodeKind::list: return wrap(node.isOrderedList ? "ol" : "ul");
            case MarkdownNodeKind::listItem: return wrap("li");
            case MarkdownNodeKind::blockQuote: return wrap("blockquote");
            case MarkdownNodeKind::thematicBreak: out += "<hr>"; return false;
            case MarkdownNodeKind::softBreak: out += "\n"; return false;
            case MarkdownNodeKind::lineBreak: out += "<br>"; return false;
            case MarkdownNodeKind::image: return openImage(index, out);
            case MarkdownNodeKind::link: {
                const std::string destination = node.destination.value_or("");
                if (!safeURL(destination)) return true;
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
            case MarkdownNodeKind::tableCell: return wrap("td");
            case MarkdownNodeKind::htmlBlock:
            case MarkdownNodeKind::inlineHTML: return false;
            case MarkdownNodeKind::document:
            case MarkdownNodeKind::other: return true;
        }
        return true;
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
        std::string source = embeddedSource(nodeAt(index).source.value_or(""));
        if (!safeURL(source)) return true;
        out += "<img src=\"";
        appendEscaped(out, source);
        out += "\" alt=\"";
        appendEscaped(out, document_.plainText(index));
        out += "\">";
        return false;
    }

    /// A data URL of the attachment a "yelk-asset://" source names, or the
    /// source as it is when it names none or its bytes cannot be read.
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
        } catch (const std::exception&) {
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

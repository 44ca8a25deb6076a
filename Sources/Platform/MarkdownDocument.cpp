/*
 * Parses Markdown with cmark-gfm and copies the resulting tree into a flat vector of MarkdownNode
 * records, linked by parent, first-child and next-sibling indexes. parse feeds the bytes of a
 * markdown_positions::Source to the parser, walks the cmark tree twice (once to count, once to
 * build), and records each node's reported cmark positions beside it. It then hands those to
 * markdown_positions::placeNodes to set the ranges. The cmark tree stays alive in the document,
 * because literals, destinations and sources are string_views into it. children and plainText read
 * only the flat vector.
 */
#include "Platform/MarkdownDocument.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "Platform/MarkdownPositions.hpp"

namespace yelk::platform {

namespace {

using markdown_positions::Reported;

// ---- Building the tree ----

MarkdownNodeKind kindOf(cmark_node* node) {
    // The core node types have fixed enum values, so they can be matched directly.
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT: return MarkdownNodeKind::document;
        case CMARK_NODE_BLOCK_QUOTE: return MarkdownNodeKind::blockQuote;
        case CMARK_NODE_LIST: return MarkdownNodeKind::list;
        case CMARK_NODE_ITEM: return MarkdownNodeKind::listItem;
        case CMARK_NODE_CODE_BLOCK: return MarkdownNodeKind::codeBlock;
        case CMARK_NODE_HTML_BLOCK: return MarkdownNodeKind::htmlBlock;
        case CMARK_NODE_PARAGRAPH: return MarkdownNodeKind::paragraph;
        case CMARK_NODE_HEADING: return MarkdownNodeKind::heading;
        case CMARK_NODE_THEMATIC_BREAK: return MarkdownNodeKind::thematicBreak;
        case CMARK_NODE_TEXT: return MarkdownNodeKind::text;
        case CMARK_NODE_SOFTBREAK: return MarkdownNodeKind::softBreak;
        case CMARK_NODE_LINEBREAK: return MarkdownNodeKind::lineBreak;
        case CMARK_NODE_CODE: return MarkdownNodeKind::inlineCode;
        case CMARK_NODE_HTML_INLINE: return MarkdownNodeKind::inlineHTML;
        case CMARK_NODE_EMPH: return MarkdownNodeKind::emphasis;
        case CMARK_NODE_STRONG: return MarkdownNodeKind::strong;
        case CMARK_NODE_LINK: return MarkdownNodeKind::link;
        case CMARK_NODE_IMAGE: return MarkdownNodeKind::image;
        default: break;
    }
    // The extensions' node types are numbered at run time; their names are fixed.
    const char* name = cmark_node_get_type_string(node);
    // A node with no type name falls back to other, like any unknown extension type.
    if (name == nullptr) return MarkdownNodeKind::other;
    if (std::strcmp(name, "table") == 0) return MarkdownNodeKind::table;
    if (std::strcmp(name, "table_header") == 0) return MarkdownNodeKind::tableHead;
    if (std::strcmp(name, "table_row") == 0) {
        // A header row is reported as tableHead, the same kind as a table_header node.
        return cmark_gfm_extensions_get_table_row_is_header(node) ? MarkdownNodeKind::tableHead
                                                                  : MarkdownNodeKind::tableRow;
    }
    if (std::strcmp(name, "table_cell") == 0) return MarkdownNodeKind::tableCell;
    if (std::strcmp(name, "strikethrough") == 0) return MarkdownNodeKind::strikethrough;
    return MarkdownNodeKind::other;
}

/// The alignment of a table cell's column, as the table's delimiter row gives it.
MarkdownAlignment alignmentOf(cmark_node* cell) {
    // A cell's table is its grandparent (cell, then row, then table); a detached cell gets none.
    cmark_node* row = cmark_node_parent(cell);
    cmark_node* table = row != nullptr ? cmark_node_parent(row) : nullptr;
    if (table == nullptr) return MarkdownAlignment::none;
    const std::uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
    std::size_t column = 0;
    // The column is the number of cells before this one in the row: the third cell has two
    // predecessors, so it reads column 2.
    for (cmark_node* before = cmark_node_previous(cell); before != nullptr; before = cmark_node_previous(before)) {
        ++column;
    }
    // A column at or past the table's column count reads as none instead of indexing past the
    // alignments.
    if (alignments == nullptr || column >= cmark_gfm_extensions_get_table_columns(table)) {
        return MarkdownAlignment::none;
    }
    // The alignment bytes are 'l', 'c' and 'r'; any other byte means the column has no alignment.
    switch (alignments[column]) {
        case 'l': return MarkdownAlignment::left;
        case 'c': return MarkdownAlignment::center;
        case 'r': return MarkdownAlignment::right;
        default: return MarkdownAlignment::none;
    }
}

// Fills in `out`, a new node, from the parsed `node`.
void describe(cmark_node* node, MarkdownNode& out) {
    out.kind = kindOf(node);
    switch (out.kind) {
        case MarkdownNodeKind::heading: out.headingLevel = cmark_node_get_heading_level(node); break;
        case MarkdownNodeKind::list:
            out.isOrderedList = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            // listStart is only read for ordered lists, so a bullet list keeps 0.
            if (out.isOrderedList) out.listStart = cmark_node_get_list_start(node);
            break;
        case MarkdownNodeKind::listItem: {
            const char* name = cmark_node_get_type_string(node);
            // Only items parsed by the tasklist extension carry that type name; taskDone stays
            // absent for plain items.
            if (name != nullptr && std::strcmp(name, "tasklist") == 0) {
                out.taskDone = cmark_gfm_extensions_get_tasklist_item_checked(node);
            }
            break;
        }
        case MarkdownNodeKind::tableCell: out.cellAlignment = alignmentOf(node); break;
        case MarkdownNodeKind::link:
            // These views point into strings owned by the cmark tree, which is why the document
            // keeps the tree.
            if (const char* url = cmark_node_get_url(node)) out.destination = url;
            break;
        case MarkdownNodeKind::image:
            if (const char* url = cmark_node_get_url(node)) out.source = url;
            break;
        case MarkdownNodeKind::text:
        case MarkdownNodeKind::inlineCode:
        case MarkdownNodeKind::inlineHTML:
        case MarkdownNodeKind::codeBlock:
        case MarkdownNodeKind::htmlBlock:
            if (const char* literal = cmark_node_get_literal(node)) out.literal = literal;
            break;
        default: break;
    }
}

// A function-local static exists before its first use, whichever thread parses first.
std::mutex& inlinePhaseMutex() {
    static std::mutex mutex;
    return mutex;
}

cmark_node* parseWithCmark(std::string_view text) {
    static std::once_flag registration;
    // Extensions are registered once per process; call_once makes concurrent first parses wait for
    // it.
    std::call_once(registration, [] { cmark_gfm_core_extensions_ensure_registered(); });
    std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(
        cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART), cmark_parser_free);
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        // An extension that cannot be found is skipped, and its syntax stays plain text.
        if (auto* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    // Feeding is done outside the lock; only finishing, which runs the inline phase, is
    // serialized.
    cmark_parser_feed(parser.get(), text.data(), text.size());
    // cmark-gfm marks the extensions' special characters in one table shared
    // by the whole process while it parses inlines, and clears them when done;
    // two parses finishing at once would lose each other's strikethroughs.
    std::lock_guard<std::mutex> lock(inlinePhaseMutex());
    return cmark_parser_finish(parser.get());
}

// Visits every node of the tree at `root` in document order: `enter` before
// its children, `leave` after them.
template <class Enter, class Leave>
void traverse(cmark_node* root, Enter enter, Leave leave) {
    // An iterative pre-order walk, so deep nesting does not grow the call stack.
    cmark_node* node = root;
    while (node != nullptr) {
        enter(node);
        if (cmark_node* child = cmark_node_first_child(node)) {
            node = child;
            continue;
        }
        while (true) {
            leave(node);
            // Stopping at the root keeps the walk inside the subtree, even when the root has
            // siblings.
            if (node == root) return;
            if (cmark_node* next = cmark_node_next(node)) {
                node = next;
                break;
            }
            // With no next sibling, the walk climbs to the parent, which the next loop pass
            // leaves.
            node = cmark_node_parent(node);
        }
    }
}

Reported report(cmark_node* node, MarkdownNodeKind kind, std::int32_t index) {
    // index + 1 is one past the node itself, the extent of a node without children; leave sets
    // subtreeEnd once the children are known.
    Reported out{cmark_node_get_start_line(node),
                 cmark_node_get_start_column(node),
                 cmark_node_get_end_line(node),
                 cmark_node_get_end_column(node),
                 index + 1,
                 {}};
    // The content of a block whose inlines are placed in it. An ATX heading
    // (one line) needs none, and cmark leaves the content of an empty one
    // without its terminating NUL.
    bool setext = kind == MarkdownNodeKind::heading && out.endLine > out.startLine;
    if (kind == MarkdownNodeKind::paragraph || kind == MarkdownNodeKind::table || setext) {
        if (const char* content = cmark_node_get_string_content(node)) out.content = content;
    }
    return out;
}

}  // namespace

MarkdownDocument MarkdownDocument::parse(std::string_view text) {
    // The parser reads source.bytes(), not text, so every reported position refers to the Source's
    // bytes.
    markdown_positions::Source source(text);
    MarkdownDocument document;
    // The literals and contents stay in the parser's tree, which the document keeps.
    cmark_node* root = parseWithCmark(source.bytes());
    // The custom deleter frees the cmark tree when the last copy of the document lets go of it.
    document.parsed_ = std::shared_ptr<void>(root, [](void* tree) { cmark_node_free(static_cast<cmark_node*>(tree)); });
    auto& nodes = document.nodes_;
    // Counted first, so the nodes are stored once.
    std::size_t count = 0;
    traverse(root, [&](cmark_node*) { ++count; }, [](cmark_node*) {});
    nodes.reserve(count);
    std::vector<Reported> reported;
    reported.reserve(count);
    std::vector<std::int32_t> lastChild;  // by node
    lastChild.reserve(count);
    std::vector<std::int32_t> open;  // the node and its ancestors
    const auto enter = [&](cmark_node* current) {
        auto index = static_cast<std::int32_t>(nodes.size());
        auto& described = nodes.emplace_back();
        describe(current, described);
        if (!open.empty()) {
            // The top of the open stack is the nearest ancestor still being visited, which is the
            // parent.
            auto p = open.back();
            described.parent = p;
            auto& previous = lastChild[static_cast<std::size_t>(p)];
            // A first child sets the parent's firstChild, and each later child sets its previous
            // sibling's nextSibling. Parent 0 with children 1 and 4 gives nodes[0].firstChild = 1
            // and nodes[1].nextSibling = 4.
            if (previous >= 0) {
                nodes[static_cast<std::size_t>(previous)].nextSibling = index;
            } else {
                nodes[static_cast<std::size_t>(p)].firstChild = index;
            }
            previous = index;
        }
        reported.push_back(report(current, described.kind, index));
        // lastChild grows with nodes, so it stays indexed by node index.
        lastChild.push_back(-1);
        open.push_back(index);
    };
    const auto leave = [&](cmark_node*) {
        // When a node is left, every descendant is already stored, so nodes.size() is one past its
        // subtree. Node 1 with children 2 and 3 gets subtreeEnd 4.
        reported[static_cast<std::size_t>(open.back())].subtreeEnd = static_cast<std::int32_t>(nodes.size());
        open.pop_back();
    };
    traverse(root, enter, leave);
    // placeNodes turns the reported cmark positions into each node's source range.
    markdown_positions::placeNodes(source, nodes, reported);
    return document;
}

std::vector<std::int32_t> MarkdownDocument::children(std::int32_t index) const {
    std::vector<std::int32_t> out;
    // An index outside the vector yields no children.
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return out;
    for (auto child = nodes_[static_cast<std::size_t>(index)].firstChild; child >= 0;
         child = nodes_[static_cast<std::size_t>(child)].nextSibling) {
        out.push_back(child);
    }
    return out;
}

std::string MarkdownDocument::plainText(std::int32_t index) const {
    std::string out;
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return out;
    // The walk starts at the first child, so the node's own literal is not included; plainText of
    // a text node is empty.
    std::vector<std::int32_t> pending{nodes_[static_cast<std::size_t>(index)].firstChild};
    while (!pending.empty()) {
        auto current = pending.back();
        pending.pop_back();
        if (current < 0) continue;
        const auto& n = nodes_[static_cast<std::size_t>(current)];
        // The sibling is pushed before the child, so the child is popped first and runs join in
        // document order. The -1 ends of chains are skipped when popped.
        pending.push_back(n.nextSibling);
        pending.push_back(n.firstChild);
        // Other kinds add nothing themselves; their text comes from their descendants.
        switch (n.kind) {
            case MarkdownNodeKind::text:
            case MarkdownNodeKind::inlineCode:
            case MarkdownNodeKind::inlineHTML: out += n.literal; break;
            case MarkdownNodeKind::softBreak:
            case MarkdownNodeKind::lineBreak: out += ' '; break;
            default: break;
        }
    }
    return out;
}

}  // namespace yelk::platform

// The Markdown engine on a 100 KB mixed note, a small note and a single word,
// beside cmark-gfm's bare parse of the same text with the same settings (the
// floor beneath it), and both in turns with their ratio.
#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <chrono>
#include <string>

#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEditing.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace {

// About 100 KB of what notes hold: headings, paragraphs with inline styles,
// tags, wiki links, lists and tasks, quotes, code and tables.
const std::string& mixedNote() {
    static const std::string note = [] {
        std::string text;
        int section = 0;
        while (text.size() < 100 * 1024) {
            auto n = std::to_string(++section);
            text += "## Section " + n + " \xE2\x80\x94 caf\xC3\xA9 notes\n\n";
            text += "Some **bold** and *italic* text with `inline code`, a [link](https://example.com/" + n +
                    ") and ![an image](yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F) in a line,\n"
                    "continued with #work/meetings and #idea tags, a [[Wiki Page#Part " + n +
                    "]] reference, ==highlight==, ~underline~ and ~~strike~~ \xF0\x9F\x98\x80.\n\n";
            text += "- first item\n- [ ] open task " + n + "\n- [x] done task\n  1. nested\n  2. list\n\n";
            text += "> A quoted line with _emphasis_\n> and a second line[^" + n + "].\n\n";
            text += "```swift\nlet x = " + n + " // #notatag\n```\n\n";
            text += "| Name | Value |\n|:-----|------:|\n| a | " + n + " |\n| b | **c** |\n\n";
            text += "Plain paragraph text that goes on for a while to make the note read like prose, "
                    "with nothing special in it at all.\n\n";
        }
        return text;
    }();
    return note;
}

// A note of a few lines such as a quick capture or a list entry.
const std::string& smallNote() {
    static const std::string note =
        "# Groceries for the weekend\n\n"
        "Ask **Sam** about the *market* on Saturday, see [[Weekly Plan#Food]].\n\n"
        "- [ ] bread\n- [x] apples\n- [ ] coffee from [the shop](https://example.com)\n\n"
        "#home #shopping/food\n";
    return note;
}

const std::string& oneWord() {
    static const std::string word = "hello";
    return word;
}

using Text = const std::string& (*)();

void Tokens(benchmark::State& state, Text text) {
    const auto& note = text();
    for (auto _ : state) benchmark::DoNotOptimize(yelk::MarkdownEngine::tokens(note));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
}
BENCHMARK_CAPTURE(Tokens, mixed_100kb, mixedNote)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tokens, small_note, smallNote)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Tokens, hello, oneWord)->Unit(benchmark::kMicrosecond);

// cmark-gfm's bare parse of `note` with the engine's settings, the tree freed.
void cmarkParse(const std::string& note) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser, note.data(), note.size());
    cmark_node* document = cmark_parser_finish(parser);
    benchmark::DoNotOptimize(document);
    cmark_node_free(document);
    cmark_parser_free(parser);
}

void CmarkParse(benchmark::State& state, Text text) {
    const auto& note = text();
    for (auto _ : state) cmarkParse(note);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
}

// The tokens and the bare parse in turns, each iteration timing both, so the
// ratio x holds on a busy machine.
void TokensBesideFloor(benchmark::State& state, Text text) {
    const auto& note = text();
    using Clock = std::chrono::steady_clock;
    Clock::duration tokens{}, floor{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(yelk::MarkdownEngine::tokens(note));
        const auto middle = Clock::now();
        cmarkParse(note);
        floor += Clock::now() - middle;
        tokens += middle - start;
    }
    const auto microseconds = [&](Clock::duration total) {
        return std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(state.iterations());
    };
    state.counters["tokens_us"] = microseconds(tokens);
    state.counters["floor_us"] = microseconds(floor);
    state.counters["x"] = microseconds(tokens) / microseconds(floor);
}
BENCHMARK_CAPTURE(TokensBesideFloor, mixed_100kb, mixedNote)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TokensBesideFloor, small_note, smallNote)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CmarkParse, mixed_100kb, mixedNote)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CmarkParse, small_note, smallNote)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CmarkParse, hello, oneWord)->Unit(benchmark::kMicrosecond);

// What a save derives from a small note's text, with the single-purpose
// calls: its title, its tags and its wiki references.
void SaveDerivations(benchmark::State& state) {
    const auto& note = smallNote();
    for (auto _ : state) {
        benchmark::DoNotOptimize(yelk::MarkdownEngine::title(note));
        benchmark::DoNotOptimize(yelk::MarkdownEngine::tags(note));
        benchmark::DoNotOptimize(yelk::MarkdownEngine::wikiReferences(note));
    }
}
BENCHMARK(SaveDerivations)->Unit(benchmark::kMicrosecond);

// The same from one tokenisation, as a save derives them.
void SaveAnalysis(benchmark::State& state) {
    const auto& note = smallNote();
    for (auto _ : state) benchmark::DoNotOptimize(yelk::MarkdownEngine::analysis(note));
}
BENCHMARK(SaveAnalysis)->Unit(benchmark::kMicrosecond);

// Every other operation on the same note, each of which must stay well
// below the editor's restyle delay.
template <class Operation>
void registerOperation(const char* name, Operation operation) {
    benchmark::RegisterBenchmark(name, [operation](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(operation(mixedNote()));
    })->Unit(benchmark::kMillisecond);
}

const int registered = [] {
    using yelk::MarkdownEditing;
    using yelk::MarkdownEngine;
    registerOperation("Title", [](const std::string& note) { return MarkdownEngine::title(note); });
    registerOperation("Tags", [](const std::string& note) { return MarkdownEngine::tags(note); });
    registerOperation("PlainText", [](const std::string& note) { return MarkdownEngine::plainText(note); });
    registerOperation("Headings", [](const std::string& note) { return MarkdownEngine::headings(note); });
    registerOperation("WikiReferences", [](const std::string& note) { return MarkdownEngine::wikiReferences(note); });
    registerOperation("ReplacingTag", [](const std::string& note) {
        return MarkdownEngine::replacingTag(note, "work", std::string("job"));
    });
    registerOperation("NewlineAtTheEnd", [](const std::string& note) {
        // Return after a list item on the last line: the whole note is scanned.
        static const auto text = note + "- last item";
        return MarkdownEditing::newline(text, {yelk::text::utf16Length(text), 0}, std::nullopt);
    });
    registerOperation("TableDraft", [](const std::string& note) {
        return MarkdownEditing::table(note, {yelk::text::utf16Length(note.substr(0, note.rfind("| Name |"))), 0});
    });
    return 0;
}();

}  // namespace

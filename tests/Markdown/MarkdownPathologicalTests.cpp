// Hostile inputs in the manner of cmark's pathological tests: every operation
// of the engine must finish on each of them. A watchdog fails a case that
// runs longer than its limit; this is a guard against hangs, not a speed test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <time.h>
#include <thread>

#include "MarkdownTestSupport.hpp"

using namespace yelk;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer build runs everything several times slower.
constexpr auto timeLimit = std::chrono::seconds(60);
#else
constexpr auto timeLimit = std::chrono::seconds(10);
#endif

std::string repeated(const std::string& piece, int count) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

struct Pathological {
    const char* name;
    std::function<std::string()> make;
};

const Pathological cases[] = {
    {"NestedBrackets", [] { return repeated("[", 50000) + "a" + repeated("]", 50000); }},
    {"UnclosedBrackets", [] { return repeated("[", 50000); }},
    {"ManyWikiLinks", [] { return repeated("[[a]]", 50000); }},
    {"TableRows", [] { return "| a | b |\n|---|---|\n" + repeated("| 1 | 2 |\n", 30000); }},
    {"NestedEmphasis", [] { return repeated("*a **a ", 10000) + "b" + repeated(" a** a*", 10000); }},
    {"LineOfHashes", [] { return std::string(1 << 20, '#'); }},
    {"EmphasisOpeners", [] { return repeated("_a ", 65000); }},
    {"EmphasisClosers", [] { return repeated("a_ ", 65000); }},
    {"MismatchedDelimiters", [] { return repeated("*a_ ", 50000); }},
    {"LinkOpeners", [] { return repeated("[a", 65000); }},
    {"LinkClosers", [] { return repeated("a]", 65000); }},
    {"BracketParenthesis", [] { return repeated("[ (](", 80000); }},
    {"UnclosedLinks", [] { return repeated("[a](<b", 30000) + repeated("[a](b", 30000); }},
    {"NestedQuotes", [] { return repeated("> ", 50000) + "a"; }},
    {"NestedLists", [] {
         std::string text;
         for (int i = 0; i < 1000; ++i) text += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- a\n";
         return text;
     }},
    {"Backticks", [] {
         std::string text;
         for (int i = 1; i <= 1000; ++i) text += "e" + std::string(static_cast<std::size_t>(i), '`');
         return text;
     }},
    {"HighlightOpeners", [] { return repeated("==a ", 65000); }},
    {"FootnoteOpeners", [] { return repeated("[^a", 65000); }},
    {"ManyTags", [] { return repeated("#a ", 100000); }},
    {"LongMultiWordTag", [] { return "#" + repeated("a ", 100000); }},
    {"BlankLinesBeforeATask", [] { return repeated("\n", 100000) + "- [ ] a"; }},
    {"NumberedLines", [] { return repeated("1. a\n", 30000); }},
};

// Seconds of processor time the calling thread has used so far.
double threadSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs `work` on the calling thread; fails the whole test program when it
// has used more processor time than the limit (a thread cannot be stopped).
// Processor time, not the clock on the wall, so a machine busy with other
// tests does not fail a case that is merely waiting its turn; a case that
// blocks instead of running is still caught after ten times the limit.
void withWatchdog(const char* name, const std::function<void()>& work) {
    clockid_t workClock{};
    ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &workClock), 0);
    const double limit = static_cast<double>(timeLimit.count());
    const double startedAt = threadSeconds(workClock);
    const auto wallLimit = std::chrono::steady_clock::now() + timeLimit * 10;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            if (threadSeconds(workClock) - startedAt > limit || std::chrono::steady_clock::now() > wallLimit) {
                std::fprintf(stderr, "%s did not finish within %lld seconds\n", name,
                             static_cast<long long>(timeLimit.count()));
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    });
    work();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
}

class MarkdownPathological : public ::testing::TestWithParam<Pathological> {};

TEST_P(MarkdownPathological, OperationsFinish) {
    const auto& c = GetParam();
    const auto text = c.make();
    withWatchdog(c.name, [&] {
        auto tokens = MarkdownEngine::tokens(text);
        const auto length = text::utf16Length(text);
        for (const auto& token : tokens) {
            ASSERT_GE(token.range.location, 0);
            ASSERT_LE(token.range.end(), length);
        }
        // Tags, headings, wiki references and tag replacement are the tokens
        // read over; the others scan the text on their own.
        (void)MarkdownEngine::title(text);
        (void)MarkdownEngine::plainText(text);
        (void)MarkdownEngine::replacingTag(text, "a", std::string("b c"));
        (void)MarkdownEditing::newline(text, {length, 0}, std::nullopt);
        (void)MarkdownEditing::table(text, {length / 2, 0});
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkdownPathological, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Pathological>& info) { return info.param.name; });

}  // namespace

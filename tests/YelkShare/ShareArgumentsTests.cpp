// The command line: which argument is a link and which a file, the options,
// and standard input read up to one byte past its limit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "ShareArguments.hpp"
#include "ShareFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

// A file: URL is percent-decoded, its scheme may be in any case, and its host may be localhost; a
// plain path is made absolute against the current folder and normalized, so "/tmp/../srv/notes.md"
// becomes "/srv/notes.md" and the leading "./" keeps "https:x" a file.
TEST(ShareArguments, TellsLinksFromFiles) {
    const auto here = fs::current_path();
    struct Case {
        std::string argument;
        ShareItem item;
    };
    const std::vector<Case> cases = {
        {"https://example.com/a?b=c#d", ShareItem::url("https://example.com/a?b=c#d")},
        {"mailto:someone@example.com", ShareItem::url("mailto:someone@example.com")},
        {"file:///tmp/a%20b.txt", ShareItem::file("/tmp/a b.txt")},
        {"FILE:///tmp/x", ShareItem::file("/tmp/x")},
        {"file://localhost/tmp/x", ShareItem::file("/tmp/x")},
        {"/tmp/../srv/notes.md", ShareItem::file("/srv/notes.md")},
        {"notes.md", ShareItem::file(here / "notes.md")},
        {"./https:x", ShareItem::file(here / "https:x")},
        {"2024 report.pdf", ShareItem::file(here / "2024 report.pdf")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.argument);
        EXPECT_EQ(ShareArguments::item(testCase.argument), testCase.item);
    }
    // A file URL naming another host and an empty argument are both usage errors.
    EXPECT_THROW(ShareArguments::item("file://elsewhere/tmp/x"), ShareUsageError);
    EXPECT_THROW(ShareArguments::item(""), ShareUsageError);
}

TEST(ShareArguments, ReadsOptionsAndKeepsStandardInputInItsPlace) {
    // "--text" takes the next argument as its value even when it starts with dashes; after "--"
    // every argument is a path, so the first "--post" sets post and the second becomes a file.
    const auto parsed = ShareArguments::parse(
        {"--text", "--not an option", "https://a.example", "--stdin=image/png", "--post", "--", "--post"});
    EXPECT_TRUE(parsed.post);
    EXPECT_EQ(parsed.text, "--not an option");
    ASSERT_EQ(parsed.items.size(), 2u);
    EXPECT_EQ(parsed.items[0], ShareItem::url("https://a.example"));
    EXPECT_EQ(parsed.items[1], ShareItem::file(fs::current_path() / "--post"));
    // Position 1: "--stdin" came after one item, so the piped input sits between the link and the
    // file.
    EXPECT_EQ(parsed.standardInputPosition, 1u);
    EXPECT_EQ(parsed.standardInputType, "image/png");

    // Only the first "=" splits, so "--text=a=b" gives the text "a=b"; a bare "--stdin" leaves the
    // type empty.
    const auto plain = ShareArguments::parse({"--text=a=b", "--stdin"});
    EXPECT_FALSE(plain.post);
    EXPECT_EQ(plain.text, "a=b");
    EXPECT_EQ(plain.standardInputPosition, 0u);
    EXPECT_EQ(plain.standardInputType, "");

    // Each throws: "--text" with no value, unknown long or short options, a lone dash, the type
    // "png", and "--stdin" given twice.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--text"}, {"--bogus"}, {"-x"}, {"-"}, {"--stdin=png"}, {"--stdin", "--stdin"}}) {
        EXPECT_THROW(ShareArguments::parse(wrong), ShareUsageError) << wrong.front();
    }
}

/// What `readStandardInput` makes of `bytes` written into a pipe.
ShareItem readFromPipe(const std::string& bytes, const std::string& mimeType) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    // The writer runs on its own thread because a large input fills the pipe and would block a
    // write made before the read starts.
    std::thread writer([&] {
        for (std::size_t done = 0; done < bytes.size();) {
            auto count = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (count <= 0) break;
            done += static_cast<std::size_t>(count);
        }
        ::close(ends[1]);
    });
    auto item = readStandardInput(ends[0], mimeType);
    ::close(ends[0]);  // the writer may still wait on a longer input
    writer.join();
    return item;
}

TEST(ShareStandardInput, ReadsTextOrBytesUpToOneBytePastTheLimit) {
    // An empty type, or text/plain with parameters, gives plain text.
    EXPECT_EQ(readFromPipe("Grüße", ""), ShareItem::plainText("Grüße"));
    EXPECT_EQ(readFromPipe("hi", "text/plain; charset=utf-8"), ShareItem::plainText("hi"));
    // 1,000,000 bytes are read whole; 1,000,001 bytes give the first 1,000,000 with truncated set,
    // and the type is matched in any case.
    const auto full = readFromPipe(std::string(1'000'000, 'a'), "");
    EXPECT_FALSE(full.truncated);
    EXPECT_EQ(full.value.size(), 1'000'000u);
    const auto over = readFromPipe(std::string(1'000'001, 'a'), "TEXT/PLAIN");
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.value.size(), 1'000'000u);

    // Any other type gives a data item holding the raw bytes and that type.
    const auto bytes = readFromPipe(std::string("\x89PNG", 4), "image/png");
    EXPECT_EQ(bytes, ShareItem::data({0x89, 'P', 'N', 'G'}, "image/png"));
}

}  // namespace
}  // namespace yelk

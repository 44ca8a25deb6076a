// The corpus of data/positions: Markdown documents of every kind (nesting,
// tables, CR LF, non-Latin scripts, emoji), each beside the true range of
// every node of it (<name>.ranges, checked by hand against the text). Where
// the document model places a node elsewhere, as with another build of
// cmark-gfm whose positions differ, the failure names the document, the node
// and both ranges.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "PositionCorpus.hpp"
#include "Support/TemporaryFolder.hpp"

using namespace yelk;
using namespace yelk::markdown_test;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> corpus() {
    std::vector<fs::path> documents;
    for (const auto& entry : fs::directory_iterator(fs::path(YELK_TEST_DATA) / "positions")) {
        if (entry.path().extension() == ".md") documents.push_back(entry.path());
    }
    std::sort(documents.begin(), documents.end());
    return documents;
}

std::string shown(const NodeLine& line) { return line.kind + " " + describe(line.range) + " " + line.excerpt; }

void compare(const fs::path& document) {
    const auto name = document.filename().string();
    const auto text = yelk::testing::readText(document);
    const auto actual = nodeLines(text);
    auto expectedFile = fs::path(document).replace_extension(".ranges");
    if (!fs::exists(expectedFile)) {
        std::string lines;
        for (const auto& line : actual) lines += format(line) + "\n";
        ADD_FAILURE() << name << " has no " << expectedFile.filename() << "; the model gives:\n" << lines;
        return;
    }
    std::map<std::string, NodeLine> found;
    for (const auto& line : actual) found.emplace(line.path, line);
    std::istringstream expected(yelk::testing::readText(expectedFile));
    std::string written;
    for (int number = 1; std::getline(expected, written); ++number) {
        auto line = parseNodeLine(written);
        if (!line) {
            ADD_FAILURE() << expectedFile.filename() << " line " << number << " is no node: " << written;
            continue;
        }
        if (line->range && excerpt(text, *line->range) != line->excerpt) {
            ADD_FAILURE() << expectedFile.filename() << " line " << number << " (node " << line->path
                          << "): its text is not the document's at " << describe(line->range) << ", which is "
                          << excerpt(text, *line->range);
        }
        auto it = found.find(line->path);
        if (it == found.end()) {
            ADD_FAILURE() << name << ": node " << line->path << " (" << shown(*line) << ") is missing";
            continue;
        }
        const auto& model = it->second;
        if (model.kind != line->kind || model.range != line->range) {
            ADD_FAILURE() << name << ": node " << line->path << " is " << shown(*line) << " but the model gives "
                          << shown(model);
        }
        found.erase(it);
    }
    for (const auto& [path, line] : found) {
        ADD_FAILURE() << name << ": the model gives node " << path << " (" << shown(line) << "), which "
                      << expectedFile.filename() << " does not list";
    }
}

}  // namespace

TEST(MarkdownPositionCorpus, EveryNodeHasItsTrueRange) {
    auto documents = corpus();
    ASSERT_FALSE(documents.empty());
    for (const auto& document : documents) compare(document);
}

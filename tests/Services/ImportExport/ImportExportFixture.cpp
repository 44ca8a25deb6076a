/*
 * Lists the fixture's export folder and cuts the body out of an HTML document.
 */
#include "ImportExportFixture.hpp"

#include "Platform/Files.hpp"

namespace yelk::testing {

std::vector<std::string> ImportExportTest::exportedItems() const {
    return files::contents(folder.path() / "Exports");
}

std::string bodyOf(const std::string& document) {
    auto start = document.find("<body>");
    auto end = document.rfind("</body>");
    if (start == std::string::npos || end == std::string::npos || end < start) return {};
    // Six is the length of "<body>"; the first opening tag and the last closing tag bound the
    // result, so a missing or misordered tag gives an empty string.
    return document.substr(start + 6, end - start - 6);
}

}  // namespace yelk::testing

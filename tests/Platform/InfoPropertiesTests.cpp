// Information-property values: compiled in, overridden by a JSON file.

#include <gtest/gtest.h>

#include "Platform/InfoProperties.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk::platform {
namespace {

// Compiled-in values are the base; a key in the file replaces the same key, keys only compiled in
// stay, and new keys such as "Extra" are added. text() yields only string values, so the boolean
// "Extra" comes back through value() while text() gives nullopt.
TEST(InfoProperties, AnOverrideFileReplacesValuesKeyByKey) {
    testing::TemporaryFolder folder;
    testing::writeText(folder / "info.json", R"({"CFBundleVersion": "99", "Extra": true})");
    const auto properties = InfoProperties::withOverrides(
        {{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "1"}}, folder / "info.json");
    EXPECT_EQ(properties.text("CFBundleVersion"), "99");
    EXPECT_EQ(properties.text("CFBundleShortVersionString"), "1.0");
    EXPECT_EQ(properties.value("Extra"), json::Json(true));
    EXPECT_EQ(properties.text("Extra"), std::nullopt);
}

// A top-level array parses but is not an object, so it is refused with DecodingError; truncated
// text and an absent file only have to throw something.
TEST(InfoProperties, AnOverrideThatIsNoJsonObjectIsRefused) {
    testing::TemporaryFolder folder;
    testing::writeText(folder / "list.json", "[1, 2]");
    testing::writeText(folder / "broken.json", "{\"CFBundleVersion\": ");
    EXPECT_THROW(InfoProperties::withOverrides({}, folder / "list.json"), json::DecodingError);
    EXPECT_ANY_THROW(InfoProperties::withOverrides({}, folder / "broken.json"));
    EXPECT_ANY_THROW(InfoProperties::withOverrides({}, folder / "missing.json"));
}

}  // namespace
}  // namespace yelk::platform

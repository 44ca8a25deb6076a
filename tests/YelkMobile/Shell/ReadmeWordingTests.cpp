// The README speaks to desktop users: what it quotes of the app is what the
// app shows here, never a phone service the desktop lacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "Support/DesktopWording.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk {
namespace {

TEST(ReadmeWording, NamesNoPhoneServiceTheDesktopLacks) {
    const auto readme = std::filesystem::path(YELK_TEST_DATA) / ".." / ".." / ".." / "README.md";
    const auto text = testing::readText(readme);
    ASSERT_FALSE(text.empty());
    EXPECT_THAT(testing::phoneServicesNamedIn(text), ::testing::IsEmpty());
}

}  // namespace
}  // namespace yelk

// The version label's three forms.

#include <gtest/gtest.h>

#include "Shell/YelkBuildInfo.hpp"

namespace yelk {
namespace {

using platform::InfoProperties;

TEST(YelkBuildInfo, LabelHasItsThreeForms) {
    struct Case {
        json::Json values;
        const char* version;
        const char* build;
        const char* label;
    };
    // Each case pairs bundle values with the expected version, build and label: a build adds
    // itself in parentheses, so "2.1" and "57" give "2.1 (57)"; a missing or non-text version
    // becomes "Development", and a missing, empty or non-text build becomes empty.
    const Case cases[] = {
        {{{"CFBundleShortVersionString", "2.1"}}, "2.1", "", "2.1"},
        {{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "57"}}, "2.1", "57", "2.1 (57)"},
        {json::Json::object(), "Development", "", "Development"},
        // Values that are not text count as missing.
        {{{"CFBundleShortVersionString", 2.1}, {"CFBundleVersion", 57}}, "Development", "", "Development"},
        {{{"CFBundleShortVersionString", "3.0"}, {"CFBundleVersion", ""}}, "3.0", "", "3.0"},
    };
    for (const Case& test : cases) {
        // All three functions read the same properties, made from the case's values.
        const InfoProperties properties(test.values);
        SCOPED_TRACE(test.label);
        EXPECT_EQ(YelkBuildInfo::version(properties), QString::fromUtf8(test.version));
        EXPECT_EQ(YelkBuildInfo::build(properties), QString::fromUtf8(test.build));
        EXPECT_EQ(YelkBuildInfo::label(properties), QString::fromUtf8(test.label));
    }
}

}  // namespace
}  // namespace yelk

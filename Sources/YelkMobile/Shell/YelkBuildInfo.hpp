#pragma once
// The information-property values of this program (its version and build,
// which Settings shows, the App Group it shares with the share program, and
// the cloud container sync uses).

#include <QString>

#include "Platform/InfoProperties.hpp"

namespace yelk {

class YelkBuildInfo {
public:
    YelkBuildInfo() = delete;

    /// The information-property values of this program: the ones the build
    /// compiled in, with those of the JSON file named by YELK_INFO put over them
    /// (an unreadable file is reported once on standard error and ignored).
    static const platform::InfoProperties& properties();
    /// The values the build compiled in, without YELK_INFO.
    static platform::InfoProperties compiledIn();

    /// "CFBundleShortVersionString" when it is text, else "Development".
    static QString version(const platform::InfoProperties& properties);
    /// "CFBundleVersion" when it is text, else the empty text.
    static QString build(const platform::InfoProperties& properties);
    /// `version` alone when `build` is empty, else `version` + " (" + `build` + ")".
    static QString label(const platform::InfoProperties& properties);

    static QString version() { return version(properties()); }
    static QString build() { return build(properties()); }
    static QString label() { return label(properties()); }
};

}  // namespace yelk

#include "Shell/YelkBuildInfo.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>

namespace yelk {

namespace {

json::Json compiledIn() {
    return json::Json{{"CFBundleShortVersionString", YELK_APP_VERSION}, {"CFBundleVersion", YELK_APP_BUILD}};
}

platform::InfoProperties load() {
    const char* overrideFile = std::getenv("YELK_INFO");
    if (overrideFile == nullptr || *overrideFile == '\0') {
        return platform::InfoProperties(compiledIn());
    }
    try {
        return platform::InfoProperties::withOverrides(compiledIn(), overrideFile);
    } catch (const std::exception& error) {
        std::cerr << "yelk: ignoring YELK_INFO: " << error.what() << '\n';
        return platform::InfoProperties(compiledIn());
    }
}

}  // namespace

const platform::InfoProperties& YelkBuildInfo::properties() {
    static const platform::InfoProperties values = load();
    return values;
}

QString YelkBuildInfo::version(const platform::InfoProperties& properties) {
    const auto text = properties.text("CFBundleShortVersionString");
    return text ? QString::fromStdString(*text) : QStringLiteral("Development");
}

QString YelkBuildInfo::build(const platform::InfoProperties& properties) {
    const auto text = properties.text("CFBundleVersion");
    return text ? QString::fromStdString(*text) : QString();
}

QString YelkBuildInfo::label(const platform::InfoProperties& properties) {
    const QString builtAs = build(properties);
    return builtAs.isEmpty() ? version(properties) : version(properties) + QStringLiteral(" (") + builtAs + u')';
}

}  // namespace yelk

/*
 * Builds the program's information properties from the version, build, App Group and
 * cloud-container values compiled in. It also derives the version texts that Settings shows from
 * any property set.
 */
#include "Shell/YelkBuildInfo.hpp"

namespace yelk {

namespace {

json::Json compiledValues() {
    return json::Json{{"CFBundleShortVersionString", YELK_APP_VERSION},
                      {"CFBundleVersion", YELK_APP_BUILD},
                      {"YelkAppGroup", YELK_APP_GROUP},
                      {"YelkCloudContainer", YELK_CLOUD_CONTAINER}};
}

}  // namespace

platform::InfoProperties YelkBuildInfo::compiledIn() { return platform::InfoProperties(compiledValues()); }

const platform::InfoProperties& YelkBuildInfo::properties() {
    // A function-local static: it is built on the first call, and every later call returns that
    // same object.
    static const platform::InfoProperties values = platform::InfoProperties::ofProcess(compiledValues(), "yelk");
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
    // With version 2.1 and build 40 this gives "2.1 (40)"; with no build text it gives just "2.1".
    return builtAs.isEmpty() ? version(properties) : version(properties) + QStringLiteral(" (") + builtAs + u')';
}

}  // namespace yelk

// Where this program's posts go: the App Group container, the scope the app
// published there, and the temporary folder.

#include <QSettings>
#include <QString>

#include "Platform/AppFolders.hpp"
#include "Platform/AppGroup.hpp"
#include "Platform/Files.hpp"
#include "Platform/InfoProperties.hpp"
#include "SharePost.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

std::string appGroup() {
    // The same group as the app's: one build setting names it for both.
    const auto properties =
        platform::InfoProperties::ofProcess(json::Json{{"YelkAppGroup", YELK_APP_GROUP}}, "yelk-share");
    return properties.text("YelkAppGroup").value_or("");
}

}  // namespace

std::string ShareSetup::publishedScope(const fs::path& container) {
    const QSettings preferences(QString::fromStdString((container / platform::AppGroup::sharedPreferencesFileName).string()),
                                QSettings::IniFormat);
    const QVariant stored = preferences.value(QLatin1String(SharePost::destinationScopeKey));
    if (preferences.status() != QSettings::NoError || stored.typeId() != QMetaType::QString) return "Local";
    return stored.toString().toStdString();
}

ShareSetup ShareSetup::standard() {
    ShareSetup setup;
    setup.group = appGroup();
    // A configured build whose folder cannot be used says why, not that it lacks the configuration.
    setup.container = [](const std::string& group) {
        auto container = platform::AppGroup::containerURL(group);
        if (!container) {
            const auto reason = platform::AppGroup::unusableReason(group);
            if (!reason.empty()) throw ShareError::containerUnusable(reason);
        }
        return container;
    };
    setup.destinationScope = publishedScope;
    setup.temporaryDirectory = platform::AppFolders::privateTemporary();
    return setup;
}

}  // namespace yelk

/*
 * Opens INI-format QSettings files in a "Yelk" folder under the generic config location: either
 * the standard store or a per-suite file. forLaunch picks between them by deriving a suite name
 * with testSuiteName and opening it with suite(). Copies of a YelkPreferences share one QSettings
 * through a shared_ptr, so a write through one copy is seen by reads through any other. Each
 * setValue syncs to disk at once.
 */
#include "Appearance/YelkPreferences.hpp"

#include <QStandardPaths>

namespace yelk {

namespace {

QString storeFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Yelk");
}

// Rejects names that could leave the store folder or break the path: ".", "..", any slash, or a
// NUL. For example, "../x.ini" fails on its slash.
bool isSingleFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// The last component of a path as a file URL names it: trailing slashes do not
// count, and the root folder (or an empty path) has no name to give.
std::optional<QString> lastPathComponent(QString path) {
    // The size > 1 guard leaves a bare "/" intact, so its last component comes out empty. For
    // example, "/lib/notes//" becomes "/lib/notes", and then "notes" is returned.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.isEmpty()) {
        return std::nullopt;
    }
    return last;
}

}  // namespace

YelkPreferences::YelkPreferences(const QString& path, QString suiteName)
    : settings_(std::make_shared<QSettings>(path, QSettings::IniFormat)), suiteName_(std::move(suiteName)) {}

YelkPreferences YelkPreferences::standard() {
    return YelkPreferences(storeFolder() + QStringLiteral("/Yelk.ini"), QString());
}

std::optional<YelkPreferences> YelkPreferences::suite(const QString& name) {
    const QString fileName = name + QStringLiteral(".ini");
    // The isEmpty test is needed because an empty name still makes ".ini", which isSingleFileName
    // would accept.
    if (name.isEmpty() || !isSingleFileName(fileName)) {
        return std::nullopt;
    }
    return YelkPreferences(storeFolder() + QLatin1Char('/') + fileName, name);
}

std::optional<QString> YelkPreferences::testSuiteName(const YelkLaunchArguments& arguments) {
    if (!arguments.uiTesting || !arguments.libraryPath) {
        return std::nullopt;
    }
    const auto component = lastPathComponent(*arguments.libraryPath);
    if (!component) {
        return std::nullopt;
    }
    return QLatin1String(testSuitePrefix) + *component;
}

YelkPreferences YelkPreferences::forLaunch(const YelkLaunchArguments& arguments) {
    if (const auto name = testSuiteName(arguments)) {
        if (auto opened = suite(*name)) {
            return std::move(*opened);
        }
    }
    return standard();
}

QString YelkPreferences::filePath() const { return settings_->fileName(); }

std::optional<QString> YelkPreferences::text(const QString& key) const {
    const QVariant stored = settings_->value(key);
    // Only a value that reads back as a QString counts; any other type, such as a string list,
    // gives nothing.
    if (stored.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return stored.toString();
}

bool YelkPreferences::flag(const QString& key) const { return settings_->value(key, false).toBool(); }

QVariant YelkPreferences::value(const QString& key) const { return settings_->value(key); }

void YelkPreferences::setValue(const QString& key, const QVariant& value) {
    settings_->setValue(key, value);
    // Syncing on every write puts the value on disk at once, at the cost of one file write per
    // call.
    settings_->sync();
}

}  // namespace yelk

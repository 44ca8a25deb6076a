#pragma once
// The app's preference store: one INI file of settings under the XDG config
// folder, or a suite of its own for a test run (see `forLaunch`).

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "Shell/YelkLaunchArguments.hpp"

namespace yelk {

class YelkPreferences {
public:
    /// The prefix of every test suite's name; the library folder's name follows it.
    static constexpr const char* testSuitePrefix = "app.yelk.theme-tests.";

    /// The user's own store, "Yelk/Yelk.ini" under the XDG config folder.
    static YelkPreferences standard();
    /// The suite `name` ("Yelk/<name>.ini" beside the standard store); nothing
    /// when `name` cannot name a file of its own.
    static std::optional<YelkPreferences> suite(const QString& name);
    /// The store a run with `arguments` uses: with "--uitesting" and a value
    /// after the first "--library-path", the suite named `testSuitePrefix` +
    /// the last component of that path; in every other case, or when that
    /// suite cannot be opened, the standard store.
    static YelkPreferences forLaunch(const YelkLaunchArguments& arguments);
    /// The name of the test suite the rule of `forLaunch` asks for, if any.
    static std::optional<QString> testSuiteName(const YelkLaunchArguments& arguments);

    /// The suite's name; empty for the standard store.
    const QString& suiteName() const { return suiteName_; }
    /// The INI file that holds the values.
    QString filePath() const;

    /// The text stored under `key`; nothing when absent or not text.
    std::optional<QString> text(const QString& key) const;
    /// The flag stored under `key`; false when absent.
    bool flag(const QString& key) const;
    /// The value stored under `key`, invalid when absent.
    QVariant value(const QString& key) const;
    /// Stores `value` under `key` and writes the file at once.
    void setValue(const QString& key, const QVariant& value);

private:
    YelkPreferences(const QString& path, QString suiteName);

    std::shared_ptr<QSettings> settings_;
    QString suiteName_;
};

}  // namespace yelk

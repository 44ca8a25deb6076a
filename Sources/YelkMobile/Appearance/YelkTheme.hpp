#pragma once
// The app's six colour themes, with their stored raw values, names and
// subtitles, and the preference store every app-side setting lives in.

#include <QHashFunctions>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>
#include <array>
#include <functional>
#include <optional>

#include "Appearance/YelkPreferences.hpp"

namespace yelk {

/// Light or dark, as a window or the desktop draws itself.
class YelkColorScheme {
    Q_GADGET
public:
    enum Value { light, dark };
    Q_ENUM(Value)
};
using ColorScheme = YelkColorScheme::Value;

class YelkTheme {
    Q_GADGET
    QML_VALUE_TYPE(yelkTheme)
    Q_PROPERTY(QString rawValue READ rawValue CONSTANT)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(bool isDark READ isDark CONSTANT)
    Q_PROPERTY(yelk::YelkColorScheme::Value colorScheme READ colorScheme CONSTANT)
public:
    enum Case { warmLight, paperWhite, coastalMist, roseClay, forestDark, midnight };
    Q_ENUM(Case)

    constexpr YelkTheme(Case value = warmLight) : value_(value) {}

    /// The theme whose raw value is exactly `rawValue` (case matters); nothing for any other text.
    static std::optional<YelkTheme> fromRawValue(const QString& rawValue);
    /// The six themes in their fixed order.
    static const std::array<YelkTheme, 6>& allCases();

    /// The preference store of this run, worked out anew from the launch arguments.
    static YelkPreferences preferences();
    /// The theme stored under "theme" in `store`; `warmLight` when nothing or an unknown text is stored.
    static YelkTheme saved(const YelkPreferences& store);
    /// The same for the store of this run.
    static YelkTheme saved();

    Case value() const { return value_; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString name() const;
    QString subtitle() const;
    bool isDark() const;
    ColorScheme colorScheme() const { return isDark() ? YelkColorScheme::dark : YelkColorScheme::light; }

    friend constexpr bool operator==(YelkTheme a, YelkTheme b) { return a.value_ == b.value_; }

private:
    Case value_;
};

/// A theme hashes as its raw value.
inline size_t qHash(YelkTheme theme, size_t seed = 0) { return qHash(theme.rawValue(), seed); }

}  // namespace yelk

template <>
struct std::hash<yelk::YelkTheme> {
    size_t operator()(yelk::YelkTheme theme) const { return qHash(theme.rawValue()); }
};

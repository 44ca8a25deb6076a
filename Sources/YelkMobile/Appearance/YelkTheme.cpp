/*
 * Backs each YelkTheme case with a row of fixed facts, found by the case's enum value, and turns
 * stored text back into a theme. fromRawValue scans allCases and compares raw values exactly.
 * saved reads the "theme" text from a preference store and falls back to warmLight.
 */
#include "Appearance/YelkTheme.hpp"

namespace yelk {

namespace {

struct ThemeFacts {
    const char* rawValue;
    const char* name;
    const char* subtitle;
    bool isDark;
};

// One row per case, in the order of `YelkTheme::Case`.
constexpr std::array<ThemeFacts, 6> facts{{
    {"light", "Warm Light", "Cream & terracotta", false},
    {"paper", "Paper White", "Crisp & monochrome", false},
    {"coastal", "Coastal Mist", "Sea glass & blue", false},
    {"rose", "Rose Clay", "Blush & plum", false},
    {"dark", "Forest Dark", "Moss & amber", true},
    {"midnight", "Midnight", "Deep navy & periwinkle", true},
}};

}  // namespace

std::optional<YelkTheme> YelkTheme::fromRawValue(const QString& rawValue) {
    for (const YelkTheme theme : allCases()) {
        if (theme.rawValue() == rawValue) {
            return theme;
        }
    }
    return std::nullopt;
}

const std::array<YelkTheme, 6>& YelkTheme::allCases() {
    // Built once, on the first call, and shared after that.
    static const std::array<YelkTheme, 6> cases{warmLight, paperWhite, coastalMist, roseClay, forestDark, midnight};
    return cases;
}

YelkPreferences YelkTheme::preferences() { return YelkPreferences::forLaunch(YelkLaunchArguments::current()); }

YelkTheme YelkTheme::saved(const YelkPreferences& store) {
    const auto stored = store.text(QStringLiteral("theme"));
    // A missing key and an unrecognised text both give warmLight; "Dark" stored with a capital
    // gives warmLight, since the raw value is "dark".
    return stored ? fromRawValue(*stored).value_or(warmLight) : warmLight;
}

YelkTheme YelkTheme::saved() { return saved(preferences()); }

// Indexes facts by the enum value, so the rows must stay in Case order: forestDark, value 4, reads
// the row "dark".
QString YelkTheme::rawValue() const { return QString::fromLatin1(facts[value_].rawValue); }
QString YelkTheme::name() const { return QString::fromLatin1(facts[value_].name); }
QString YelkTheme::subtitle() const { return QString::fromLatin1(facts[value_].subtitle); }
bool YelkTheme::isDark() const { return facts[value_].isDark; }

}  // namespace yelk

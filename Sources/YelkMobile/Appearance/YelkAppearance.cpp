/*
 * Holds the appearance choice: whether the theme follows the system's light or dark scheme, and
 * which theme stands for each scheme. All three values are read from the preference store once, at
 * construction, and kept in fields. Each setter writes the store first, then swaps the field with
 * std::exchange. It emits its notify signal only when the old value differed. shared() builds one
 * process-wide instance over YelkTheme::preferences() on its first call.
 */
#include "Appearance/YelkAppearance.hpp"

namespace yelk {

namespace {

const QString followsKey = QStringLiteral("followsSystemAppearance");
const QString lightKey = QStringLiteral("systemLightTheme");
const QString darkKey = QStringLiteral("systemDarkTheme");

// Returns `fallback` when the key is absent, when it was not stored as text, or when fromRawValue
// rejects the stored text.
YelkTheme storedTheme(const YelkPreferences& store, const QString& key, YelkTheme fallback) {
    const auto stored = store.text(key);
    return stored ? YelkTheme::fromRawValue(*stored).value_or(fallback) : fallback;
}

}  // namespace

// Members are initialised in declaration order, and store_ is declared first. The three
// initialisers that follow therefore read the moved-in store_, not the moved-from parameter
// `store`.
YelkAppearance::YelkAppearance(YelkPreferences store, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      followsSystem_(store_.flag(followsKey)),
      lightTheme_(storedTheme(store_, lightKey, YelkTheme::warmLight)),
      darkTheme_(storedTheme(store_, darkKey, YelkTheme::forestDark)) {}

YelkAppearance& YelkAppearance::shared() {
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static YelkAppearance* const instance = new YelkAppearance(YelkTheme::preferences());
    return *instance;
}

void YelkAppearance::setFollowsSystem(bool follows) {
    store_.setValue(followsKey, follows);
    // std::exchange returns the old value, so the signal fires only when `follows` differs from
    // it; the store was already written either way.
    if (std::exchange(followsSystem_, follows) != follows) {
        emit followsSystemChanged();
    }
}

void YelkAppearance::setLightTheme(YelkTheme theme) {
    store_.setValue(lightKey, theme.rawValue());
    if (!(std::exchange(lightTheme_, theme) == theme)) {
        emit lightThemeChanged();
    }
}

void YelkAppearance::setDarkTheme(YelkTheme theme) {
    store_.setValue(darkKey, theme.rawValue());
    if (!(std::exchange(darkTheme_, theme) == theme)) {
        emit darkThemeChanged();
    }
}

YelkTheme YelkAppearance::themeFor(YelkColorScheme::Value scheme) const {
    // Any scheme value other than dark, not only light, gets lightTheme_.
    return scheme == YelkColorScheme::dark ? darkTheme_ : lightTheme_;
}

}  // namespace yelk

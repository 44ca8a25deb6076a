#pragma once
// Whether the theme follows the desktop's light or dark mode, and which theme
// stands for each mode; kept in the preference store.

#include <QObject>
#include <QtQmlIntegration>

#include "Appearance/YelkPreferences.hpp"
#include "Appearance/YelkTheme.hpp"

namespace yelk {

class YelkAppearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The appearance is shared by the whole app")
    Q_PROPERTY(bool followsSystem READ followsSystem WRITE setFollowsSystem NOTIFY followsSystemChanged)
    Q_PROPERTY(yelk::YelkTheme lightTheme READ lightTheme WRITE setLightTheme NOTIFY lightThemeChanged)
    Q_PROPERTY(yelk::YelkTheme darkTheme READ darkTheme WRITE setDarkTheme NOTIFY darkThemeChanged)
public:
    /// Reads "followsSystemAppearance", "systemLightTheme" and "systemDarkTheme"
    /// from `store`, once: later changes made behind its back are not seen.
    explicit YelkAppearance(YelkPreferences store, QObject* parent = nullptr);

    /// The one instance of the process, made on first use over `YelkTheme::preferences()`.
    static YelkAppearance& shared();

    bool followsSystem() const { return followsSystem_; }
    YelkTheme lightTheme() const { return lightTheme_; }
    YelkTheme darkTheme() const { return darkTheme_; }

    // Every assignment writes the store, also of an unchanged value; observers
    // hear only of a change.
    void setFollowsSystem(bool follows);
    void setLightTheme(YelkTheme theme);
    void setDarkTheme(YelkTheme theme);

    /// `darkTheme` for the dark scheme, `lightTheme` for any other; callers
    /// check `followsSystem` first.
    Q_INVOKABLE yelk::YelkTheme themeFor(yelk::YelkColorScheme::Value scheme) const;

signals:
    void followsSystemChanged();
    void lightThemeChanged();
    void darkThemeChanged();

private:
    YelkPreferences store_;
    bool followsSystem_;
    YelkTheme lightTheme_;
    YelkTheme darkTheme_;
};

}  // namespace yelk

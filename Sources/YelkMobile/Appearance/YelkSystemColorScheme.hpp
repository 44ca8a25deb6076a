#pragma once
// Where the app learns whether the desktop is in light or dark mode. Screens
// talk to the interface; the desktop reader is one implementation, tests
// set their own.

#include <QDBusConnection>
#include <QObject>
#include <QPalette>
#include <optional>

#include "Appearance/YelkTheme.hpp"

class QDBusVariant;

namespace yelk {

class YelkSystemColorScheme : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// The desktop's current scheme.
    virtual ColorScheme scheme() const = 0;

signals:
    /// The desktop switched between light and dark.
    void schemeChanged();
};

/// Reads the XDG desktop portal's "color-scheme" setting (namespace
/// "org.freedesktop.appearance") over D-Bus and follows its changes; where the
/// desktop states no preference, or has no portal, the application palette
/// decides: a window colour darker than its text is dark.
class YelkDesktopColorScheme : public YelkSystemColorScheme {
    Q_OBJECT
public:
    /// Asks the portal on `bus` once, waiting at most `timeoutMs`, and
    /// subscribes to its changes. Needs a QGuiApplication for the palette.
    explicit YelkDesktopColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 300,
                                    QObject* parent = nullptr);

    ColorScheme scheme() const override;

    /// The scheme for the portal's value (1 prefers dark, 2 prefers light,
    /// anything else or none states no preference) over `palette`.
    static ColorScheme resolve(std::optional<uint> portalValue, const QPalette& palette);
    /// The portal's number out of a value as Read or ReadOne return it, or as
    /// SettingChanged carries it (variants nested once or twice).
    static std::optional<uint> portalNumber(const QVariant& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void settingChanged(const QString& settingNamespace, const QString& key, const QDBusVariant& value);

private:
    void update(std::optional<uint> portalValue);

    std::optional<uint> portalValue_;
    ColorScheme scheme_;
};

}  // namespace yelk

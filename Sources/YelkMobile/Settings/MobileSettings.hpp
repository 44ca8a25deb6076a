#pragma once
// What the Settings page shows beside the controller's and the appearance
// store's own state: the themes each picker offers, the text-size stepper's
// label and steps, which sync note fits the build, the version line and the
// product's web address.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQmlIntegration>

namespace yelk {

class MobileSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double minimumTextSize READ minimumTextSize CONSTANT)
    Q_PROPERTY(double maximumTextSize READ maximumTextSize CONSTANT)
    Q_PROPERTY(QUrl website READ website CONSTANT)
public:
    explicit MobileSettings(QObject* parent = nullptr) : QObject(parent) {}

    static double minimumTextSize() { return 15; }
    static double maximumTextSize() { return 28; }
    /// The address behind "Visit Yelk", set when the app is built.
    static QUrl website();

    /// The themes in their fixed order whose `isDark` is `dark`.
    Q_INVOKABLE static QVariantList themes(bool dark);
    /// The colours `theme` draws with.
    Q_INVOKABLE static QVariant colorsOf(const QVariant& theme);
    /// Every theme in its fixed order.
    Q_INVOKABLE static QVariantList allThemes();
    /// "Text size: N pt", N the whole points of `size` (fraction dropped).
    Q_INVOKABLE static QString textSizeLabel(double size);
    /// Whether one step of `direction` (+1 or -1) from `size` stays within 15 to 28.
    Q_INVOKABLE static bool canStep(double size, int direction);
    /// `size` moved one whole point in `direction`; `size` itself when that leaves the range.
    Q_INVOKABLE static double step(double size, int direction);
    /// Whether `container` names a configured sync container: not empty and
    /// without an unexpanded "$(" build variable.
    Q_INVOKABLE static bool containerConfigured(const QString& container);
    /// The version row's value: `buildLabel` + " · Developer preview".
    Q_INVOKABLE static QString versionText(const QString& buildLabel);
    /// Hands the web address to the desktop's opener.
    Q_INVOKABLE static bool visitWebsite();
    /// Puts the web address on the clipboard.
    Q_INVOKABLE static void copyWebsite();
};

}  // namespace yelk

/*
 * Works out whether the desktop is light or dark and keeps that answer current. The constructor
 * asks the portal once over D-Bus, trying ReadOne and then Read, and resolves the number it gets
 * against the application palette. After that, two sources keep the result up to date: the
 * portal's SettingChanged signal and application palette changes caught by an event filter. Both
 * go through update, which stores the latest portal value so that a palette change is resolved
 * together with it, and which emits schemeChanged only when the resolved scheme really changes.
 */
#include "Appearance/YelkSystemColorScheme.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>

namespace yelk {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read is answered with the value inside one more variant; ReadOne (newer
// portals) without it. Try the newer method first.
std::optional<uint> readPortal(const QDBusConnection& bus, int timeoutMs) {
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    for (const char* method : {"ReadOne", "Read"}) {
        auto call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                   QString::fromLatin1(method));
        call << appearanceNamespace << colorSchemeKey;
        // A blocking call that waits up to timeoutMs, so constructing the object can stall for
        // that long on each of the two methods.
        const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            return YelkDesktopColorScheme::portalNumber(reply.arguments().constFirst());
        }
        // Only an UnknownMethod error lets the loop go on to Read; if Read fails as well, the
        // result is none.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            break;  // no portal, no such setting, or no answer in time
        }
    }
    return std::nullopt;
}

}  // namespace

YelkDesktopColorScheme::YelkDesktopColorScheme(QDBusConnection bus, int timeoutMs, QObject* parent)
    : YelkSystemColorScheme(parent), portalValue_(readPortal(bus, timeoutMs)),
      scheme_(resolve(portalValue_, QGuiApplication::palette())) {
    if (bus.isConnected()) {
        bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
    // The filter is what notices palette changes; without an application, only portal changes are
    // followed.
    if (qApp != nullptr) {
        qApp->installEventFilter(this);
    }
}

ColorScheme YelkDesktopColorScheme::scheme() const { return scheme_; }

ColorScheme YelkDesktopColorScheme::resolve(std::optional<uint> portalValue, const QPalette& palette) {
    // An empty optional never equals 1u or 2u, so no value, 0, or e.g. 3 falls through to the
    // palette: a Window lightness of 0.1 under WindowText at 0.9 gives dark.
    if (portalValue == 1u) {
        return YelkColorScheme::dark;
    }
    if (portalValue == 2u) {
        return YelkColorScheme::light;
    }
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF()
               ? YelkColorScheme::dark
               : YelkColorScheme::light;
}

std::optional<uint> YelkDesktopColorScheme::portalNumber(const QVariant& value) {
    QVariant unwrapped = value;
    // At most three layers are peeled, whether as a QDBusVariant held directly or as a
    // demarshalled QDBusArgument that carries a variant.
    for (int depth = 0; depth < 3; ++depth) {
        if (unwrapped.canConvert<QDBusVariant>() && unwrapped.metaType() == QMetaType::fromType<QDBusVariant>()) {
            unwrapped = unwrapped.value<QDBusVariant>().variant();
        } else if (unwrapped.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto argument = unwrapped.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType) {
                return std::nullopt;
            }
            unwrapped = qdbus_cast<QDBusVariant>(argument).variant();
        } else {
            break;
        }
    }
    // Only an exact uint counts; an int or a string gives none, which resolve treats as no
    // preference.
    if (unwrapped.metaType() != QMetaType::fromType<uint>()) {
        return std::nullopt;
    }
    return unwrapped.toUInt();
}

bool YelkDesktopColorScheme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        update(portalValue_);
    }
    // Always returns false, so the event still reaches the application.
    return false;
}

void YelkDesktopColorScheme::settingChanged(const QString& settingNamespace, const QString& key,
                                            const QDBusVariant& value) {
    if (settingNamespace == appearanceNamespace && key == colorSchemeKey) {
        // A value that cannot be read becomes none, and the palette then decides.
        update(portalNumber(value.variant()));
    }
}

void YelkDesktopColorScheme::update(std::optional<uint> portalValue) {
    // Stored even when the scheme stays the same, so a later palette change resolves against this
    // value.
    portalValue_ = portalValue;
    const ColorScheme now = resolve(portalValue_, QGuiApplication::palette());
    // std::exchange hands back the old scheme, so the signal fires only on a real switch.
    if (std::exchange(scheme_, now) != now) {
        emit schemeChanged();
    }
}

}  // namespace yelk

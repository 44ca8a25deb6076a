#include "YelkControls.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QNetworkRequest>
#include <QQuickItem>
#include <QQmlEngine>
#include <QQuickStyle>

namespace yelk {

void YelkControls::useStyle() { QQuickStyle::setStyle(QStringLiteral("YelkControls")); }

void YelkControls::prepare(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine keeps the factory, never owns it; one serves every engine.
    static YelkLocalNetworkFactory localOnly;
    engine.setNetworkAccessManagerFactory(&localOnly);
    YelkButtonKeys::install();
}

void YelkButtonKeys::install() {
    static YelkButtonKeys* installed = nullptr;
    if (installed != nullptr || QCoreApplication::instance() == nullptr) return;
    installed = new YelkButtonKeys(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
}

namespace {

/// Whether `event` is Return or Enter (the keypad's) without a modifier.
bool isPressKey(const QKeyEvent& event) {
    const bool key = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    return key && (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

/// Whether `object` is a control pressed as a button (a push button, a
/// switch, a check box, a row of a list of choices...) that Tab reaches and
/// that has the keyboard and can be pressed. A menu's rows are left to the
/// menu, and the rows a list view gives the keyboard to without Tab reaching
/// them to the list, which take Return themselves.
bool isFocusedButton(QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr || !item->inherits("QQuickAbstractButton") || item->inherits("QQuickMenuItem")) return false;
    const bool tabbed = (item->property("focusPolicy").toInt() & Qt::TabFocus) != 0;
    return tabbed && item->hasActiveFocus() && item->isEnabled() && item->isVisible();
}

}  // namespace

bool YelkButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto& key = static_cast<QKeyEvent&>(*event);
    if (!isPressKey(key) || !isFocusedButton(watched)) return false;
    if (type == QEvent::ShortcutOverride) {
        // The key is the button's: no shortcut takes it first.
        key.accept();
        return true;
    }
    // A whole press of Space per press of Return; its auto-repeats and its
    // release are the button's too, so that nothing else acts on them.
    if (type == QEvent::KeyPress && !key.isAutoRepeat()) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(watched, &press);
        QCoreApplication::sendEvent(watched, &release);
    }
    key.accept();
    return true;
}

bool YelkLocalNetwork::isLocal(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isLocalFile() || scheme == QLatin1String("qrc") || scheme == QLatin1String("data");
}

QNetworkReply* YelkLocalNetwork::createRequest(Operation operation, const QNetworkRequest& request,
                                               QIODevice* outgoingData) {
    if (isLocal(request.url())) return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    // A scheme no network handles: the reply fails with an error of its own
    // without any connection being made.
    QNetworkRequest refused(request);
    refused.setUrl(QUrl(QStringLiteral("yelk-refused:")));
    return QNetworkAccessManager::createRequest(operation, refused, outgoingData);
}

QNetworkAccessManager* YelkLocalNetworkFactory::create(QObject* parent) { return new YelkLocalNetwork(parent); }

}  // namespace yelk

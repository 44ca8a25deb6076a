#pragma once
// The style the programs draw their controls in and the engine set-up that
// goes with it: every control's text is shown as written, and nothing the
// window shows is fetched from the network.

#include <QNetworkAccessManager>
#include <QObject>
#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;

namespace yelk {

class YelkControls {
public:
    /// Chooses the style; before any QML that imports the controls is loaded.
    static void useStyle();
    /// Lets `engine` find the compiled-in modules and limits its network to
    /// the program's own files; Return and Enter press the button that has
    /// the keyboard from then on (see `YelkButtonKeys`).
    static void prepare(QQmlEngine& engine);
};

/// Return and Enter on the button that has the keyboard press it exactly as
/// Space does (a switch or a check box toggles, its action triggers), before any
/// shortcut of the window or of an alert (its default button) can take them.
/// Without a focused button they go on as usual. One filter serves the
/// whole application, so every button of every window and style follows it.
class YelkButtonKeys final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// Installs the filter on the application, once.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

/// The network of a QML engine that reaches only local files, the
/// program's resources and data URLs; a request for anything else fails at
/// once and sends nothing.
class YelkLocalNetwork final : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    /// Whether a request for `url` stays on this machine.
    static bool isLocal(const QUrl& url);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData = nullptr) override;
};

/// Makes every network of the engine it is given a `YelkLocalNetwork`.
class YelkLocalNetworkFactory final : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};

}  // namespace yelk

#pragma once
// What a window shows of a text holding markup: the text items showing it,
// with the format each reads its text in; and a listener on this machine that
// such markup names, to tell whether anything fetched it.

#include <QHostAddress>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace yelk::uitest {

/// A listener on 127.0.0.1 that counts the connections made to it.
class LocalListener {
public:
    LocalListener() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                socket->close();
                socket->deleteLater();
            }
        });
    }
    /// "http://127.0.0.1:" and the port.
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    /// The connections made so far, once what was under way has had its turn.
    int connections() {
        QTest::qWait(300);
        return connections_;
    }

private:
    QTcpServer server_;
    int connections_ = 0;
};

/// A text item of a window, and the format it reads its text in.
struct ShownText {
    /// The object name of the item or of the nearest named item around it.
    QString name;
    QString text;
    int format = 0;
};

/// The shown text items of `window`, popups included, whose text holds `part`.
inline std::vector<ShownText> shownTextsHolding(QQuickWindow& window, const QString& part) {
    std::vector<ShownText> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
            const QString text = item->property("text").toString();
            if (text.contains(part)) {
                QString name = item->objectName();
                for (QQuickItem* up = item->parentItem(); name.isEmpty() && up; up = up->parentItem()) {
                    name = up->objectName();
                }
                found.push_back({name, text, item->property("textFormat").toInt()});
            }
        }
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    QQuickItem* root = window.contentItem();
    while (root->parentItem()) root = root->parentItem();
    walk(root);
    return found;
}

/// Expects at least `least` shown texts of `window` to hold `part`, each read
/// as plain text, and those named `named` among them.
inline void expectShownAsWritten(QQuickWindow& window, const QString& part, std::size_t least,
                                 const QStringList& named = {}) {
    const auto shown = shownTextsHolding(window, part);
    EXPECT_GE(shown.size(), least);
    QStringList names;
    for (const ShownText& text : shown) {
        names << text.name;
        EXPECT_EQ(text.format, int(Qt::PlainText)) << text.name.toStdString() << ": " << text.text.toStdString();
    }
    for (const QString& name : named) {
        EXPECT_TRUE(names.contains(name)) << name.toStdString() << " among " << names.join(", ").toStdString();
    }
}

}  // namespace yelk::uitest

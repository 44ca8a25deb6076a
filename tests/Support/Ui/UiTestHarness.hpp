#pragma once
// Headless window tests for the app's screens: a test program's `main` calls
// `runUiTests`, which sets up the offscreen platform, the Basic style and
// fixed fonts; a `QmlScreen` loads one QML file into a window, finds items by
// objectName, clicks and types through QTest, reads accessibility names and
// saves grabs as PNG files into the folder named by YELK_GRAB_DIR.

#include <QImage>
#include <QProcess>
#include <functional>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <memory>

#include "Shell/YelkScenePhase.hpp"
#include "Appearance/YelkSystemColorScheme.hpp"

namespace yelk::uitest {

/// Runs every GoogleTest test in a QGuiApplication made for headless tests:
/// QT_QPA_PLATFORM=offscreen (unless set), the Basic style, the software
/// scene graph, DejaVu Sans at 13 pixels, LANG=en_US.UTF-8 and TZ=UTC, and
/// settings kept in a fresh XDG config folder of the run (and state kept in
/// a fresh XDG state folder). A warning of the
/// QML engine or Qt Quick (a binding loop, a TypeError, "Unable to assign",
/// console.warn(), ...) fails the test during which it is printed.
int runUiTests(int argc, char** argv);

/// Lets events run until `condition` holds, for at most `milliseconds`;
/// whether it held. For ASSERT_TRUE: a QTRY_ macro that times out fails
/// nothing in a GoogleTest test, it only returns from the function.
bool eventually(const std::function<bool()>& condition, int milliseconds = 5000);

/// Where `item` lies in its window, in scene coordinates.
inline QRectF sceneRect(const QQuickItem& item) {
    return item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
}

/// The contrast ratio of two colours as readability guidelines measure it:
/// from 1 (the same) to 21 (black on white); text wants at least 4.5.
double contrastRatio(const QColor& a, const QColor& b);

/// How well the text drawn inside `text` stands out in a grab: the contrast
/// between the colour most of `area` has (the background) and the pixel of
/// `text` that differs most from it (the core of a glyph). Both rectangles
/// are in the grab's pixels and clipped to it; 1 when nothing is drawn.
double textContrast(const QImage& grab, const QRect& area, const QRect& text);

/// The folder grabs are saved into (YELK_GRAB_DIR); empty when not set.
QString grabFolder();

/// A part of the test program that a test runs in a child process of its
/// own, for what only a whole process shows (how it ends, say): the program
/// started again with YELK_TEST_CHILD naming the part runs it, set up as for
/// the tests, in place of the tests; what it returns is the child's exit
/// status. Declare one as a namespace-scope object.
class ChildProgram {
public:
    ChildProgram(const char* name, std::function<int()> body);
    /// A process that runs the part `name` with `environment` over this
    /// process's own, not started yet.
    static std::unique_ptr<QProcess> make(const char* name, const QProcessEnvironment& environment);
};

/// Points XDG_CONFIG_HOME, where preference stores live, at a fresh folder
/// for as long as it lives, and back afterwards.
class ScopedConfigFolder {
public:
    ScopedConfigFolder();
    ~ScopedConfigFolder();
    ScopedConfigFolder(const ScopedConfigFolder&) = delete;
    ScopedConfigFolder& operator=(const ScopedConfigFolder&) = delete;

    QString path() const { return folder_.path(); }

private:
    QTemporaryDir folder_;
    QByteArray previous_;
};

/// A system colour scheme the test sets.
class ManualColorScheme : public YelkSystemColorScheme {
public:
    explicit ManualColorScheme(ColorScheme scheme = YelkColorScheme::light) : scheme_(scheme) {}
    ColorScheme scheme() const override { return scheme_; }
    /// Switches the scheme, telling listeners when it changes.
    void set(ColorScheme scheme);

private:
    ColorScheme scheme_;
};

/// Puts `phase` over the window and session `scenePhase` follows, as the
/// desktop would by minimizing, hiding or showing the window or locking the session.
void setScenePhase(YelkScenePhase& scenePhase, YelkScenePhase::Phase phase);

/// One QML file of the app's module loaded into a shown window.
class QmlScreen {
public:
    /// Loads `qrc:/qt/qml/YelkMobile/<file>` (or `file` itself when it is a
    /// "qrc:" or "file:" URL) with `initialProperties`; the root
    /// must be a window, or an item, which is then put into a window of
    /// `width` by `height`. Waits until the window is exposed and has drawn.
    /// Fails the current test (and leaves `window()` null) when loading fails.
    explicit QmlScreen(const QString& file, const QVariantMap& initialProperties = {}, int width = 1100,
                       int height = 760);
    ~QmlScreen();
    QmlScreen(const QmlScreen&) = delete;
    QmlScreen& operator=(const QmlScreen&) = delete;

    QQuickWindow* window() const { return window_; }
    QQmlEngine& engine() { return *engine_; }

    /// The item with `objectName`, searched in the whole window; null when none.
    QQuickItem* find(const QString& objectName) const;
    /// A string property of the item with `objectName` ("" when there is no such item).
    QString text(const QString& objectName, const char* property = "text") const;

    /// Clicks the centre of the item with `objectName`; false when there is none.
    bool click(const QString& objectName);
    /// Gives the item with `objectName` focus and types `text` into it key by key.
    bool type(const QString& objectName, const QString& text);
    /// Presses one key (with modifiers) into the window.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    /// The accessibility name of `item` (its Accessible.name, else what
    /// assistive tools would read).
    static QString accessibleName(QQuickItem* item);
    /// Whether assistive tools skip `item` (Accessible.ignored).
    static bool accessibleIgnored(QQuickItem* item);

    /// Lets the window draw what changed, then grabs it.
    QImage grab();
    /// Grabs the window and, when YELK_GRAB_DIR is set, saves it there as
    /// `<name>.png`; returns the saved path, or "" when not saved.
    QString saveGrab(const QString& name);

private:
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QObject> root_;
    std::unique_ptr<QQuickWindow> ownWindow_;
    QPointer<QQuickWindow> window_;
};

/// Whether the keyboard of `screen`'s window is in the item named `name`, or
/// in an item inside it (the text of a field, say).
inline bool keyboardIn(const QmlScreen& screen, const QString& name) {
    QQuickItem* item = screen.find(name);
    QQuickItem* focused = screen.window() ? screen.window()->activeFocusItem() : nullptr;
    return item != nullptr && focused != nullptr && (focused == item || item->isAncestorOf(focused));
}

}  // namespace yelk::uitest

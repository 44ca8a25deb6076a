#include "Support/Ui/UiTestHarness.hpp"

#include <QAccessible>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <map>

#include "Platform/Cloud/Executor.hpp"
#include "YelkControls.hpp"

Q_IMPORT_QML_PLUGIN(YelkMobilePlugin)
Q_IMPORT_QML_PLUGIN(YelkControlsPlugin)

namespace yelk::uitest {

namespace {

void setIfUnset(const char* name, const QByteArray& value) {
    if (qEnvironmentVariableIsEmpty(name)) {
        qputenv(name, value);
    }
}

// Items declared inside a window belong to it as objects but hang in its
// visual tree, which also holds popups and their contents: search that.
QQuickItem* findItem(QQuickItem* item, const QString& objectName) {
    if (item->objectName() == objectName) {
        return item;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}

/// Whether a message comes from the QML engine or Qt Quick: a binding loop, a
/// TypeError or ReferenceError, "Unable to assign", console.warn() and the
/// like, each named by the file and line of the QML that caused it.
bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtWarningMsg && type != QtCriticalMsg) {
        return false;
    }
    const QLatin1StringView category(context.category ? context.category : "");
    for (const char* prefix : {"qml", "js", "qt.qml", "qt.quick"}) {
        if (category.startsWith(QLatin1StringView(prefix))) {
            return true;
        }
    }
    for (const char* prefix : {"qrc:", "file:", "<Unknown File>", "QQmlComponent", "QQmlExpression"}) {
        if (message.startsWith(QLatin1StringView(prefix))) {
            return true;
        }
    }
    return false;
}

QtMessageHandler printingHandler = nullptr;

/// Prints every message as before; a QML warning also fails the test that
/// runs (or, between tests, the whole run), naming the warning.
void failOnQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isQmlWarning(type, context, message)) {
        // console.warn() names its place only in the context.
        const QString file = QString::fromUtf8(context.file ? context.file : "");
        const QString place = file.isEmpty() || message.startsWith(file)
                                  ? QString()
                                  : QStringLiteral(" (%1:%2)").arg(file).arg(context.line);
        ADD_FAILURE() << "QML warning: " << message.toStdString() << place.toStdString();
    }
    if (printingHandler) {
        printingHandler(type, context, message);
    }
}

QObject* accessibleAttached(QQuickItem* item) {
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached")) {
            return child;
        }
    }
    return nullptr;
}

/// The parts of the program that run as child processes, by name.
std::map<std::string, std::function<int()>>& childPrograms() {
    static std::map<std::string, std::function<int()>> programs;
    return programs;
}

constexpr const char* childVariable = "YELK_TEST_CHILD";

/// Frees the textures Qt's software renderer made for images (a drop-down's
/// arrow, say). It frees them when the last window it draws closes; those it
/// still holds when the program ends are never freed, and the leak checker of
/// a sanitizer build reports them. A window shown and closed last frees them.
void releaseRendererTextures() {
    QQuickWindow last;
    last.resize(8, 8);
    last.show();
    // Drawn or not, its closing frees them.
    [[maybe_unused]] const bool drawn = QTest::qWaitForWindowExposed(&last);
}

}  // namespace

bool eventually(const std::function<bool()>& condition, int milliseconds) {
    return QTest::qWaitFor(condition, milliseconds);
}

ChildProgram::ChildProgram(const char* name, std::function<int()> body) {
    childPrograms().emplace(name, std::move(body));
}

std::unique_ptr<QProcess> ChildProgram::make(const char* name, const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) variables.insert(key, environment.value(key));
    variables.insert(QString::fromLatin1(childVariable), QString::fromLatin1(name));
    process->setProcessEnvironment(variables);
    process->setProgram(QCoreApplication::applicationFilePath());
    return process;
}

int runUiTests(int argc, char** argv) {
    setIfUnset("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANG", "en_US.UTF-8");
    qputenv("TZ", "UTC");
    // Settings written by the screens under test stay inside the run.
    const ScopedConfigFolder configFolder;
    // So do exports, hand-offs and instance sockets, so that test programs
    // running side by side never remove or answer each other's; a child
    // process keeps its parent's.
    const QTemporaryDir runtimeFolder;
    if (qgetenv(childVariable).isEmpty()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder.path()));
    // And so does unsaved text the app keeps as it ends, a library opened
    // without a folder of its own and whatever goes below the home folder:
    // no test reads, brings back or removes anything of the user's.
    const QTemporaryDir stateFolder;
    const QTemporaryDir dataFolder;
    const QTemporaryDir homeFolder;
    if (qgetenv(childVariable).isEmpty()) {
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateFolder.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataFolder.path()));
        qputenv("HOME", QFile::encodeName(homeFolder.path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(homeFolder.path() + QStringLiteral("/.cache")));
    }

    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication application(argc, argv);
    // The programs' own style and engine set-up.
    YelkControls::useStyle();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);

    if (const QByteArray child = qgetenv(childVariable); !child.isEmpty()) {
        const auto found = childPrograms().find(child.toStdString());
        return found == childPrograms().end() ? 127 : found->second();
    }
    ::testing::InitGoogleTest(&argc, argv);
    printingHandler = qInstallMessageHandler(failOnQmlWarnings);
    const int result = RUN_ALL_TESTS();
    // Server calls a test left running end while what they use is still there.
    cloud::ThreadExecutor::endAll();
    releaseRendererTextures();
    return result;
}

QString grabFolder() { return qEnvironmentVariable("YELK_GRAB_DIR"); }

double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& color) {
        const auto linear = [](double channel) {
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double textContrast(const QImage& grab, const QRect& area, const QRect& text) {
    const QImage image = grab.convertToFormat(QImage::Format_RGB32);
    const QRect inArea = area.intersected(image.rect());
    const QRect inText = text.intersected(inArea);
    std::map<QRgb, int> counts;
    for (int y = inArea.top(); y <= inArea.bottom(); ++y) {
        for (int x = inArea.left(); x <= inArea.right(); ++x) ++counts[image.pixel(x, y)];
    }
    if (counts.empty() || inText.isEmpty()) return 1;
    const QColor background(
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first);
    double most = 1;
    for (int y = inText.top(); y <= inText.bottom(); ++y) {
        for (int x = inText.left(); x <= inText.right(); ++x) {
            most = std::max(most, contrastRatio(background, QColor(image.pixel(x, y))));
        }
    }
    return most;
}

ScopedConfigFolder::ScopedConfigFolder() : previous_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_.path()));
}

ScopedConfigFolder::~ScopedConfigFolder() { qputenv("XDG_CONFIG_HOME", previous_); }

void ManualColorScheme::set(ColorScheme scheme) {
    if (std::exchange(scheme_, scheme) != scheme) {
        emit schemeChanged();
    }
}

void setScenePhase(YelkScenePhase& scenePhase, YelkScenePhase::Phase phase) { scenePhase.setOverride(phase); }

QmlScreen::QmlScreen(const QString& file, const QVariantMap& initialProperties, int width, int height)
    : engine_(std::make_unique<QQmlEngine>()) {
    YelkControls::prepare(*engine_);
    const bool isUrl = file.startsWith(QLatin1String("qrc:")) || file.startsWith(QLatin1String("file:"));
    QQmlComponent component(engine_.get(), QUrl(isUrl ? file : QStringLiteral("qrc:/qt/qml/YelkMobile/") + file));
    // Qt 6.4 crashes when asked to create a component that failed to load.
    if (!component.isError()) {
        root_.reset(component.createWithInitialProperties(initialProperties));
    }
    if (!root_) {
        ADD_FAILURE() << "Could not load " << file.toStdString() << ": " << component.errorString().toStdString();
        return;
    }
    if (auto* window = qobject_cast<QQuickWindow*>(root_.get())) {
        window_ = window;
        window->resize(width, height);
    } else if (auto* item = qobject_cast<QQuickItem*>(root_.get())) {
        ownWindow_ = std::make_unique<QQuickWindow>();
        ownWindow_->resize(width, height);
        item->setParentItem(ownWindow_->contentItem());
        item->setSize(QSizeF(width, height));
        window_ = ownWindow_.get();
    } else {
        ADD_FAILURE() << file.toStdString() << " makes neither a window nor an item";
        return;
    }
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_)) {
        ADD_FAILURE() << "The window of " << file.toStdString() << " was never shown";
    }
}

QmlScreen::~QmlScreen() {
    // The window the component made goes before its engine.
    root_.reset();
    ownWindow_.reset();
}

QQuickItem* QmlScreen::find(const QString& objectName) const {
    return window_ ? findItem(window_->contentItem(), objectName) : nullptr;
}

QString QmlScreen::text(const QString& objectName, const char* property) const {
    const QQuickItem* item = find(objectName);
    return item ? item->property(property).toString() : QString();
}

bool QmlScreen::click(const QString& objectName) {
    QQuickItem* item = find(objectName);
    if (item == nullptr) {
        return false;
    }
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

bool QmlScreen::type(const QString& objectName, const QString& text) {
    QQuickItem* item = find(objectName);
    if (item == nullptr) {
        return false;
    }
    item->forceActiveFocus();
    // One key event per character, carrying the character as its text, as an
    // input method would deliver letters of any script.
    for (const QChar character : text) {
        QTest::sendKeyEvent(QTest::Click, window_, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
    return true;
}

void QmlScreen::key(Qt::Key key, Qt::KeyboardModifiers modifiers) { QTest::keyClick(window_, key, modifiers); }

QString QmlScreen::accessibleName(QQuickItem* item) {
    if (item == nullptr) {
        return {};
    }
    if (QObject* attached = accessibleAttached(item)) {
        const QString name = attached->property("name").toString();
        if (!name.isEmpty()) {
            return name;
        }
    }
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(item);
    return interface ? interface->text(QAccessible::Name) : QString();
}

bool QmlScreen::accessibleIgnored(QQuickItem* item) {
    QObject* attached = item ? accessibleAttached(item) : nullptr;
    return attached != nullptr && attached->property("ignored").toBool();
}

QImage QmlScreen::grab() {
    if (!window_) {
        return {};
    }
    QCoreApplication::processEvents();
    return window_->grabWindow();
}

QString QmlScreen::saveGrab(const QString& name) {
    const QImage image = grab();
    const QString folder = grabFolder();
    if (folder.isEmpty() || image.isNull()) {
        return {};
    }
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

}  // namespace yelk::uitest

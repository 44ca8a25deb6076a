// Alerts as the window draws them: what opening the library has to say is on
// screen from the window's first frames, while files handed to the app go in
// meanwhile; and an alert lies above every sheet and popup that is open when
// it comes up or that opens after it, for the eye and for the keyboard.

#include <QQmlProperty>
#include <QTest>
#include <QUrl>
#include <fstream>

#include "Platform/Files.hpp"
#include "Settings/MobileLibraryTools.hpp"
#include "Store/Probe.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

/// The item a popup draws itself in; null for anything else.
QQuickItem* drawnPopupItem(const QObject* popup) {
    for (QObject* child : popup->children()) {
        if (child->inherits("QQuickPopupItem")) return static_cast<QQuickItem*>(child);
    }
    return nullptr;
}

class AlertDrawing : public uitest::AppWindowFixture {
protected:
    static QObject* windowAlert(QmlScreen& screen, const char* name) {
        return screen.window()->property(name).value<QObject*>();
    }

    /// The pixels of `area` (scene coordinates) as the window draws them,
    /// with `hidden` (a popup) see-through meanwhile when given.
    static QImage drawnArea(QmlScreen& screen, const QRectF& area, QObject* hidden = nullptr) {
        const QVariant opacity = hidden ? hidden->property("opacity") : QVariant();
        if (hidden) hidden->setProperty("opacity", 0.0);
        const QImage grab = screen.grab();
        if (hidden) hidden->setProperty("opacity", opacity);
        const qreal ratio = grab.devicePixelRatio();
        return grab.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
    }

    /// Whether the window shows `alert` where it lies: making it see-through
    /// changes that area, and making any other open popup see-through (a
    /// sheet, a picker, a menu) changes nothing there.
    static ::testing::AssertionResult drawnOnTop(QmlScreen& screen, QObject* alert) {
        if (alert == nullptr || !alert->property("visible").toBool()) {
            return ::testing::AssertionFailure() << "the alert is not open, or not shown";
        }
        // Within the rounded corners, where what lies under the alert shows.
        auto* background = alert->property("background").value<QQuickItem*>();
        const qreal corner = background->property("radius").toReal() + 2;
        const QRectF area = uitest::sceneRect(*background).adjusted(corner, corner, -corner, -corner);
        const QImage shown = drawnArea(screen, area);
        if (drawnArea(screen, area, alert) == shown) {
            return ::testing::AssertionFailure() << "nothing of the alert is drawn";
        }
        QQuickItem* layer = drawnPopupItem(alert)->parentItem();
        for (QQuickItem* item : layer->childItems()) {
            QObject* other = item->inherits("QQuickPopupItem") ? item->parent() : nullptr;
            if (other == nullptr || other == alert || !item->isVisible()) continue;
            if (drawnArea(screen, area, other) != shown) {
                return ::testing::AssertionFailure() << other->objectName().toStdString() << " is drawn over the alert";
            }
        }
        return ::testing::AssertionSuccess();
    }

    /// A library folder whose database was emptied while its attachment
    /// files stayed, as a lost "Library.sqlite" leaves it.
    fs::path libraryWithoutItsDatabase() {
        const fs::path root = data() / "Lib" / "Lost";
        {
            const auto library = open({}, root, false);
            add(*library, "# Trip");
        }
        files::writeAtomically(root / "Attachments" / (Uuid::random().string() + ".png"), std::string("picture"));
        testing::writeText(root / "Library.sqlite", "");
        return root;
    }
    /// A Markdown file handed to the app, as a file URL.
    QString handedOver(const std::string& name, const std::string& text) {
        const fs::path path = data() / name;
        testing::writeText(path, text);
        return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
    }
    bool holdsNoteTitled(const std::string& title) const {
        const auto& notes = library_->allNotes();
        return std::any_of(notes.begin(), notes.end(), [&](const Note& note) { return note.title == title; });
    }
};

// The program makes the window before the scene follows it: the window's
// content comes up while the scene is not active yet, under the privacy
// cover, and every message of opening is raised then.
TEST_F(AlertDrawing, WhatOpeningTheLibrarySaysIsDrawnOnTheFirstFramesOfTheWindow) {
    struct Case {
        const char* name;
        std::function<fs::path()> folder;
        /// The alert that says it; none where the notice in place of the
        /// notes says it, with no alert saying it again.
        const char* alert;
        QString message;
    };
    const QString failed = QString::fromUtf8(MobileLibrary::openFailurePrefix);
    const Case cases[] = {
        {"lost-database", [&] { return libraryWithoutItsDatabase(); }, "noticeAlert",
         QString::fromUtf8(MobileLibrary::missingDatabaseNotice)},
        {"cannot-open",
         [&] {
             files::writeAtomically(data() / "Blocked", std::string("x"));
             return data() / "Blocked";
         },
         nullptr, failed},
        {"damaged-database",
         [&] {
             const fs::path root = data() / "Lib" / "Damaged";
             files::createFolders(root);
             testing::writeText(root / "Library.sqlite", std::string(4096, 'x'));
             return root;
         },
         nullptr, failed},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
        attach(open({"--uitesting"}, test.folder()));
        auto screen = show(1024, 768);
        uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
        screen->saveGrab(QStringLiteral("AlertDrawing-opening-%1").arg(test.name));
        if (!test.alert) {
            EXPECT_TRUE(library_->openFailure().startsWith(test.message)) << library_->openFailure().toStdString();
            EXPECT_TRUE(screen->text("noLibraryNotice.description").startsWith(library_->openFailureReason()))
                << screen->text("noLibraryNotice.description").toStdString();
            EXPECT_TRUE(screen->find("noLibraryNotice.description")->isVisible());
            EXPECT_FALSE(windowAlert(*screen, "errorAlert")->property("visible").toBool());
            continue;
        }
        QObject* alert = windowAlert(*screen, test.alert);
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(screen->text(QString::fromLatin1(test.alert) + "Message").startsWith(test.message))
            << screen->text(QString::fromLatin1(test.alert) + "Message").toStdString();
        EXPECT_TRUE(drawnOnTop(*screen, alert));
        // Seen, it goes with Escape.
        screen->key(Qt::Key_Escape);
        EXPECT_TRUE(eventually([&] { return !alert->property("visible").toBool(); }));
    }
    EXPECT_FALSE(library_->hasLibrary()) << "the damaged database was not taken for a new one";
}

TEST_F(AlertDrawing, FilesHandedOverGoInWhileTheNoticeOfOpeningIsUp) {
    attach(open({"--uitesting"}, libraryWithoutItsDatabase()));
    auto screen = show(1024, 768);
    QObject* notice = windowAlert(*screen, "noticeAlert");
    ASSERT_TRUE(notice->property("visible").toBool());
    app_->incoming()->receive(handedOver("Handed.md", "# Handed over\n\nWhile the notice was up.\n"));
    ASSERT_TRUE(eventually([&] { return !library_->busy() && holdsNoteTitled("Handed over"); }));
    EXPECT_TRUE(app_->incoming()->urls().isEmpty());
    // The note opened under the notice, which stays until the user dismisses it.
    EXPECT_EQ(library_->selectedNote()->title, "Handed over");
    EXPECT_TRUE(drawnOnTop(*screen, notice));
    screen->saveGrab("AlertDrawing-notice-over-handed-note");
    ASSERT_TRUE(screen->click("noticeAlertOK"));
    ASSERT_TRUE(eventually([&] { return !notice->property("visible").toBool(); }));
    EXPECT_TRUE(library_->notice().isEmpty());
}

TEST_F(AlertDrawing, AMessageRaisedWhileTheAppIsAwayIsDrawnWhenItComesBack) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(1024, 768);
    QObject* alert = windowAlert(*screen, "errorAlert");
    uitest::setScenePhase(scenePhase_, YelkScenePhase::background);
    library_->setErrorMessage("Sync stopped while you were away.");
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->find("errorAlertMessage")->isVisible()) << "nothing shows under the privacy cover";
    uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
    EXPECT_TRUE(drawnOnTop(*screen, alert));
    screen->saveGrab("AlertDrawing-raised-while-away");
    screen->key(Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !alert->property("visible").toBool(); }));
}

// Each sheet of the window, open when the alert comes up.
TEST_F(AlertDrawing, AnAlertIsDrawnAboveTheSheetOpenWhenItComesUp) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    struct Case {
        const char* name;
        std::function<void(MobileRootNavigation&, bool)> present;
        const char* shownItem;
    };
    const Case cases[] = {
        {"settings", [](MobileRootNavigation& nav, bool on) { nav.setShowSettings(on); }, "mobile.settings.title"},
        {"import", [](MobileRootNavigation& nav, bool on) { nav.setShowImport(on); }, "filePicker.cancel"},
        {"templates", [](MobileRootNavigation& nav, bool on) { nav.setShowTemplates(on); }, "template-blank"},
        {"capture", [](MobileRootNavigation& nav, bool on) { nav.setShowCapture(on); }, "mobile.capture.heading"},
    };
    auto screen = show(1024, 768);
    QObject* alert = windowAlert(*screen, "errorAlert");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.present(*navigation(*screen), true);
        ASSERT_TRUE(eventually([&] { return shown(*screen, test.shownItem); }));
        library_->setErrorMessage(QStringLiteral("Raised over the %1 sheet.").arg(test.name));
        QCoreApplication::processEvents();
        EXPECT_TRUE(drawnOnTop(*screen, alert));
        screen->saveGrab(QStringLiteral("AlertDrawing-over-%1").arg(test.name));
        // Escape goes to what is on top.
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !alert->property("visible").toBool(); }));
        EXPECT_TRUE(shown(*screen, test.shownItem));
        test.present(*navigation(*screen), false);
        ASSERT_TRUE(eventually([&] { return !shown(*screen, test.shownItem); }));
    }
}

// A backup reports what it left out of the library's damaged history as
// the share sheet offering the package opens.
TEST_F(AlertDrawing, ABackupsReportIsDrawnAboveTheShareSheetThatOpensAfterIt) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = add(*library_, "# Trip");
    ASSERT_TRUE(library_->select(note.id));
    files::createFolders(data() / "picked");
    for (const char* name : {"first.bin", "second.bin"}) {
        testing::writeText(data() / "picked" / name, name);
        insertAttachment(*library_, data() / "picked" / name);
    }
    NoteRepositoryProbe::execute(*library_->repository(), "UPDATE historyAssets SET payload=X'00112233'");
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        navigation(*screen)->openSettings();
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.library-tools"); }));
        auto* tools = screen->find("mobile.library-tools")->property("model").value<MobileLibraryTools*>();
        tools->createBackup();
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.share.close"); }));
        QObject* alert = windowAlert(*screen, "errorAlert");
        EXPECT_TRUE(screen->text("errorAlertMessage").startsWith("Yelk left one earlier version out of this backup"))
            << screen->text("errorAlertMessage").toStdString();
        EXPECT_TRUE(drawnOnTop(*screen, alert));
        screen->saveGrab(QStringLiteral("AlertDrawing-backup-report-over-share-%1").arg(size.width()));
        // The keyboard is the alert's: Escape closes it and leaves the sheet.
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !alert->property("visible").toBool(); }));
        EXPECT_TRUE(shown(*screen, "mobile.share.close"));
        screen->saveGrab(QStringLiteral("AlertDrawing-share-after-report-%1").arg(size.width()));
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.share.close"); }));
    }
}

}  // namespace
}  // namespace yelk

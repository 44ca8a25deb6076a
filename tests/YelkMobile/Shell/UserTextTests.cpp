// Text a user or a file wrote (a note's title, a saved search's name, a file
// name) is shown as written on every screen that shows it: never read as
// markup, so a tag in it draws nothing and loads nothing. A listener on this
// machine is named by those tags and must never be reached.

#include <QNetworkReply>
#include <QQmlEngine>

#include "Editor/MobileNoteView.hpp"
#include "Platform/Files.hpp"
#include "Workflow/YelkFilePickerModel.hpp"
#include "YelkControls.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "Support/Ui/PlainTextChecks.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

using uitest::LocalListener;

/// What every markup text here holds, however a file name changes it.
const QString marker = QStringLiteral("<img src=");

class UserText : public uitest::AppWindowFixture {
protected:
    static bool opened(QObject* popup) { return popup && popup->property("opened").toBool(); }
    static MobileNoteView* noteView(QmlScreen& screen) {
        return screen.find("noteScreen")->property("view").value<MobileNoteView*>();
    }
    /// Expects the window to show the markup as written, `least` times at
    /// least, in the texts `named` among others.
    static void expectPlain(QmlScreen& screen, std::size_t least, const QStringList& named = {}) {
        screen.grab();
        uitest::expectShownAsWritten(*screen.window(), marker, least, named);
    }
};

TEST_F(UserText, MarkupInTitlesNamesAndFilesIsShownAsWrittenAndLoadsNothing) {
    LocalListener listener;
    const QString server = listener.address();
    const std::string title = QStringLiteral("<b>b</b> <img src=\"%1/x.png\"> &amp; <a href=\"%1/a\">a</a>")
                                  .arg(server)
                                  .toStdString();
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    Note note = add(*library_, "# " + title + "\n\nA first line #work");
    note.markdown = "# " + title + "\n\nA second line #work";
    note = library_->repository()->save(note, true);
    LibraryWorkflow::open(library_->repository()->root())
        ->saveSearch(SavedSearch{Uuid::random(), "<i>i</i> <img src=\"" + server.toStdString() + "/s.png\">",
                                 "<img src=\"" + server.toStdString() + "/q.png\">", LibraryFilter::tag("work")});
    // A notice naming the note, one line for each thing it names.
    library_->addNotice(QStringLiteral("These texts came back:\n\u2022 %1\n\u2022 Groceries")
                            .arg(QString::fromStdString(note.title)));
    ASSERT_TRUE(QString::fromStdString(note.title).contains(marker)) << note.title;

    const fs::path folder = data() / "Picked";
    files::createFolders(folder);
    // A file's name holds no "/": its markup names no address.
    const std::string fileName = "<b>b<b> <img src=f.png>";
    files::writeAtomically(folder / (fileName + ".md"), std::string_view("# Kept"));
    const fs::path backups = data() / "Backups" / (fileName + ".yelkbackup");
    files::createFolders(backups / "Attachments");
    files::writeAtomically(backups / "manifest.json", std::string_view("{}"));

    auto screen = show(1024, 768);
    QObject* notice = screen->window()->property("noticeAlert").value<QObject*>();

    struct Case {
        const char* screen;
        std::function<void()> reach;
        std::size_t least;
        QStringList named;
    };
    const Case cases[] = {
        {"notice alert",
         [&] {
             ASSERT_TRUE(eventually([&] { return opened(notice); }));
             // The notice keeps its lines.
             EXPECT_GE(screen->find("noticeAlertMessage")->property("lineCount").toInt(), 3);
         },
         1, {"noticeAlertMessage"}},
        {"note list, sidebar and note screen",
         [&] {
             ASSERT_TRUE(screen->click("noticeAlertOK"));
             ASSERT_TRUE(eventually([&] { return !opened(notice); }));
             ASSERT_TRUE(navigation(*screen)->openNote(QString::fromStdString(note.id.string())));
             ASSERT_TRUE(eventually([&] { return noteView(*screen)->title().contains(marker); }));
         },
         // The row and the note screen's title at least.
         2, {}},
        {"history sheet",
         [&] {
             noteView(*screen)->openHistory();
             ASSERT_TRUE(eventually([&] { return shown(*screen, "history.done"); }));
         },
         1, {"history-source"}},
        {"share popup",
         [&] {
             ASSERT_TRUE(screen->click("history.done"));
             ASSERT_TRUE(eventually([&] { return !shown(*screen, "history.done"); }));
             noteView(*screen)->exportNote(QStringLiteral("markdown"));
             ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.share.close"); }));
         },
         1, {"mobile.share.name"}},
        {"file picker",
         [&] {
             QObject* sheet = screen->find("noteScreen")->property("shareSheet").value<QObject*>();
             QObject* picker = sheet->property("savePicker").value<QObject*>();
             ASSERT_TRUE(screen->click("mobile.share.copy"));
             ASSERT_TRUE(eventually([&] { return opened(picker); }));
             picker->property("folderModel").value<YelkFilePickerModel*>()->show(
                 QString::fromStdString(folder.string()));
         },
         1, {}},
        {"restore confirmation",
         [&] {
             screen->key(Qt::Key_Escape);
             screen->key(Qt::Key_Escape);
             ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.share.close"); }));
             app_->incoming()->receive(QString::fromStdString(backups.string()));
             ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.restoreConfirmation.backup"); }));
         },
         1, {"mobile.restoreConfirmation.backup"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.screen);
        test.reach();
        expectPlain(*screen, test.least, test.named);
        screen->saveGrab(QStringLiteral("UserText-") + QString::fromLatin1(test.screen).replace(' ', '-'));
    }
    EXPECT_EQ(screen->window()->title(), "Yelk");
    EXPECT_EQ(listener.connections(), 0);
}

// The compact window shows the title in its own rows and bars.
TEST_F(UserText, TheCompactWindowShowsMarkupInTitlesAsWritten) {
    LocalListener listener;
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note =
        add(*library_, "# <b>b</b> <img src=\"" + listener.address().toStdString() + "/x.png\">\n\nText #work");
    auto screen = show(390, 844);
    expectPlain(*screen, 1);
    ASSERT_TRUE(navigation(*screen)->openNote(QString::fromStdString(note.id.string())));
    ASSERT_TRUE(eventually([&] { return noteView(*screen)->title().contains(marker); }));
    expectPlain(*screen, 1);
    screen->saveGrab(QStringLiteral("UserText-compact-note"));
    EXPECT_EQ(listener.connections(), 0);
}

// The engine's network reaches the program's own files and nothing else: a
// request for an address fails without a connection, while an engine without
// that network would have made one.
TEST(LocalNetwork, AnEngineFetchesNoAddressButLocalFiles) {
    struct Case {
        const char* engine;
        bool guarded;
    } const cases[] = {{"the programs' engine", true}, {"an engine as Qt makes it", false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.engine);
        LocalListener listener;
        QQmlEngine engine;
        if (test.guarded) YelkControls::prepare(engine);
        std::unique_ptr<QNetworkReply> reply(
            engine.networkAccessManager()->get(QNetworkRequest(QUrl(listener.address() + "/x.png"))));
        ASSERT_TRUE(uitest::eventually([&] { return reply->isFinished(); }));
        EXPECT_NE(reply->error(), QNetworkReply::NoError);
        EXPECT_EQ(listener.connections() > 0, !test.guarded);
    }
    // The program's own files are read as ever.
    QQmlEngine engine;
    YelkControls::prepare(engine);
    std::unique_ptr<QNetworkReply> own(engine.networkAccessManager()->get(
        QNetworkRequest(QUrl(QStringLiteral("qrc:/qt/qml/YelkMobile/Main.qml")))));
    ASSERT_TRUE(uitest::eventually([&] { return own->isFinished(); }));
    EXPECT_EQ(own->error(), QNetworkReply::NoError);
    EXPECT_FALSE(own->readAll().isEmpty());
    EXPECT_TRUE(YelkLocalNetwork::isLocal(QUrl(QStringLiteral("file:///tmp/x.png"))));
    EXPECT_TRUE(YelkLocalNetwork::isLocal(QUrl(QStringLiteral("qrc:/qt/qml/YelkMobile/Main.qml"))));
    EXPECT_FALSE(YelkLocalNetwork::isLocal(QUrl(QStringLiteral("http://127.0.0.1/x.png"))));
    EXPECT_FALSE(YelkLocalNetwork::isLocal(QUrl(QStringLiteral("https://127.0.0.1:8443/x.png"))));
    EXPECT_FALSE(YelkLocalNetwork::isLocal(QUrl(QStringLiteral("ftp://127.0.0.1/x.png"))));
}

}  // namespace
}  // namespace yelk

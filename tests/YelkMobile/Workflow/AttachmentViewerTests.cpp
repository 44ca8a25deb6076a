// The attachment viewer: what it shows for each kind of file of a plain and
// of a protected note (and of a locked one, and for a missing file), the load
// that reads and opens the bytes off the window's thread and drops a result
// that comes too late, images decoded at most 900 logical pixels wide within
// Qt's allocation limit, and closing when the app leaves the active state or
// the note locks, after which no temporary or cache folder holds what was
// opened.

#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QStandardPaths>
#include <thread>

#include "Editor/MobileNoteView.hpp"
#include "Platform/Files.hpp"
#include "Workflow/MobileAttachmentView.hpp"
#include "Workflow/MobileFiles.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/TestPictures.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

// The picture is a pale square on teal, so a 1200 by 600 request is 2:1. The viewer's 900-wide cap
// then gives 900 by 450, as the checks below expect.
QByteArray png(int width, int height) { return uitest::pictureBytes(width, height); }

// Writes a one-page Letter PDF with `text` centred in the top quarter of the page. The painter and
// writer live in an inner scope so that both finish the document before the buffer is read.
QByteArray pdf(const QString& text) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer draws into `buffer`, which stays open for writing until the function returns.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 28));
        painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter, text);
    }
    return buffer.data();
}

/// Bytes that are neither an image nor text, holding `marker` in the middle.
QByteArray binary(const QByteArray& marker) {
    // 512 bytes of the pattern index * 7 % 251. Every value is below 251, and index 0 and index
    // 251 give zero bytes, so the bytes read as neither text nor an image.
    QByteArray bytes(512, '\0');
    for (int index = 0; index < bytes.size(); ++index) bytes[index] = char(index * 7 % 251);
    // The marker sits between two copies of the pattern. With "plain marker" (12 bytes), the size
    // is 512 + 12 + 512 = 1036 bytes, which is 1.01 KiB.
    return bytes + marker + bytes;
}

/// Holds every load the viewer hands off until the test runs it, on a
/// thread of its own.
class HeldLoads {
public:
    // The runner is set through a static call, so while this object lives, every viewer's load is
    // queued here instead of run.
    HeldLoads() {
        MobileAttachmentView::setRunner([this](std::function<void()> work) { held_.push_back(std::move(work)); });
    }
    // Puts an empty runner back, so later viewers stop queuing into an object that is gone.
    ~HeldLoads() { MobileAttachmentView::setRunner({}); }
    // The installed lambda holds `this`, so a copy would leave the runner pointing at the
    // original's queue.
    HeldLoads(const HeldLoads&) = delete;
    HeldLoads& operator=(const HeldLoads&) = delete;

    std::size_t count() const { return held_.size(); }
    /// Runs the held loads on another thread, then lets their results arrive.
    void runAll() {
        // All held loads run in order on one worker thread, which is joined before `held_` is
        // cleared, so the vector is never touched from two threads at once.
        std::thread worker([this] {
            for (auto& work : held_) work();
        });
        worker.join();
        held_.clear();
        // Several rounds of the event loop give results sent back to this thread time to reach the
        // viewer.
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    }

private:
    std::vector<std::function<void()>> held_;
};

// Each test opens a library, then uses `attachTo` to make notes with one attachment each, and
// `present` or a bare `MobileAttachmentView` to open them.
class AttachmentViewer : public uitest::AppWindowFixture {
protected:
    /// A note of its own, protected (and unlocked) when asked, holding the file
    /// `name` with `bytes` as its one attachment.
    Attachment attachTo(const std::string& name, const QByteArray& bytes, bool protectedNote) {
        // Every call adds a new note, so each attachment has a note of its own and the cases do
        // not share state.
        Note note = add(*library_, "# " + name + "\n\nwith a file");
        if (protectedNote) {
            // Protection gives back the note in its new form; the session key then leaves it
            // unlocked, so its attachment is stored encrypted yet can still be opened.
            note = protect(*library_, note);
            MobileLibraryProbe::setSessionKey(*library_, note.id, keyOf(note));
        }
        // EXPECT rather than ASSERT: a failed selection is recorded and the attachment is still
        // inserted.
        EXPECT_TRUE(library_->select(note.id));
        // The file carries the attachment's name, which the viewer's header shows and the tests
        // compare against.
        const fs::path file = data() / "fixtures" / name;
        files::createFolders(file.parent_path());
        files::writeAtomically(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return insertAttachment(*library_, file);
    }
    /// Gives the note of `attachment` its unlock session again, when it is protected.
    void unlock(const Attachment& attachment) {
        // The note may be missing, and plain notes need no key. Tests call this before each case
        // because an earlier case's `lockAll` dropped every session.
        const auto note = library_->repository()->note(attachment.noteID);
        if (note && note->isProtected()) MobileLibraryProbe::setSessionKey(*library_, note->id, keyOf(*note));
    }
    // The same link form that the note's editor hands to `openAsset`, built from the attachment's
    // id.
    static QString link(const Attachment& attachment) {
        return "yelk-asset://" + QString::fromStdString(attachment.id.string());
    }
    static MobileNoteView* noteView(QmlScreen& screen) {
        return screen.find("noteScreen")->property("view").value<MobileNoteView*>();
    }
    static MobileAttachmentView* viewer(QmlScreen& screen) {
        return screen.find("noteScreen")->property("attachment").value<MobileAttachmentView*>();
    }
    /// Opens the note of `attachment` in the window and its viewer on it.
    void present(QmlScreen& screen, const Attachment& attachment) {
        // Going back to the list first lets `openNote` start from the same place in every case,
        // whatever was open before.
        navigation(screen)->showNotesList();
        ASSERT_TRUE(navigation(screen)->openNote(QString::fromStdString(attachment.noteID.string())));
        // One turn of the event loop lets the note screen and its view exist before the asset is
        // opened on it.
        QCoreApplication::processEvents();
        noteView(screen)->openAsset(link(attachment));
        // The Done button shows as soon as the viewer does, even while its load still runs.
        ASSERT_TRUE(uitest::eventually([&] { return shown(screen, "attachment.done"); }));
    }
    /// Whether a file below `folder` holds `bytes`.
    static bool anyFileHolds(const fs::path& folder, const QByteArray& bytes) {
        // Hidden and system files and every subfolder are included. A file that cannot be opened
        // counts as not holding the bytes.
        QDirIterator files(QString::fromStdString(folder.string()), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes)) return true;
        }
        return false;
    }

    // These point the runtime, temporary and cache folders under `data()`. The last check of
    // LeavingActiveOrLockingClosesIt scans them for plaintext.
    uitest::ScopedFolderVariable runtime_{"XDG_RUNTIME_DIR", data() / "runtime"};
    uitest::ScopedFolderVariable temporary_{"TMPDIR", data() / "tmp"};
    uitest::ScopedFolderVariable cache_{"XDG_CACHE_HOME", data() / "cache"};
};

TEST_F(AttachmentViewer, EachKindOfFileShowsItsRow) {
    // Opens the library and attaches it to the fixture before any notes are added.
    attach(open({"--uitesting"}, data() / "Lib" / "Local", false));
    const QByteArray markdown = "# Packing list\n\n- a map\n- a compass\n";
    struct Case {
        const char* fixture;
        std::string name;
        QByteArray bytes;
        bool protectedNote;
        const char* row;
        const char* title;        // of the notice, if the row has one
        const char* description;  // likewise
    };
    // `row` is the state the viewer settles on. A notice's title and description are read through
    // object names built from that row.
    const Case cases[] = {
        {"PNG", "photo.png", png(1200, 600), false, "image", nullptr, nullptr},
        {"PDF", "ticket.pdf", pdf("Boarding pass"), false, "pdf", nullptr, nullptr},
        {"Markdown", "list.md", markdown, false, "text", nullptr, nullptr},
        {"binary", "data.bin", binary("plain marker"), false, "file", "data.bin", nullptr},
        {"protected PNG", "secret.png", png(1200, 600), true, "image", nullptr, nullptr},
        {"protected PDF", "secret.pdf", pdf("Sealed pass"), true, "pdf", nullptr, nullptr},
        {"protected binary", "secret.bin", binary("sealed marker"), true, "protected", "Protected file",
         "This file is kept encrypted. Export the note as TextBundle to save an unlocked copy explicitly."},
    };
    auto screen = show(1024, 768);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fixture);
        // A fresh note per case, so an earlier case's attachment cannot be what shows.
        const Attachment attachment = attachTo(test.name, test.bytes, test.protectedNote);
        // Only attachments of protected notes are stored encrypted.
        EXPECT_EQ(attachment.isEncrypted, test.protectedNote);
        present(*screen, attachment);
        MobileAttachmentView* shownViewer = viewer(*screen);
        EXPECT_EQ(screen->text("attachment.header.title"), QString::fromStdString(test.name));
        // The row is awaited because the load runs on another thread and first shows "loading".
        ASSERT_TRUE(uitest::eventually([&] { return shownViewer->row() == QString::fromUtf8(test.row); }));
        if (test.title) {
            // For example, the protected binary row gives "attachment.protected.title" and
            // "attachment.protected.description".
            const QString notice = "attachment." + shownViewer->row();
            EXPECT_EQ(screen->text(notice + ".title"), QString::fromUtf8(test.title));
            if (test.description) {
                EXPECT_EQ(screen->text(notice + ".description"), QString::fromUtf8(test.description));
            }
        }
        if (shownViewer->row() == "image") {
            QQuickItem* image = screen->find("attachment.image");
            ASSERT_NE(image, nullptr);
            ASSERT_TRUE(uitest::eventually([&] { return image->property("hasImage").toBool(); }));
            // 1200 by 600 capped at 900 wide keeps the 2:1 ratio, giving 900 by 450.
            EXPECT_EQ(image->width(), 900) << "at most 900 wide";
            EXPECT_EQ(image->height(), 450);
        } else if (shownViewer->row() == "pdf") {
            ASSERT_NE(shownViewer->pdf(), nullptr);
            EXPECT_EQ(shownViewer->pdf()->pageCount(), 1);
            // The page item may not exist until the document has loaded, so it is looked up anew
            // on each try.
            ASSERT_TRUE(uitest::eventually([&] { return screen->find("attachment.pdf.page.0") &&
                        screen->find("attachment.pdf.page.0")->property("hasImage").toBool(); }));
        } else if (shownViewer->row() == "text") {
            EXPECT_EQ(screen->text("attachment.text"), QString::fromUtf8(markdown));
        } else if (shownViewer->row() == "file") {
            // 1036 bytes of `binary("plain marker")` divided by 1024 gives 1.01 KiB.
            EXPECT_EQ(screen->text("attachment.file.description"), "BIN file \u00B7 1.01 KiB");
            EXPECT_TRUE(shown(*screen, "attachment.open"));
        }
        ASSERT_TRUE(screen->click("attachment.done"));
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "attachment.done"); }));
        // Done clears the note view's asset and drops the loaded PDF and text, so nothing of the
        // file stays in memory.
        EXPECT_FALSE(noteView(*screen)->asset().has_value());
        EXPECT_EQ(shownViewer->pdf(), nullptr) << "nothing kept once closed";
        EXPECT_TRUE(shownViewer->text().isEmpty());
    }

    // A locked note: the notice at once; the load still runs and records why it opened nothing.
    const Attachment sealed = attachTo("locked.png", png(300, 200), true);
    // Locking before opening: the row is "locked" at once, with no wait, and later the load fails
    // with `lockedMessage` without changing the row.
    library_->lockAll();
    present(*screen, sealed);
    EXPECT_EQ(viewer(*screen)->row(), "locked");
    EXPECT_EQ(screen->text("attachment.locked.title"), "This note is locked");
    EXPECT_EQ(screen->text("attachment.locked.description"), "Unlock the note before opening its attachments.");
    ASSERT_TRUE(uitest::eventually([&] { return viewer(*screen)->failure() == QString::fromUtf8(lockedMessage); }));
    EXPECT_EQ(viewer(*screen)->row(), "locked");
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "attachment.done"); }));

    // A missing file: the store's message, verbatim.
    const Attachment missing = attachTo("gone.png", png(300, 200), false);
    // The record stays and only the stored file goes, so the store itself reports the failure.
    fs::remove(library_->repository()->assetURL(missing));
    // The store's own message for that attachment; the viewer must show this exact text.
    const std::string message = errorOf([&] { library_->attachmentData(missing); });
    ASSERT_FALSE(message.empty());
    present(*screen, missing);
    ASSERT_TRUE(uitest::eventually([&] { return viewer(*screen)->row() == QString("failed"); }));
    EXPECT_EQ(screen->text("attachment.failed.title"), "Couldn\u2019t open this file");
    EXPECT_EQ(screen->text("attachment.failed.description"), QString::fromStdString(message));
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "attachment.done"); }));
}

TEST_F(AttachmentViewer, ALinkInTheNoteOpensTheAttachmentItNames) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local", false));
    const Attachment attachment = attachTo("photo.png", png(400, 200), false);
    const Attachment elsewhere = attachTo("other.png", png(400, 200), false);
    auto screen = show(1024, 768);
    ASSERT_TRUE(navigation(*screen)->openNote(QString::fromStdString(attachment.noteID.string())));
    QCoreApplication::processEvents();
    // The editor item inside the note content, whose `openLink` runs as a tapped link does.
    QObject* editor = screen->find("mobile.note.content")->property("item").value<QObject*>();
    ASSERT_NE(editor, nullptr);
    const auto tap = [&](const QString& href) {
        QMetaObject::invokeMethod(editor, "openLink", Q_ARG(QString, href));
        QCoreApplication::processEvents();
    };
    // A link to an attachment the library has no record of (one its damaged
    // records lost) opens nothing and says so.
    tap(QString("yelk-asset://") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    EXPECT_FALSE(noteView(*screen)->asset().has_value());
    EXPECT_EQ(library_->errorMessage(), "This attachment is missing or its path is invalid.");
    // Cleared so that the next loop's empty-message checks start from nothing.
    library_->setErrorMessage({});
    QCoreApplication::processEvents();
    // Links that name no id, or are no attachment links, open nothing.
    for (const QString& href : {QString("yelk-asset://not-an-id"), QString("ftp://example.com/work")}) {
        tap(href);
        EXPECT_FALSE(noteView(*screen)->asset().has_value()) << href.toStdString();
        EXPECT_TRUE(library_->errorMessage().isEmpty()) << href.toStdString();
    }
    // An attachment of this note, and one of another note.
    for (const Attachment& linked : {attachment, elsewhere}) {
        tap(link(linked));
        ASSERT_TRUE(uitest::eventually([&] { return viewer(*screen)->row() == "image"; }));
        EXPECT_EQ(screen->text("attachment.header.title"), QString::fromStdString(linked.name));
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "attachment.done"); }));
    }
}

TEST_F(AttachmentViewer, OpenInDefaultAppHandsOverACopyNamedAsTheAttachment) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local", false));
    std::vector<QUrl> opened;
    // Records each URL handed to the opener instead of opening it, and reports success.
    MobileFiles::setOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    const QByteArray bytes = binary("handed over");
    const Attachment attachment = attachTo("report.bin", bytes, false);
    auto screen = show(1024, 768);
    present(*screen, attachment);
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "attachment.open"); }));
    ASSERT_TRUE(screen->click("attachment.open"));
    // Restored right after the click; the one recorded URL shows the hand-off happened during the
    // click.
    MobileFiles::setOpener({});
    ASSERT_EQ(opened.size(), 1u);
    const fs::path copy = MobileFiles::path(opened[0]);
    EXPECT_EQ(copy.filename(), "report.bin");
    // The copy sits in a folder of its own inside the hand-off folder, under the attachment's
    // name.
    EXPECT_EQ(copy.parent_path().parent_path(), MobileFiles::handOffFolder());
    EXPECT_NE(copy, library_->repository()->assetURL(attachment)) << "never the stored file";
    const Data copied = files::readFile(copy);
    // The copy holds the attachment's bytes, with no change.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(copied.data()), static_cast<qsizetype>(copied.size())), bytes);
}

// The load reads and opens the file off the window's thread; the viewer shows
// its spinner meanwhile. A result that arrives after the viewer closed, the
// app left the active state or the note locked is dropped unseen.
TEST_F(AttachmentViewer, ReadsOffTheWindowThreadAndDropsAResultThatComesTooLate) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local", false));
    const Attachment plain = attachTo("plain.png", png(640, 480), false);
    const Attachment sealed = attachTo("sealed.pdf", pdf("Sealed pass"), true);
    const Attachment sealedImage = attachTo("sealed.png", png(640, 480), true);
    // Held for the whole test, so each case's load waits until `runAll`.
    HeldLoads loads;

    struct Case {
        const char* moment;
        const Attachment* attachment;
        std::function<void(MobileAttachmentView&)> before;  // what happens while the load runs
        const char* row;                                     // what shows once it has ended
    };
    // `sealed` serves two cases; the unlock calls at the top of each pass undo the lock of the
    // "note locks" case.
    const Case cases[] = {
        {"nothing happens", &plain, [](MobileAttachmentView&) {}, "image"},
        {"the viewer closes", &sealed, [](MobileAttachmentView& view) { view.disappeared(); }, "loading"},
        {"the app leaves the active state", &sealedImage,
         [](MobileAttachmentView& view) { view.setActive(false); }, "loading"},
        {"the note locks", &sealed, [&](MobileAttachmentView&) { library_->lockAll(); }, "locked"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.moment);
        unlock(sealed);
        unlock(sealedImage);
        // A bare viewer with no window: the tests drive its appearance and activity directly.
        MobileAttachmentView view;
        view.setLibrary(library_.get());
        view.setAsset(*test.attachment);
        QSignalSpy dismissed(&view, &MobileAttachmentView::dismissRequested);
        view.appeared();
        EXPECT_EQ(view.row(), "loading") << "the spinner shows while the file is read elsewhere";
        // `runAll` empties the queue, so each case starts from zero and its one load shows as one.
        ASSERT_EQ(loads.count(), 1u) << "the read is handed off, not done here";

        // Runs while the load is held, which is the moment the result becomes too late.
        test.before(view);
        loads.runAll();
        EXPECT_EQ(view.row(), QString::fromUtf8(test.row));
        const bool shows = QString::fromUtf8(test.row) == "image";
        EXPECT_EQ(!view.imageSize().isEmpty(), shows);
        EXPECT_EQ(view.pdf(), nullptr);
        // A dismiss request is expected when the app leaves the active state or the note locks. It
        // is not expected when the viewer itself closed or nothing happened.
        EXPECT_EQ(dismissed.count() > 0, QString::fromUtf8(test.moment) != "nothing happens" &&
                                             QString::fromUtf8(test.moment) != "the viewer closes");
        MobileImageItem item;
        view.showImage(&item);
        // A fresh item receives nothing when the result was dropped.
        EXPECT_EQ(item.hasImage(), shows) << "a dropped result leaves nothing to show";
    }
}

TEST_F(AttachmentViewer, ImagesAreDecodedAtMost900LogicalPixelsWideWithinQtsLimit) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local", false));
    struct Case {
        const char* fixture;
        QByteArray bytes;
        bool protectedNote;
        qreal ratio;
        const char* row;
        QSize pixels;  // decoded
    };
    // At ratio 1, 3000 by 1500 becomes 900 by 450. At ratio 2, it becomes 1800 by 900 pixels,
    // still 900 by 450 logical. A 600 by 300 picture stays 600 by 300 at ratio 2, which is 300 by
    // 150 logical.
    const Case cases[] = {
        {"a wide photo", png(3000, 1500), false, 1, "image", {900, 450}},
        {"a wide photo on a dense screen", png(3000, 1500), false, 2, "image", {1800, 900}},
        {"a small picture", png(600, 300), false, 2, "image", {600, 300}},
        {"a huge picture", uitest::hugePNG(), false, 1, "file", {}},
        {"a huge protected picture", uitest::hugePNG(), true, 1, "protected", {}},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fixture);
        // Numbered names keep each case's stored file apart.
        const Attachment attachment = attachTo("picture" + std::to_string(++index) + ".png", test.bytes,
                                               test.protectedNote);
        MobileAttachmentView view;
        view.setLibrary(library_.get());
        view.setDevicePixelRatio(test.ratio);
        view.setAsset(attachment);
        view.appeared();
        ASSERT_TRUE(uitest::eventually([&] { return view.row() != "loading"; }));
        EXPECT_EQ(view.row(), QString::fromUtf8(test.row));
        MobileImageItem item;
        view.showImage(&item);
        EXPECT_EQ(item.hasImage(), !test.pixels.isEmpty());
        if (item.hasImage()) {
            EXPECT_EQ(item.image().size(), test.pixels);
            // The logical size is the decoded pixels divided by the ratio, so 1800 by 900 at ratio
            // 2 is 900 by 450.
            EXPECT_EQ(view.imageSize(), QSizeF(test.pixels) / test.ratio);
        }
    }
}

TEST_F(AttachmentViewer, LeavingActiveOrLockingClosesItAndNoFolderKeepsWhatWasOpened) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local", false));
    const QByteArray photo = png(800, 400);
    const QByteArray ticket = pdf("Sealed pass");
    const QByteArray other = binary("sealed marker 7f3a");
    const Attachment sealedPhoto = attachTo("secret.png", photo, true);
    const Attachment sealedTicket = attachTo("secret.pdf", ticket, true);
    const Attachment sealedOther = attachTo("secret.bin", other, true);
    const Attachment plainPhoto = attachTo("plain.png", png(800, 400), false);
    auto screen = show(1024, 768);

    struct Case {
        const char* event;
        const Attachment* attachment;
        std::function<void()> happen;
        bool closes;
    };
    const Case cases[] = {
        {"the app becomes inactive", &sealedPhoto, [&] { uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive); },
         true},
        {"the app goes to the background", &sealedTicket,
         [&] { uitest::setScenePhase(scenePhase_, YelkScenePhase::background); }, true},
        {"the note locks", &sealedOther, [&] { library_->lockAll(); }, true},
        {"every note locks over a plain file", &plainPhoto, [&] { library_->lockAll(); }, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.event);
        // Each case starts active and unlocked, since the one before it changed the phase or
        // locked every note.
        uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
        unlock(*test.attachment);
        present(*screen, *test.attachment);
        ASSERT_TRUE(uitest::eventually([&] { return viewer(*screen)->row() != "loading"; }));
        // Recorded so that the plain case can show that the lock left the row as it was.
        const QString row = viewer(*screen)->row();
        test.happen();
        QCoreApplication::processEvents();
        if (test.closes) {
            ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "attachment.done"); }));
            EXPECT_FALSE(noteView(*screen)->asset().has_value());
            EXPECT_EQ(viewer(*screen)->pdf(), nullptr);
            EXPECT_TRUE(viewer(*screen)->imageSize().isEmpty());
        } else {
            EXPECT_TRUE(shown(*screen, "attachment.done"));
            EXPECT_EQ(viewer(*screen)->row(), row);
            EXPECT_TRUE(screen->find("attachment.image")->property("hasImage").toBool());
            screen->key(Qt::Key_Escape);
            ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "attachment.done"); }));
        }
    }
    // Leaves the phase active for whatever runs after this test.
    uitest::setScenePhase(scenePhase_, YelkScenePhase::active);

    // Nothing opened was written to a temporary or cache folder.
    for (const QByteArray& plaintext : {photo, ticket, other}) {
        // 48 bytes from the middle of each plaintext. For the 1042-byte binary, the sample starts
        // at offset 521, inside the marker, and runs into the pattern after it.
        const QByteArray sample = plaintext.mid(plaintext.size() / 2, 48);
        for (const fs::path& folder : {data() / "runtime", data() / "tmp", data() / "cache"}) {
            EXPECT_FALSE(anyFileHolds(folder, sample)) << folder;
        }
    }
}

TEST_F(AttachmentViewer, GrabsOfEachRow) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local", false));
    struct Fixture {
        const char* row;
        std::string name;
        QByteArray bytes;
        bool protectedNote;
    };
    const Fixture fixtures[] = {
        {"image", "Harbour.png", png(1600, 900), false},
        {"pdf", "Ticket.pdf", pdf("Boarding pass"), true},
        {"text", "Packing list.md", "# Packing list\n\n- a map\n- a compass\n", false},
        {"file", "Readings.bin", binary("readings"), false},
        {"protected", "Readings.bin", binary("sealed readings"), true},
        {"failed", "Gone.png", png(300, 200), false},
        {"locked", "Locked.png", png(300, 200), true},
    };
    std::vector<std::pair<const Fixture*, Attachment>> attached;
    // Every fixture is attached once, before any look is shown, and reused for every look.
    for (const Fixture& fixture : fixtures) attached.emplace_back(&fixture, attachTo(fixture.name, fixture.bytes, fixture.protectedNote));
    // The sixth fixture, the "failed" one, loses its stored file so that its row fails.
    fs::remove(library_->repository()->assetURL(attached[5].second));
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        auto screen = show(look);
        for (const auto& [fixture, attachment] : attached) {
            SCOPED_TRACE(fixture->row);
            // Each look unlocks again, because the last fixture locked every note in the previous
            // look.
            unlock(attachment);
            // The locked fixture comes last, so this lock does not reach the fixtures before it in
            // the same look.
            if (QString::fromUtf8(fixture->row) == "locked") library_->lockAll();
            present(*screen, attachment);
            ASSERT_TRUE(uitest::eventually([&] { return viewer(*screen)->row() == QString::fromUtf8(fixture->row); }));
            if (QString::fromUtf8(fixture->row) == "pdf") {
                // The PDF grab waits for the first page to be drawn, not only for the row.
                ASSERT_TRUE(uitest::eventually([&] { return screen->find("attachment.pdf.page.0")->property("hasImage").toBool(); }));
            }
            screen->saveGrab(QStringLiteral("Attachment-%1-%2").arg(look.name, fixture->row));
            screen->key(Qt::Key_Escape);
            ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "attachment.done"); }));
        }
        // The spinner, while a load is held.
        HeldLoads loads;
        present(*screen, attached[0].second);
        EXPECT_TRUE(shown(*screen, "attachment.loading"));
        screen->saveGrab(QStringLiteral("Attachment-%1-loading").arg(look.name));
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "attachment.done"); }));
        // Runs the held load after the viewer closed, so it ends before the runner is put back
        // when this scope ends.
        loads.runAll();
    }
}

}  // namespace
}  // namespace yelk

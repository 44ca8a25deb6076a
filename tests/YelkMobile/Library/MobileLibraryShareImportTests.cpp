// Shared items through the controller: captures of the open library's scope
// become "#inbox" notes with their files attached, others wait, damaged ones
// are counted, and an import stopped at any step is finished by the next run
// on the same note.

#include <QProcess>
#include <QSignalSpy>

#include "Library/MobileCaptureImport.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Library/MobileTextPDFRenderer.hpp"
#include "Platform/Files.hpp"
#include "Shell/YelkBuildInfo.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

// A scope other than "Local", the scope the fixture's library opens, so captures staged under it
// are left in the inbox and counted as waiting rather than imported.
constexpr const char* otherScope = "Account-00112233445566778899aabb";

// Each test stages captures in an inbox under the fixture's data folder, then lets the library's
// controller import them and checks the notes, attachments, counts and what stays queued.
class SharedItems : public uitest::LibraryFixture {
protected:
    // The app group's name the library reads from its info; container() builds the inbox folder
    // from the same "group.test", so the two must change together.
    SharedItems() { info_ = json::Json{{"YelkAppGroup", "group.test"}}; }

    fs::path container() const { return data() / "groups" / "group.test"; }
    // A new CaptureInbox over the same folder on each call, so what one call stages another call,
    // or the library's import, sees.
    CaptureInbox inbox() const { return CaptureInbox(container()); }
    /// A library of the scope "Local" that imports shared items as a normal run does.
    std::unique_ptr<MobileLibrary> openLibrary() {
        auto library = openEmpty();
        // With testing left on, captureSharedItems does nothing (the last plain test shows this),
        // so it is turned off here to import as a normal run does.
        MobileLibraryProbe::setTesting(*library, false);
        return library;
    }
    // Files live under data()/"shared"; writing a name twice overwrites the earlier file.
    fs::path file(const std::string& name, const std::string& contents) {
        const auto path = data() / "shared" / name;
        fs::create_directories(path.parent_path());
        files::writeAtomically(path, contents);
        return path;
    }
    fs::path pdf(const std::string& name, const std::string& words) {
        // A real PDF whose text holds `words`, so the search test can find a word that is only
        // inside the file.
        const QByteArray bytes = MobileTextPDFRenderer::render(QString::fromStdString(words));
        return file(name, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    // Starts the import, waits for the background workers, then checks that the run has ended
    // before the test looks at its results.
    void importNow(MobileLibrary& library) {
        library.captureSharedItems();
        settleWorkers();
        EXPECT_FALSE(library.consumingCaptures());
    }
    std::size_t captureCount() const { return inbox().inspect().captures.size(); }
    /// The text a capture's note ends with after its files are attached.
    static std::string expectedText(const CaptureInbox::Capture& capture, const std::vector<Attachment>& attachments) {
        // The capture's own markdown comes first; each attachment's reference follows on its own
        // line, in the order of `attachments`.
        std::string text = MobileCaptureImport::markdown(capture);
        // Each reference gets a newline before and after, so two files add "\n" + first + "\n" +
        // "\n" + second + "\n".
        for (const auto& attachment : attachments) text += "\n" + AttachmentService::markdown(attachment) + "\n";
        return text;
    }
};

TEST_F(SharedItems, CapturesOfTheOpenScopeBecomeInboxNotesAndOthersWait) {
    const auto library = openLibrary();
    // Same text shape, two scopes: only the "Local" one may become a note.
    const auto mine = inbox().stage("Hello from elsewhere", {}, "Local");
    const auto theirs = inbox().stage("For the account", {}, otherScope);
    importNow(*library);

    const auto note = library->repository()->note(mine.id);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->markdown, "# Shared to Yelk\n\nHello from elsewhere\n\n#inbox\n");
    EXPECT_EQ(note->title, "Shared to Yelk");
    EXPECT_EQ(note->tags, std::vector<std::string>{"inbox"});
    // A finished import leaves the one-byte marker 0x01 under "capture-complete-" and the
    // capture's id.
    EXPECT_EQ(library->repository()->metadata("capture-complete-" + mine.id.string()), Data{0x01});
    // The other scope's capture is the one waiting; nothing failed, so no message.
    EXPECT_EQ(library->waitingSharedItems(), 1);
    EXPECT_EQ(library->failedSharedItems(), 0);
    EXPECT_EQ(library->shareImportMessage(), "");
    const auto left = inbox().inspect().captures;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, theirs.id);
    EXPECT_FALSE(library->repository()->note(theirs.id).has_value());
    EXPECT_EQ(library->allNotes().size(), 1u);
}

TEST_F(SharedItems, FilesBecomeAttachmentsReferencedAfterTheTagLineAndSearchable) {
    const auto library = openLibrary();
    const auto capture =
        inbox().stage("Two files", {pdf("Invoice.pdf", "zephyrquartz invoice"), file("notes.txt", "plain")}, "Local");
    importNow(*library);

    const auto attachments = library->repository()->attachments(capture.id);
    ASSERT_EQ(attachments.size(), 2u);
    // Named as the user named the files; the capture's names only keep them apart.
    EXPECT_EQ(capture.files[0], "1-Invoice.pdf");
    EXPECT_EQ(attachments[0].name, "Invoice.pdf");
    EXPECT_EQ(attachments[1].name, "notes.txt");
    EXPECT_EQ(library->repository()->note(capture.id)->markdown, expectedText(capture, attachments));
    EXPECT_EQ(captureCount(), 0u);
    // "zephyrquartz" occurs only in the PDF's text, so a single hit on the capture's note means
    // the file's contents were indexed.
    const auto found = library->repository()->notes(LibraryFilter::all(), "zephyrquartz");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, capture.id);
}

TEST_F(SharedItems, AnImportStoppedAtAnyStepIsFinishedOnTheSameNote) {
    using Step = MobileCaptureImport::Step;
    struct Case {
        const char* name;
        Step step;
        // 1 stops at the first time the step is reported, 2 at the second.
        int occurrence;  // stop at this occurrence of the step
    };
    const std::vector<Case> cases{
        {"after the note", Step::noteSaved, 1},
        {"after the first file", Step::attachmentInserted, 1},
        {"after the second file", Step::attachmentInserted, 2},
        {"after the references", Step::textSaved, 1},
        {"after the marker", Step::markerWritten, 1},
    };
    for (const auto& testCase : cases) {
        // Each case opens a library in a folder named after the case, so no case sees another's
        // notes.
        const auto library = open({}, data() / testCase.name / "Local", false);
        MobileLibraryProbe::setTesting(*library, false);
        const auto capture =
            inbox().stage("Half done", {file("a.txt", "first"), file("b.txt", "second")}, "Local");

        int seen = 0;
        // The hook throws at the chosen step, ending the run part way; the run counts the capture
        // as failed and keeps it in the inbox.
        const auto stopped = MobileCaptureImport::run(*library->repository(), inbox(), clock_->now(), [&](Step step) {
            if (step == testCase.step && ++seen == testCase.occurrence) throw std::runtime_error("stopped");
        });
        EXPECT_EQ(stopped.failed, 1) << testCase.name;
        EXPECT_EQ(stopped.message, MobileCaptureImport::failedMessage) << testCase.name;
        EXPECT_EQ(captureCount(), 1u) << testCase.name;

        // The next full import must finish on the same note id: one note, two attachments and the
        // complete text.
        importNow(*library);
        EXPECT_EQ(captureCount(), 0u) << testCase.name;
        EXPECT_EQ(library->failedSharedItems(), 0) << testCase.name;
        EXPECT_EQ(library->allNotes().size(), 1u) << testCase.name;
        const auto attachments = library->repository()->attachments(capture.id);
        ASSERT_EQ(attachments.size(), 2u) << testCase.name;
        EXPECT_EQ(library->repository()->note(capture.id)->markdown, expectedText(capture, attachments))
            << testCase.name;
    }
}

// The note names each file as the user named it, whatever prefixes kept the
// copies apart on their way (the share program's UUID, the capture's
// position); two files of one name stay two attachments, also when the
// import stopped between them, and a file an earlier version attached under
// the capture's name is not attached twice.
TEST_F(SharedItems, SharedFilesKeepTheNamesTheUserGaveThem) {
    const auto library = openLibrary();
    const auto photo = file("shared.png", "png");
    // copyName adds the prefix the share program gives its copy; CaptureNames shows sharedName
    // strips it again.
    const auto copy = data() / "copies" / CaptureInbox::copyName("shared.png");
    fs::create_directories(copy.parent_path());
    fs::copy_file(photo, copy);
    const auto other = data() / "other" / "shared.png";
    fs::create_directories(other.parent_path());
    // Same file name in another folder, with different contents.
    files::writeAtomically(other, std::string("second"));
    const auto capture = inbox().stage("Photos", {copy, other}, "Local");
    ASSERT_EQ(capture.files.size(), 2u);
    EXPECT_NE(capture.files[0], "1-shared.png") << "the stored name stays apart";

    int inserted = 0;
    // Stopping after the first insert leaves the second same-named file for the next run to attach
    // without repeating the first.
    MobileCaptureImport::run(*library->repository(), inbox(), clock_->now(), [&](MobileCaptureImport::Step step) {
        if (step == MobileCaptureImport::Step::attachmentInserted && ++inserted == 1) throw std::runtime_error("stopped");
    });
    importNow(*library);
    auto attachments = library->repository()->attachments(capture.id);
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].name, "shared.png");
    EXPECT_EQ(attachments[1].name, "shared.png");
    // Different contents prove these are the two files, not one attached twice.
    EXPECT_NE(library->attachmentData(attachments[0]), library->attachmentData(attachments[1]));
    EXPECT_EQ(library->repository()->note(capture.id)->markdown, expectedText(capture, attachments));

    // A capture whose file an earlier version attached under the capture's own name.
    const auto earlier = inbox().stage("Earlier", {file("plan.txt", "plan")}, "Local");
    // Stands for an earlier import: the note is saved and its file attached under the stored name
    // "1-plan.txt".
    const Note note = library->repository()->save(Note(earlier.id, MobileCaptureImport::markdown(earlier), clock_->now()), true);
    AttachmentService().insert(inbox().fileURLs(earlier)[0], note.id, *library->repository());
    importNow(*library);
    attachments = library->repository()->attachments(earlier.id);
    ASSERT_EQ(attachments.size(), 1u);
    // The import recognises the file already attached and leaves it under its stored name.
    EXPECT_EQ(attachments[0].name, "1-plan.txt");
    EXPECT_EQ(captureCount(), 0u);
}

TEST(CaptureNames, TheUsersNameComesBackFromEveryStoredName) {
    const std::string uuid = Uuid::random().string();
    // Stored names map to shown names: a leading number and "-" go, then one UUID and "-" only
    // when a name follows it; "12-" + uuid + "-2-plan.txt" gives "2-plan.txt", while "1-" + uuid +
    // "-" keeps uuid + "-", and "1-", "-a.txt" and "a.txt" stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"1-" + uuid + "-shared.png", "shared.png"},
        {"12-" + uuid + "-2-plan.txt", "2-plan.txt"},
        {"1-Notes.pdf", "Notes.pdf"},
        {"3-" + uuid + "-" + uuid + "-x", uuid + "-x"},
        {"1-" + uuid + "-", uuid + "-"},
        {"1-", "1-"},
        {"-a.txt", "-a.txt"},
        {"a.txt", "a.txt"},
    };
    for (const auto& [stored, shown] : cases) EXPECT_EQ(CaptureInbox::sharedName(stored), shown) << stored;
    // A round trip through the share program's copy name and the capture's position returns the
    // user's name.
    EXPECT_EQ(CaptureInbox::sharedName("1-" + CaptureInbox::copyName("Trip notes.txt")), "Trip notes.txt");
}

TEST_F(SharedItems, AFileFailureAnywhereInAnImportIsFinishedByTheNextRun) {
    // Every file operation of one import fails in turn; the next run must
    // leave exactly the note a clean import makes and an empty inbox.
    const auto importOnce = [&](const std::string& name, const std::function<void()>& arm) {
        const auto folder = data() / "faults" / name;
        const CaptureInbox queue(folder / "Group");
        const auto capture = queue.stage("Faulty", {file("a.txt", "first"), file("b.txt", "second")}, "Local");
        NoteRepository store(folder / "Local");
        int operations = 0;
        // The hook counts every file operation and lets `arm` throw on one of them.
        files::setFaultHook([&](files::Operation, const fs::path&) {
            ++operations;
            arm();
        });
        MobileCaptureImport::run(store, queue, clock_->now());
        // The hook is global to files, so it is cleared before the second run, which must finish
        // the import cleanly.
        files::setFaultHook({});
        const auto finished = MobileCaptureImport::run(store, queue, clock_->now());
        EXPECT_EQ(finished.failed, 0) << name;
        const auto left = queue.inspect();
        EXPECT_TRUE(left.captures.empty() && left.issues.empty()) << name;
        EXPECT_EQ(store.allNotes(false).size(), 1u) << name;
        const auto attachments = store.attachments(capture.id);
        EXPECT_EQ(attachments.size(), 2u) << name;
        EXPECT_EQ(store.note(capture.id)->markdown, expectedText(capture, attachments)) << name;
        return operations;  // of the first run
    };
    // The clean run gives the number of operations, so each later case fails at operation 1, 2, up
    // to that total, one per case.
    const int total = importOnce("clean", [] {});
    ASSERT_GT(total, 0);
    for (int failing = 1; failing <= total; ++failing) {
        // Each case counts afresh, so `failing` picks exactly one operation to throw.
        int seen = 0;
        importOnce("fault-" + std::to_string(failing), [&] {
            if (++seen == failing) throw files::FileError("injected failure");
        });
    }
}

TEST_F(SharedItems, DamagedFoldersAndFailedCapturesAreCountedWithTheirLines) {
    const auto library = openLibrary();
    // Two empty folders with UUID names in the outbox count as two damaged items.
    for (int i = 0; i < 2; ++i) fs::create_directories(container() / "CaptureOutbox" / Uuid::random().string());
    importNow(*library);
    EXPECT_EQ(library->failedSharedItems(), 2);
    EXPECT_EQ(library->shareImportMessage(),
              "2 shared item(s) need recovery. Their original files remain in the shared queue; other items were "
              "still imported.");

    // A capture whose note cannot take its files (the note is protected) fails too.
    const auto capture = inbox().stage("Into a locked note", {file("a.txt", "first")}, "Local");
    // A note already holding the capture's id is protected, so the import can't attach the file to
    // it.
    Note blocker(capture.id, "# Taken", clock_->now());
    library->repository()->save(blocker, true);
    protect(*library, *library->repository()->note(capture.id));
    importNow(*library);
    // The two damaged folders still count, plus this failed capture: 3.
    EXPECT_EQ(library->failedSharedItems(), 3);
    EXPECT_EQ(library->shareImportMessage(), MobileCaptureImport::failedMessage);
    // The failed capture stays queued for a later run.
    EXPECT_EQ(captureCount(), 1u);
}

TEST_F(SharedItems, AnUnreadableInboxKeepsTheCountsAndShowsTheError) {
    const auto library = openLibrary();
    inbox().stage("Waiting", {}, otherScope);
    importNow(*library);
    ASSERT_EQ(library->waitingSharedItems(), 1);
    // A file where the outbox folder was makes the inbox unreadable.
    fs::remove_all(container() / "CaptureOutbox");
    files::writeAtomically(container() / "CaptureOutbox", std::string("not a folder"));
    importNow(*library);
    // The count read before is kept rather than reset.
    EXPECT_EQ(library->waitingSharedItems(), 1);
    EXPECT_FALSE(library->errorMessage().isEmpty());
    // The message joins the fixed words with the library's error.
    EXPECT_EQ(library->shareImportMessage(), "Shared items remain queued. " + library->errorMessage());
}

TEST_F(SharedItems, ASecondCallWhileOneRunsAndATestRunDoNothing) {
    const auto library = openLibrary();
    inbox().stage("Once", {}, "Local");
    // Counts each change of consumingCaptures.
    QSignalSpy running(library.get(), &MobileLibrary::consumingCapturesChanged);
    library->captureSharedItems();
    EXPECT_TRUE(library->consumingCaptures());
    // Called while the first run is going; it starts nothing.
    library->captureSharedItems();
    settleWorkers();
    // Two changes, on then off, mean the second call started no run.
    EXPECT_EQ(running.count(), 2);  // one run: on, then off
    EXPECT_EQ(library->allNotes().size(), 1u);

    inbox().stage("Later", {}, "Local");
    // With testing on, the call neither starts a run nor takes the new capture.
    MobileLibraryProbe::setTesting(*library, true);
    library->captureSharedItems();
    EXPECT_FALSE(library->consumingCaptures());
    settleWorkers();
    EXPECT_EQ(captureCount(), 1u);
}

#ifdef YELK_SHARE_PROGRAM
TEST_F(SharedItems, AFileSharedWithTheShareProgramArrivesAsAnInboxNote) {
    // The built share program posts, then the app's import takes the item in,
    // both on one data folder: with the group compiled into both programs, and
    // with a group a YELK_INFO file names for both.
    struct Case {
        const char* name;
        std::string namedGroup;
    } const cases[] = {{"the compiled-in group", ""}, {"a group YELK_INFO names", "group.blackbox"}};
    // The first case keeps the compiled-in group, the second makes both programs read a group from
    // the same info file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = data() / c.name;
        // The share program writes under these XDG folders, so each case has its own.
        const auto dataHome = folder / "xdg-data";
        const auto runtime = folder / "xdg-runtime";
        fs::create_directories(dataHome);
        fs::create_directories(runtime);
        const auto shared = file("Trip notes.txt", "Day one at the coast");

        QProcess program;
        auto variables = QProcessEnvironment::systemEnvironment();
        variables.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
        variables.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        variables.insert("QT_QPA_PLATFORM", "offscreen");
        // An inherited YELK_INFO would choose the group for the share program; only the named case
        // sets it.
        variables.remove("YELK_INFO");
        auto settings = environment();
        settings.info = YelkBuildInfo::compiledIn();
        if (!c.namedGroup.empty()) {
            const json::Json named{{"YelkAppGroup", c.namedGroup}};
            files::writeAtomically(folder / "info.json", named.dump());
            variables.insert("YELK_INFO", QString::fromStdString((folder / "info.json").string()));
            settings.info = platform::InfoProperties(named);
        }
        program.setProcessEnvironment(variables);
        program.start(YELK_SHARE_PROGRAM,
                      {"--post", "--text", "From the desktop", QString::fromStdString(shared.string())});
        // Up to 60 seconds for the share program to post and exit.
        ASSERT_TRUE(program.waitForFinished(60'000));
        ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

        // The group the app reads, empty if its info names none.
        const std::string group = settings.info.text("YelkAppGroup").value_or("");
        // The app looks for any group under dataHome/"yelk-app-groups", the folder the final check
        // also inspects.
        settings.appGroupContainer = [&](const std::string& asked) -> std::optional<fs::path> {
            return dataHome / "yelk-app-groups" / asked;
        };
        MobileLibrary library(std::move(settings), folder / "Lib" / "Local", false);
        MobileLibraryProbe::setTesting(library, false);
        ASSERT_TRUE(library.shareCaptureAvailable()) << "the app looks at the group's inbox";
        importNow(library);

        ASSERT_EQ(library.allNotes().size(), 1u);
        const Note note = library.allNotes()[0];
        EXPECT_EQ(note.title, "Shared to Yelk");
        EXPECT_EQ(note.tags, std::vector<std::string>{"inbox"});
        const auto attachments = library.repository()->attachments(note.id);
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0].name, "Trip notes.txt") << "the note names the file as the user did";
        EXPECT_EQ(library.attachmentData(attachments[0]), files::readFile(shared));
        // After the tag line, a blank line and "[" begin the file's reference.
        EXPECT_TRUE(note.markdown.starts_with("# Shared to Yelk\n\nFrom the desktop\n\n#inbox\n\n["));
        EXPECT_TRUE(CaptureInbox(dataHome / "yelk-app-groups" / group).inspect().captures.empty());
    }
}
#endif

}  // namespace
}  // namespace yelk

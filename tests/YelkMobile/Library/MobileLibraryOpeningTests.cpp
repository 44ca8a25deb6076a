// Opening a library: which folder, test runs, failures, sample notes and the
// preference-backed fields.

#include <QSettings>
#include <QSignalSpy>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Library/MobileSamples.hpp"
#include "Platform/Files.hpp"
#include "Platform/TextRecognition.hpp"
#include "Support/FullDisk.hpp"
#include "Support/OrdinaryPermissions.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "Store/Probe.hpp"
#include "YelkCore/Store/LibraryAccountScope.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

// Tests how a MobileLibrary is opened through the fixture's open() and openEmpty(). It covers
// which folder and test-run mode follow from command-line flags, an explicit root and the stored
// scope preference, and how failures are worded with openFailurePrefix and what they leave on
// disk. It also covers first-run seeding with MobileSamples, notices about kept attachment files,
// and the preference-backed theme and font size. The Opening fixture adds stored(), which reads
// the INI file under config_, and store(), which writes through YelkPreferences::standard(). Many
// tests open the same root several times in a row, so each later opening sees what the earlier one
// left.
class Opening : public uitest::LibraryFixture {
protected:
    // Builds a QSettings on the INI file under config_ for each read, so the check goes to the
    // settings file rather than through the library's own accessors. A key that was never set
    // comes back as an invalid QVariant, which some tests check with isValid().
    QVariant stored(const QString& key) const {
        return QSettings(config_.path() + "/Yelk/Yelk.ini", QSettings::IniFormat).value(key);
    }
    // Writes through the app's preferences object, so the library reads the value at its next
    // opening.
    void store(const QString& key, const QVariant& value) { YelkPreferences::standard().setValue(key, value); }
};

// Keeps only the permission bits (mask 07777), so 0700 compares equal whatever file-type bits
// st_mode carries. A failed stat is reported as a test failure and then yields 0 from the
// zero-initialised struct.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The table shows that a stored scope becomes the folder only in its exact lowercase account form.
// An uppercase copy, a value one character short, or "local" all fall back to "Local". Any
// "--library-path" or "--uitesting" flag, or an explicit root, makes a test run, and an explicit
// root also moves baseRoot to that root's parent.
TEST_F(Opening, ChoosesTheFolderAndTestRunFromRootFlagsAndStoredScope) {
    const std::string account = "Account-0123456789abcdef01234567";
    struct Case {
        QStringList flags;
        // An explicit root passed to open(). None leaves the folder to the flags and the stored
        // scope.
        std::optional<fs::path> root;
        // Value stored as mobileLibraryScope before opening. None clears the key by storing an
        // invalid QVariant.
        std::optional<QString> scope;
        fs::path folder;  // relative paths are under Application Support + "Yelk"
        std::optional<fs::path> base;  // none: Application Support + "Yelk"
        // Expected testing(). cloudEnabled() is expected to be its opposite.
        bool testing;
    };
    // An absolute path, so the case that passes it expects the path unchanged instead of joined
    // under the base folder.
    const fs::path tmpLib = data() / "abs" / "lib";
    const Case cases[] = {
        {{}, {}, {}, "Local", {}, false},
        {{}, {}, QString::fromStdString(account), account, {}, false},
        {{}, {}, "Account-0123456789ABCDEF01234567", "Local", {}, false},
        {{}, {}, "Account-0123456789abcdef0123456", "Local", {}, false},
        {{}, {}, "local", "Local", {}, false},
        {{"--uitesting", "--library-path", "Fixtures/Lib"}, {}, {}, "Fixtures/Lib", {}, true},
        {{"--library-path", QString::fromStdString(tmpLib.string())}, {}, {}, tmpLib, {}, true},
        // Only the first "--library-path" counts.
        {{"--library-path", "First", "--library-path", "Second"}, {}, {}, "First", {}, true},
        // One with nothing after it still makes a test run, in the usual folder.
        {{"--library-path"}, {}, QString::fromStdString(account), account, {}, true},
        {{"--uitesting"}, {}, {}, "Local", {}, true},
        {{}, data() / "x" / "y" / "Local", {}, data() / "x" / "y" / "Local", data() / "x" / "y", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.flags.join(' ').toStdString() + " root " + (test.root ? test.root->string() : "-"));
        // The stored switch is set on before every case, so the check after opening shows that no
        // case, test run or not, turned it off.
        store("mobileCloudEnabled", true);
        if (test.scope) store("mobileLibraryScope", *test.scope);
        else YelkPreferences::standard().setValue("mobileLibraryScope", QVariant());
        const auto library = open(test.flags, test.root);
        const fs::path base = support() / "Yelk";
        // Example: "--library-path Fixtures/Lib" expects support()/Yelk/Fixtures/Lib, while the
        // tmpLib case expects tmpLib itself because it is absolute.
        EXPECT_EQ(library->root(), test.folder.is_absolute() ? test.folder : base / test.folder);
        // Only the explicit-root case expects a different base: data()/x/y, the parent of its
        // root.
        EXPECT_EQ(library->baseRoot(), test.base.value_or(base));
        EXPECT_EQ(library->testing(), test.testing);
        EXPECT_EQ(library->cloudEnabled(), !test.testing);
        // A test run leaves the stored switch as it was.
        EXPECT_EQ(stored("mobileCloudEnabled").toBool(), true);
        EXPECT_TRUE(library->hasLibrary()) << library->errorMessage().toStdString();
        // Every case, test runs included, must leave the database file in the chosen folder.
        EXPECT_TRUE(fs::exists(library->root() / "Library.sqlite"));
    }
}

// After a default open, both the app's support folder and the library folder must grant owner
// read, write and search only.
TEST_F(Opening, FoldersAreOwnerOnly) {
    const auto library = open();
    ASSERT_TRUE(library->hasLibrary());
    EXPECT_EQ(modeOf(support() / "Yelk"), 0700u);
    EXPECT_EQ(modeOf(library->root()), 0700u);
}

// A regular file stands where the library folder should be. Opening must fail, keep that file's
// bytes, and leave the library with generation 0 and no notes.
TEST_F(Opening, AFailureToOpenReportsThePrefixedMessageAndWritesNothing) {
    // A file where the library folder should be.
    fs::create_directories(data() / "taken");
    files::writeAtomically(data() / "taken" / "Local", std::string_view("not a folder"));
    const auto library = open({}, data() / "taken" / "Local");
    EXPECT_FALSE(library->hasLibrary());
    EXPECT_TRUE(library->errorMessage().startsWith(QString::fromUtf8("Yelk couldn\u2019t open your library. ")))
        << library->errorMessage().toStdString();
    // Longer than the prefix alone, so some cause follows the prefix.
    EXPECT_GT(library->errorMessage().size(), QString::fromUtf8(MobileLibrary::openFailurePrefix).size());
    // Byte-for-byte comparison shows the failed open neither replaced nor truncated the file in
    // the way.
    EXPECT_EQ(files::readFile(data() / "taken" / "Local"), Data(std::string_view("not a folder").begin(),
                                                                   std::string_view("not a folder").end()));
    EXPECT_EQ(library->generation(), 0);
    EXPECT_TRUE(library->notes().empty());
    // Without a store nothing refreshes and nothing is reported.
    library->setErrorMessage({});
    library->refresh();
    EXPECT_EQ(library->generation(), 0);
    EXPECT_TRUE(library->errorMessage().isEmpty());
}

// However another program reached the library's folder, the window does not
// open the library beside it: it says so, offers no restore, and opens it once
// the other program let go. A descriptor of this process's own is another
// program to the lock, as one of another process is.
TEST_F(Opening, ALibraryAnotherProgramHasOpenStaysClosedAndSaysSo) {
    const fs::path root = data() / "Trip";
    { NoteRepository(root).save(Note(Uuid::random(), "# Plan", Date{700000000}), true); }
    // O_CLOEXEC keeps this descriptor out of any process started from here.
    const int other = ::open((root / "Library.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A shared flock is enough to keep the library closed. The whole message must be
    // openFailurePrefix followed by LibraryOpenLock::inUseMessage.
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    {
        const auto library = open({}, root);
        EXPECT_FALSE(library->hasLibrary());
        EXPECT_EQ(library->errorMessage().toStdString(),
                  std::string(MobileLibrary::openFailurePrefix) + LibraryOpenLock::inUseMessage);
        EXPECT_FALSE(library->damaged()) << "nothing to restore";
    }
    ::close(other);
    // Closing the descriptor releases the flock, so the same root now opens.
    const auto library = open({}, root);
    EXPECT_TRUE(library->hasLibrary()) << library->errorMessage().toStdString();
}

// openFailureMessage puts a capital first letter on the error's text after the prefix. Example:
// "the library…" becomes "The library…".
TEST(OpeningFailure, TheFailuresWordsBeginASentenceAfterThePrefix) {
    EXPECT_EQ(MobileLibrary::openFailureMessage(std::runtime_error("the library\u2019s file could not be read.")),
              QStringLiteral("Yelk couldn\u2019t open your library. The library\u2019s file could not be read."));
    // Its apostrophes are typeset as the prefix's are; a name in quotation marks is left as it is.
    EXPECT_EQ(MobileLibrary::openFailureMessage(std::runtime_error("Couldn't read it.")),
              QStringLiteral("Yelk couldn\u2019t open your library. Couldn\u2019t read it."));
    // Trace: the apostrophes in Couldn't and disk's become U+2019, while the one between the
    // double quotes stays straight.
    EXPECT_EQ(MobileLibrary::openFailureMessage(std::runtime_error("Couldn't read \"Ann's notes\": the disk's full.")),
              QStringLiteral("Yelk couldn\u2019t open your library. Couldn\u2019t read \"Ann's notes\": the "
                             "disk\u2019s full."));
}

// Each case makes one folder owner read-and-search only (0500), opens, and then puts 0700 back
// before the checks, so later cases can write there again.
TEST_F(Opening, ALibraryInAReadOnlyFolderSaysSoInWords) {
    struct Case {
        const char* name;
        fs::path root;
        fs::path readOnly;
        std::string expected;
    } const cases[] = {
        {"a new library", data() / "new" / "Local", data() / "new",
         "Couldn\u2019t create the folder \"Local\": it or its folder is read-only."},
        {"a library made before", data() / "made" / "Local", data() / "made" / "Local",
         "Couldn\u2019t save \"Library.sqlite\": it or its folder is read-only."},
    };
    // The "made before" case needs an existing library at its root, so one is opened and dropped
    // first. The "new" case needs only its parent folder.
    open({}, data() / "made" / "Local", false);
    fs::create_directories(data() / "new");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(c.readOnly.c_str(), 0500);
        const auto library = [&] {
            // This guard lives only across the open inside the lambda, and it ends before the
            // folder's mode is put back.
            const testing::OrdinaryPermissions ordinary;
            return open({}, c.root, false);
        }();
        ::chmod(c.readOnly.c_str(), 0700);
        EXPECT_FALSE(library->hasLibrary());
        // The wording follows the case. A missing library folder under a read-only parent fails at
        // creating "Local", while an existing read-only library folder fails at saving
        // Library.sqlite.
        EXPECT_EQ(library->errorMessage().toStdString(), MobileLibrary::openFailurePrefix + c.expected);
    }
}

// A library whose file opens on a disk that takes no writes is open: its
// notes are listed, and the alert says what the disk keeps from being done,
// never that the library couldn't be opened.
TEST_F(Opening, ALibraryOnADiskThatTakesNoWritesOpensAndSaysWhy) {
    const fs::path root = data() / "Lib" / "Local";
    {
        // The first opening creates the library and one note while the disk still has room. The
        // block closes it before the disk is filled.
        auto library = open({}, root, false);
        add(*library, "# Kept\n\nA note.");
    }
    // Work from the first opening is allowed to finish before the disk is filled.
    settleWorkers();
    testing::FullDisk disk;
    disk.fill();
    // With the disk full, the library must still open. Its message names the full disk and carries
    // no open-failure prefix.
    const auto library = open({}, root);
    ASSERT_TRUE(library->hasLibrary());
    EXPECT_EQ(library->errorMessage().toStdString(),
              "Your library is open, but Yelk couldn\u2019t write to it: the disk is full.");
    EXPECT_FALSE(library->notes().empty());
}

TEST_F(Opening, AnApplicationSupportFolderThatCannotBeMadeStopsOpening) {
    // A regular file named "file" makes data()/file/support impossible to create as a folder.
    files::writeAtomically(data() / "file", std::string_view("x"));
    applicationSupport_ = data() / "file" / "support";
    const auto library = open();
    EXPECT_FALSE(library->hasLibrary());
    EXPECT_TRUE(library->errorMessage().startsWith(QString::fromUtf8(MobileLibrary::openFailurePrefix)));
    // The path checked is data()/support, beside the file, and nothing may be made there either.
    EXPECT_FALSE(fs::exists(data() / "support"));

    // With no support folder at all, opening fails with the same prefix.
    applicationSupport_.reset();
    const auto none = open();
    EXPECT_FALSE(none->hasLibrary());
    EXPECT_TRUE(none->errorMessage().startsWith(QString::fromUtf8(MobileLibrary::openFailurePrefix)));
}

// People move their data to another disk and leave a link behind: the
// folders on the way to the library are followed through links, while the
// library's own items are not.
TEST_F(Opening, ALibraryReachedThroughLinksOpensWhereTheyLead) {
    // Links built before the table: a data folder that is a link, a link to a folder above it, a
    // link at the Yelk folder itself, a link named by --library-path, and a link to a target that
    // does not exist.
    const fs::path disk = data() / "disk";
    const fs::path home = data() / "home";
    fs::create_directories(disk / "data");
    fs::create_directories(home / ".local");
    fs::create_directory_symlink(disk / "data", home / ".local" / "share");
    fs::create_directory_symlink(home, data() / "linked-home");
    fs::create_directory_symlink(disk / "elsewhere", data() / "gone");
    fs::create_directories(disk / "Yelk folder");
    fs::create_directories(disk / "apart" / "Data");
    fs::create_directory_symlink(disk / "Yelk folder", disk / "apart" / "Data" / "Yelk");
    fs::create_directories(disk / "own");
    fs::create_directory_symlink(disk / "own", data() / "named-library");

    const struct Case {
        const char* name;
        fs::path applicationSupport;
        QStringList flags;
        fs::path root;  // empty: the library must not open
        // Expected text after openFailurePrefix. It is used only when root is empty.
        std::string error;
    } cases[] = {
        {"the data folder a link", home / ".local" / "share", {}, disk / "data" / "Yelk" / "Local", ""},
        {"a folder above the data folder a link", data() / "linked-home" / ".local" / "share", {},
         disk / "data" / "Yelk" / "Local", ""},
        {"the app's folder in it a link", disk / "apart" / "Data", {}, disk / "Yelk folder" / "Local", ""},
        {"a library folder the run names, a link", support(),
         {"--library-path", QString::fromStdString((data() / "named-library").string())}, disk / "own", ""},
        {"the data folder a link to a missing folder", data() / "gone", {}, {},
         "Couldn\u2019t open the folder \"gone\": it is a link to \"" + (disk / "elsewhere").string() +
             "\", which is missing."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // root() is expected as the real path the links lead to. Example:
        // home/.local/share/Yelk/Local resolves to disk/data/Yelk/Local.
        applicationSupport_ = test.applicationSupport;
        const auto library = open(test.flags, std::nullopt, false);
        if (test.root.empty()) {
            EXPECT_FALSE(library->hasLibrary());
            EXPECT_EQ(library->errorMessage().toStdString(), MobileLibrary::openFailurePrefix + test.error);
            EXPECT_FALSE(fs::exists(disk / "elsewhere")) << "nothing is made where the link leads";
            continue;
        }
        ASSERT_TRUE(library->hasLibrary()) << library->errorMessage().toStdString();
        EXPECT_EQ(library->root(), test.root);
        EXPECT_TRUE(fs::is_regular_file(test.root / "Library.sqlite"));
        // What the library does inside its folder works there too.
        const Note kept = add(*library, "# Kept\n\nOn the other disk.");
        EXPECT_TRUE(library->repository()->note(kept.id).has_value());
        const fs::path package = backup(*library);
        EXPECT_EQ(errorOf([&] { restore(*library, package); }), "");
        EXPECT_FALSE(files::contents(test.root / "SafetyBackups").empty());
    }
}

// A link inside the library folder is no folder of the library's: the
// library is refused at opening, also when it is reached through links, in
// words that name the link, and nothing is written where it leads.
TEST_F(Opening, ALinkInsideTheLibraryFolderIsStillRefused) {
    const fs::path disk = data() / "disk";
    fs::create_directories(disk / "data");
    fs::create_directories(disk / "other");
    // Only the support folder is a link, so the first opening succeeds through it. The later
    // refusal therefore comes from the link inside the library.
    fs::create_directory_symlink(disk / "data", data() / "share");
    applicationSupport_ = data() / "share";
    {
        const auto library = open({}, std::nullopt, false);
        ASSERT_TRUE(library->hasLibrary()) << library->errorMessage().toStdString();
        add(*library, "# Kept\n\nIn place.");
    }
    // Puts a link where SafetyBackups would be. create_directory_symlink throws if that path
    // already exists, so at this point it does not.
    fs::create_directory_symlink(disk / "other", disk / "data" / "Yelk" / "Local" / "SafetyBackups");

    const auto library = open({}, std::nullopt, false);
    EXPECT_FALSE(library->hasLibrary());
    // Unlike the lock case, damaged() is true here, and the message points to restoring a backup.
    EXPECT_TRUE(library->damaged());
    EXPECT_EQ(library->errorMessage().toStdString(),
              std::string(MobileLibrary::openFailurePrefix) + "\"SafetyBackups\" in the library\u2019s folder is a link to \"" +
                  (disk / "other").string() +
                  "\"; Yelk doesn\u2019t follow links inside its library. Move the folder back into the library, or restore "
                  "a backup.");
    // The link's target stays empty, so the refused opening wrote nothing through the link.
    EXPECT_TRUE(files::contents(disk / "other").empty());
}

TEST_F(Opening, SeedsANewLibraryOnceWithTheSampleTexts) {
    {
        const auto library = open();
        ASSERT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
        auto& repository = *library->repository();
        // The seeding mark is stored as metadata "mobile-seeded" holding the single byte 0x01.
        EXPECT_EQ(repository.metadata("mobile-seeded"), Data{0x01});
        const auto notes = repository.allNotes(false);
        // A new library gets exactly three sample notes. Each is a pending change at revision 1,
        // and only the first sample is pinned.
        ASSERT_EQ(notes.size(), 3u);
        const auto pending = repository.pendingChanges();
        EXPECT_EQ(pending.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // Samples are matched by their markdown, so the order of allNotes() does not matter.
            const auto found = std::find_if(notes.begin(), notes.end(), [&](const Note& note) {
                return note.markdown == MobileSamples::notes()[i];
            });
            ASSERT_NE(found, notes.end()) << i;
            EXPECT_EQ(found->isPinned, i == 0);
            EXPECT_EQ(found->revision, 1);
        }
        ASSERT_EQ(library->notes().size(), 3u);
        // library->notes() lists the pinned first sample first, with the title and tags expected
        // from its text.
        EXPECT_EQ(library->notes().front().title, "A little room for your thoughts");
        EXPECT_EQ(library->notes().front().tags, (std::vector<std::string>{"tag", "welcome"}));
        // Seeding a new library and building its lists leaves generation() at 1.
        EXPECT_EQ(library->generation(), 1);
    }
    // The samples, exactly as written, line by line.
    EXPECT_EQ(MobileSamples::notes()[1].substr(0, 60), "# The tiny bookshop idea\n\nA small room. Some very good books");
    EXPECT_NE(MobileSamples::notes()[1].find("## What if\xE2\x80\xA6\n"), std::string::npos);
    EXPECT_NE(MobileSamples::notes()[2].find("wasn\xE2\x80\x99t looking"), std::string::npos);
    for (const auto& text : MobileSamples::notes()) EXPECT_NE(text.back(), '\n');

    // A second opening finds the mark and adds no more samples, so there are still three notes.
    const auto again = open();
    EXPECT_EQ(again->repository()->allNotes(false).size(), 3u);
}

// A library that already holds a note gets the mark and no samples. Once marked, deleting its only
// note does not bring samples back.
TEST_F(Opening, SeedingLeavesLibrariesWithNotesOrAMarkAlone) {
    const fs::path root = data() / "Lib" / "Local";
    {
        const auto library = open({}, root, false);
        add(*library, "# Mine");
    }
    {
        const auto library = open({}, root);
        EXPECT_EQ(library->repository()->allNotes(false).size(), 1u);
        EXPECT_EQ(library->repository()->metadata("mobile-seeded"), Data{0x01});
        // Marked and then emptied: no samples come back.
        Note gone = library->repository()->allNotes(false).front();
        // The note stays in the store flagged as deleted. allNotes(false) leaves it out, so the
        // library looks empty at the next opening.
        gone.isDeleted = true;
        library->repository()->save(gone, true);
    }
    const auto library = open({}, root);
    EXPECT_TRUE(library->repository()->allNotes(false).empty());
}

// With no mark yet, a library whose only note is deleted counts as empty. The next opening seeds
// it, and allNotes(false) returns exactly the three samples.
TEST_F(Opening, ALibraryOfDeletedNotesCountsAsEmpty) {
    const fs::path root = data() / "Lib" / "Local";
    {
        const auto library = open({}, root, false);
        Note note = add(*library, "# Old");
        note.isDeleted = true;
        library->repository()->save(note, true);
    }
    const auto library = open({}, root);
    EXPECT_EQ(library->repository()->allNotes(false).size(), 3u);
}

TEST_F(Opening, AFailedSeedingKeepsWhatItSavedLeavesNoMarkAndIsNotRepeated) {
    const fs::path root = data() / "Lib" / "Local";
    {
        NoteRepository store(root);
        NoteRepositoryProbe::database(store).write([](db::Connection& db) {
            // The trigger lets an insert through while the notes table is empty and aborts once it
            // holds a row. Example: the first sample goes in at count 0, and the second hits count
            // 1 and fails with the full-disk message.
            db.execute("CREATE TRIGGER full BEFORE INSERT ON notes WHEN (SELECT count(*) FROM notes) >= 1 "
                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
        });
    }
    {
        const auto library = open({}, root);
        EXPECT_TRUE(library->errorMessage().startsWith(QString::fromUtf8(MobileLibrary::openFailurePrefix)));
        EXPECT_TRUE(library->errorMessage().contains("disk is full")) << library->errorMessage().toStdString();
        // The library stays open after the failed seeding. Its message carries the open-failure
        // prefix, and no mark is written.
        ASSERT_TRUE(library->hasLibrary());
        EXPECT_EQ(library->repository()->allNotes(false).size(), 1u);
        EXPECT_EQ(library->repository()->metadata("mobile-seeded"), std::nullopt);
        // Opening stopped before the lists.
        EXPECT_TRUE(library->notes().empty());
        EXPECT_EQ(library->generation(), 0);
        // With the trigger dropped, the next opening writes the mark but adds no samples, because
        // the library already holds the one saved note.
        NoteRepositoryProbe::database(*library->repository()).write([](db::Connection& db) {
            db.execute("DROP TRIGGER full");
        });
    }
    const auto library = open({}, root);
    EXPECT_TRUE(library->errorMessage().isEmpty());
    EXPECT_EQ(library->repository()->allNotes(false).size(), 1u);
    EXPECT_EQ(library->repository()->metadata("mobile-seeded"), Data{0x01});
}

// For each kind of loss, a marked library gets three attachments on one note and then loses its
// database: emptied, deleted, or replaced by a copy made before the attachments. The next opening
// keeps the unreferenced files under Recovered Attachments and reports this through notice(), not
// errorMessage().
TEST_F(Opening, AttachmentsOfLostRecordsAreKeptAndToldUntilDismissedWithoutSamples) {
    class NoRecognition final : public platform::TextRecognizer {
    public:
        // Gives an empty recognition result for every bitmap.
        std::string recognize(const platform::Bitmap&) override { return ""; }
    };
    enum class Loss { emptied, deleted, olderCopy };
    int run = 0;
    for (Loss loss : {Loss::emptied, Loss::deleted, Loss::olderCopy}) {
        SCOPED_TRACE(static_cast<int>(loss));
        const fs::path root = data() / "Lib" / ("Local" + std::to_string(++run));
        // Copy taken after the note and before any attachment, so in the olderCopy case the
        // database names none of the three files.
        const fs::path copy = data() / ("Library.sqlite." + std::to_string(run));
        {
            const auto library = open({}, root, false);
            const Note note = add(*library, "# Trip");
            // In the emptied and deleted cases this mark is lost with the file. The reopened
            // library is still expected to carry the mark and to hold no samples.
            library->repository()->setMetadata("mobile-seeded", Data{0x01});
            fs::copy_file(root / "Library.sqlite", copy);
            files::createFolders(data() / "Picked");
            AttachmentService service(std::make_shared<NoRecognition>());
            for (const char* name : {"one.png", "two.pdf", "three.txt"}) {
                testing::writeText(data() / "Picked" / name, name);
                service.insert(data() / "Picked" / name, note.id, *library->repository());
            }
        }
        switch (loss) {
            case Loss::emptied: testing::writeText(root / "Library.sqlite", ""); break;
            case Loss::deleted: files::removeItem(root / "Library.sqlite"); break;
            case Loss::olderCopy:
                fs::copy_file(copy, root / "Library.sqlite", fs::copy_options::overwrite_existing);
                break;
        }
        // missing: the library's notes are gone, so the notice opens with missingDatabaseNotice.
        // An older copy only reports the kept files.
        const bool missing = loss != Loss::olderCopy;
        QString told;
        {
            const auto library = open({}, root);
            // Told as the notice of opening, which is no error.
            EXPECT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
            const QString message = library->notice();
            // Example for the deleted case: missingDatabaseNotice, a space, then "3 attachment
            // files that no note names were kept in “<keptFolder>”."
            const QString kept = QStringLiteral("3 attachment files that no note names were kept in \u201C") +
                                 QString::fromStdString(library->repository()->openingReport().keptFolder.string()) +
                                 QStringLiteral("\u201D.");
            EXPECT_EQ(message, missing ? QString::fromUtf8(MobileLibrary::missingDatabaseNotice) + " " + kept : kept)
                << message.toStdString();
            told = message;
            EXPECT_TRUE(library->repository()->openingReport().keptFolder.string().starts_with(
                (root / "Recovered Attachments").string()));
            // No sample notes in a library that lost its notes.
            EXPECT_EQ(library->repository()->allNotes(false).size(), missing ? 0u : 1u);
            EXPECT_EQ(library->notes().size(), missing ? 0u : 1u);
            EXPECT_EQ(library->repository()->metadata("mobile-seeded"), Data{0x01});
        }
        // Said again at every opening until the user dismisses it: the
        // files are gone from "Attachments" by now and the database is there.
        {
            const auto again = open({}, root);
            // The second opening repeats exactly the same text. dismissNotice() then clears it and
            // emits noticeChanged once.
            EXPECT_EQ(again->notice(), told);
            EXPECT_EQ(again->repository()->allNotes(false).size(), missing ? 0u : 1u);
            QSignalSpy dismissed(again.get(), &MobileLibrary::noticeChanged);
            again->dismissNotice();
            EXPECT_TRUE(again->notice().isEmpty());
            EXPECT_EQ(dismissed.count(), 1);
        }
        // After dismissal, a third opening shows neither a notice nor an error.
        const auto dismissed = open({}, root);
        EXPECT_TRUE(dismissed->notice().isEmpty()) << dismissed->notice().toStdString();
        EXPECT_TRUE(dismissed->errorMessage().isEmpty()) << dismissed->errorMessage().toStdString();
    }
}

// A notice left undismissed is carried into the next opening and joined, after a blank line, to
// what that opening finds.
TEST_F(Opening, ANoticeNotYetDismissedIsSaidWithWhatTheNextOpeningFinds) {
    const fs::path root = data() / "Lib" / "Local";
    // Writes a file with a random name straight into Attachments, so no note refers to it.
    const auto keepAFile = [&] {
        files::writeAtomically(root / "Attachments" / (Uuid::random().string() + ".png"), std::string("picture"));
    };
    // reset() closes the new library at once, so the file written next is found by a later
    // opening.
    open({}, root, false).reset();
    keepAFile();
    const QString first = open({}, root)->notice();
    ASSERT_FALSE(first.isEmpty());
    // Another file of unknown origin by the next opening, a day later: both
    // are said, each once, a paragraph each.
    clock_->advance(24 * 60 * 60);
    keepAFile();
    const auto library = open({}, root);
    // Split on blank lines: part 0 must equal the first notice word for word, and part 1 reports
    // the one newly kept file.
    const QStringList told = library->notice().split(QStringLiteral("\n\n"));
    ASSERT_EQ(told.size(), 2) << library->notice().toStdString();
    EXPECT_EQ(told[0], first);
    EXPECT_TRUE(told[1].startsWith("1 attachment file that no note names was kept in")) << told[1].toStdString();
    library->dismissNotice();
    // After dismissal, a fresh opening finds nothing new, so its notice is empty.
    EXPECT_TRUE(open({}, root)->notice().isEmpty());
}

// openingNotice() uses the singular wording when keptFiles is 1, and it returns an empty string
// for a default report.
TEST_F(Opening, OneKeptFileIsToldInTheSingular) {
    NoteRepository::OpeningReport report;
    report.keptFiles = 1;
    report.keptFolder = "/data/Lib/Recovered Attachments/2026-12-15";
    EXPECT_EQ(MobileLibrary::openingNotice(report),
              QStringLiteral("1 attachment file that no note names was kept in "
                             "\u201C/data/Lib/Recovered Attachments/2026-12-15\u201D."));
    EXPECT_TRUE(MobileLibrary::openingNotice(NoteRepository::OpeningReport{}).isEmpty());
}

TEST_F(Opening, AnUndoneRestoreIsTold) {
    NoteRepository::OpeningReport report;
    report.restoreWasUndone = true;
    // A report with only restoreWasUndone set gives exactly undoneRestoreNotice.
    EXPECT_EQ(MobileLibrary::openingNotice(report), QString::fromUtf8(MobileLibrary::undoneRestoreNotice));
}

TEST_F(Opening, RemembersTheFolderOfTheLastSyncedAccountOutsideTestRuns) {
    {
        const auto library = open({}, {}, false);
        // Stores an account in the library's metadata. Later openings name their preference key
        // after that account's scope.
        library->repository()->setMetadata("cloud-account", Data{'_', '_', 'u', 's', 'e', 'r'});
    }
    const QString key = "mobileCloudScope-" + QString::fromStdString(LibraryAccountScope::account("__user"));
    // A --uitesting run must leave the key unset. An ordinary opening then stores "Local", the
    // folder in use.
    open({"--uitesting"}, {}, false);
    EXPECT_FALSE(stored(key).isValid());
    open({}, {}, false);
    EXPECT_EQ(stored(key).toString(), "Local");
}

// captureDestinationScope reaches the shared preferences file only when the info names a usable
// group, groups are available, and the run is not a test.
TEST_F(Opening, PublishesTheCaptureDestinationOnlyWhenConfiguredAndNotTesting) {
    const fs::path shared = data() / "groups" / "group.app.yelk" / "SharedPreferences.ini";
    const auto published = [&] {
        return QSettings(QString::fromStdString(shared.string()), QSettings::IniFormat).value("captureDestinationScope");
    };
    // This first info value is not accepted as a group: share capture stays unavailable and
    // nothing is published.
    info_ = json::Json{{"YelkAppGroup", "$(APP_GROUP)"}};
    EXPECT_FALSE(open()->shareCaptureAvailable());
    EXPECT_FALSE(published().isValid());

    info_ = json::Json{{"YelkAppGroup", "group.app.yelk"}};
    // Even with a usable group, a test run publishes nothing.
    open({"--uitesting"});
    EXPECT_FALSE(published().isValid());
    // With groups unavailable, share capture is off even outside a test run.
    groupsAvailable_ = false;
    EXPECT_FALSE(open()->shareCaptureAvailable());
    EXPECT_FALSE(published().isValid());
    groupsAvailable_ = true;
    store("mobileLibraryScope", "Account-0123456789abcdef01234567");
    const auto library = open();
    EXPECT_TRUE(library->shareCaptureAvailable());
    // The published value is the stored library scope, unchanged.
    EXPECT_EQ(published().toString(), "Account-0123456789abcdef01234567");
    EXPECT_EQ(library->cloudContainer(), "");
}

// fontSize() falls back to 18 for zero, negative, missing or non-numeric values and keeps 12.5.
// The setters write the preference on every call but emit a signal only when the value differs
// from the library's own.
TEST_F(Opening, ThemeAndFontSizeWriteEveryTimeButNotifyOnlyOnChange) {
    struct SizeCase {
        QVariant stored;
        double expected;
    };
    for (const auto& [value, expected] : {SizeCase{12.5, 12.5}, SizeCase{0, 18}, SizeCase{-3, 18}, SizeCase{{}, 18},
                                          SizeCase{"large", 18}}) {
        store("mobileFontSize", value);
        EXPECT_EQ(openEmpty()->fontSize(), expected) << value.toString().toStdString();
        // Reading leaves the stored value alone.
        EXPECT_EQ(stored("mobileFontSize"), value);
    }

    store("theme", "midnight");
    const auto library = openEmpty();
    EXPECT_EQ(library->theme(), YelkTheme::midnight);
    QSignalSpy themeSpy(library.get(), &MobileLibrary::themeChanged);
    QSignalSpy sizeSpy(library.get(), &MobileLibrary::fontSizeChanged);

    // The stored theme is changed behind the library. setTheme(midnight) still writes "midnight"
    // back but emits nothing, because the library already held midnight.
    store("theme", "changed behind its back");
    library->setTheme(YelkTheme::midnight);
    EXPECT_EQ(themeSpy.count(), 0);
    EXPECT_EQ(stored("theme").toString(), "midnight");
    library->setTheme(YelkTheme::roseClay);
    EXPECT_EQ(themeSpy.count(), 1);
    EXPECT_EQ(stored("theme").toString(), YelkTheme(YelkTheme::roseClay).rawValue());

    // Starting from 18, the first -3 changes the size and signals once, and the repeated -3 does
    // not signal.
    library->setFontSize(-3);
    library->setFontSize(-3);
    EXPECT_EQ(sizeSpy.count(), 1);
    // The stored value changes behind the library. Setting -3 again is compared with the library's
    // own value, so it emits nothing, yet the file goes back to -3.
    store("mobileFontSize", 20);
    library->setFontSize(-3);
    EXPECT_EQ(sizeSpy.count(), 1);
    EXPECT_EQ(stored("mobileFontSize").toDouble(), -3);
}

// Before any note, saveLabel() is the disabled status label. A plain note opened with edits shows
// "Saving…", and a note carrying an EncryptionEnvelope reports locked.
TEST_F(Opening, LockedAndSaveLabelFollowTheOpenNote) {
    const auto library = openEmpty();
    EXPECT_FALSE(library->isLocked());
    EXPECT_EQ(library->saveLabel().toStdString(), SyncCoordinator::Status::disabled().label());
    Note plain = add(*library, "# Plain");
    MobileLibraryProbe::openWithEdits(*library, plain, "# Plain");
    EXPECT_FALSE(library->isLocked());
    EXPECT_EQ(library->saveLabel(), QString::fromUtf8("Saving\u2026"));
    Note sealed = plain;
    sealed.encryption = EncryptionEnvelope{};
    MobileLibraryProbe::openWithEdits(*library, sealed, "");
    EXPECT_TRUE(library->isLocked());
}

}  // namespace
}  // namespace yelk

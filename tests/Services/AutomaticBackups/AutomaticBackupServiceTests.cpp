/*
 * Tests the automatic backup service against a real note repository in a temporary folder, driven
 * by a manual clock and usually by a fake package writer that records writes, overlaps and
 * failures. The fixture builds the service lazily, so metadata a test stores before the first
 * service() call is what it loads, and reload() drops the service so the next call loads again.
 * Static calls such as packageName, packageTime, backupFolders and backups need no service and
 * work from names and the library root alone. The tests cover settings encoding and refusal, when
 * a run is due, naming, rotation, failures, recovery after damage and sharing files with the
 * previous package.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "Platform/Bookmarks.hpp"
#include "Platform/Files.hpp"
#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/Errors.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/BackupPackage.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

/// Writes a package as a folder holding one file; can be told to fail.
struct FakeWriter final : AutomaticBackupService::PackageWriter {
    // Shared between the fixture and the writer through a shared_ptr, so a test can switch
    // failures on between runs and read counts after the service has taken the writer.
    struct Log {
        int writes = 0;
        bool failWrite = false;
        /// Packages say they left part of the library out.
        bool leavesOut = false;
        bool failValidation = false;
        // running counts writes in progress. Any entry that finds it above zero sets overlapped,
        // which RunsNeverOverlap expects to stay false.
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
    };
    explicit FakeWriter(std::shared_ptr<Log> log) : log(std::move(log)) {}

    // The overlap is recorded before the pause so that two concurrent calls would be inside the
    // window together. The failure is thrown only after the counter is lowered again, so running
    // returns to zero even on failure.
    ImportExportService::BackupReport write(NoteRepository&, const fs::path& destination) override {
        if (log->running.fetch_add(1) != 0) log->overlapped = true;
        // The 2 ms pause widens the window in which a second concurrent write would be caught.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        log->running.fetch_sub(1);
        if (log->failWrite) throw std::runtime_error("The disk is full.");
        files::createFolders(destination);
        writeText(destination / "manifest.json", "{}");
        // Only this marker file tells these packages apart from complete ones. The rotation test
        // on a damaged library relies on it to keep the two kinds separate.
        if (log->leavesOut) writeText(destination / backup::leftOutName, "Yelk left some links out.");
        // Counted only when the write succeeds, so writes equals the number of packages actually
        // made.
        ++log->writes;
        return {};
    }
    // Throwing here makes the service treat the new package as unreadable. The failure test
    // expects that package to be removed and the earlier ones kept.
    void validate(const fs::path& package) override {
        if (log->failValidation) throw YelkError::invalidArchive("The manifest is damaged.");
        EXPECT_TRUE(files::isFolder(package));
    }
    std::shared_ptr<Log> log;
};

// The exact texts the service must report; tests compare them wrapped in YelkError::unavailable.
const std::string refusedCount = "Keep between 1 and 365 automatic backups.";
const std::string refusedURL = "Choose a folder on this computer for automatic backups.";
const std::string refusedAttachments = "Choose a backup folder outside Yelk's attachments directory.";
const std::string staleBookmark = "Choose your automatic backup folder again to renew its access.";

/// 2025-03-04T05:06:07Z.
const Date march4 = Date::fromUnix(1741064767);

class AutomaticBackupTest : public ::testing::Test {
protected:
    // The repository takes the same manual clock, so note times follow the time the tests set.
    AutomaticBackupTest()
        : clock(std::make_shared<ManualClock>(march4)),
          repository(std::make_unique<NoteRepository>(folder / "Library", clock)) {}

    // Built on first use so a test can store metadata first. The fake writer it receives shares
    // log with the fixture.
    AutomaticBackupService& service() {
        if (!service_) service_ = std::make_unique<AutomaticBackupService>(*repository, std::make_unique<FakeWriter>(log));
        return *service_;
    }
    /// Drops the service so the next `service()` loads the stored state again.
    void reload() { service_.reset(); }

    // Decodes the bytes stored under the service's key. storedBytes calls value(), so a state must
    // already exist, which the first service() call ensures.
    AutomaticBackupService::State storedState() {
        return AutomaticBackupService::State::fromJson(json::parse(storedBytes()));
    }
    Data storedBytes() { return repository->metadata(AutomaticBackupService::metadataKey).value(); }

    // Enabled settings with default daily frequency and 7 kept. A nullopt destination means the
    // library's default folder, as the first test shows.
    AutomaticBackupSettings settings(std::optional<fs::path> destination, std::optional<Data> bookmark = std::nullopt,
                                     std::int64_t kept = 7,
                                     AutomaticBackupFrequency frequency = AutomaticBackupFrequency::daily) {
        return AutomaticBackupSettings(true, frequency, kept, std::move(destination), std::move(bookmark));
    }
    fs::path defaultFolder() const { return folder / "Library" / "AutomaticBackups"; }
    /// A note holding one attached file per text, in order.
    std::vector<Attachment> attachedFiles(const std::vector<std::string>& texts) {
        // The owning note is saved first so each attachment has a note id. The same picked file is
        // rewritten for each text before it is inserted.
        Note owner = repository->save(Note(Uuid::random(), "# Owner", clock->now()), true);
        std::vector<Attachment> attached;
        for (const auto& text : texts) {
            writeText(folder / "picked.txt", text);
            attached.push_back(AttachmentService().insert(folder / "picked.txt", owner.id, *repository));
        }
        return attached;
    }
    /// The id of the library, its state created first when missing.
    std::string libraryID() {
        // Calling service() creates and stores a state when none exists, so the read below always
        // finds one.
        service();
        return storedState().libraryID.string();
    }

    // Members are built in declaration order, so the folder exists before the repository opens
    // inside it and outlives it.
    TemporaryFolder folder;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<NoteRepository> repository;
    std::shared_ptr<FakeWriter::Log> log = std::make_shared<FakeWriter::Log>();

private:
    // Declared last, so it is destroyed before the repository it holds a reference to.
    std::unique_ptr<AutomaticBackupService> service_;
};

// --- Frequencies, settings and the stored state ----------------------------------------

TEST(AutomaticBackupFrequencyTest, RawValuesTitlesAndIntervals) {
    struct Case {
        AutomaticBackupFrequency frequency;
        const char* raw;
        const char* title;
        double interval;
    };
    // Intervals are in seconds: 3600, 86400 and 604800.
    for (auto c : {Case{AutomaticBackupFrequency::hourly, "hourly", "Hourly", 3600},
                   Case{AutomaticBackupFrequency::daily, "daily", "Daily", 86400},
                   Case{AutomaticBackupFrequency::weekly, "weekly", "Weekly", 604800}}) {
        EXPECT_EQ(rawValue(c.frequency), c.raw);
        EXPECT_EQ(title(c.frequency), c.title);
        EXPECT_EQ(interval(c.frequency), c.interval);
        EXPECT_EQ(automaticBackupFrequency(c.raw), c.frequency);
    }
    // Parsing is case-sensitive and accepts only the raw value, not the title.
    EXPECT_EQ(automaticBackupFrequency("Daily"), std::nullopt);
    EXPECT_EQ(automaticBackupFrequency(""), std::nullopt);
}

TEST(AutomaticBackupSettingsTest, InitializerClampsTheCountAndCodingRoundTrips) {
    // The constructor clamps the count into 1 to 365: 0 and -5 become 1, and 366 becomes 365.
    EXPECT_EQ(AutomaticBackupSettings(true, AutomaticBackupFrequency::daily, 0, {}, {}).retentionCount, 1);
    EXPECT_EQ(AutomaticBackupSettings(true, AutomaticBackupFrequency::daily, 366, {}, {}).retentionCount, 365);
    EXPECT_EQ(AutomaticBackupSettings(true, AutomaticBackupFrequency::daily, -5, {}, {}).retentionCount, 1);

    AutomaticBackupSettings bare(false, AutomaticBackupFrequency::weekly, 12, {}, {});
    // An absent destination and bookmark are left out of the JSON rather than written as null.
    EXPECT_EQ(bare.toJson(), json::parse(R"({"isEnabled":false,"frequency":"weekly","retentionCount":12})"));
    EXPECT_EQ(AutomaticBackupSettings::fromJson(bare.toJson()), bare);

    AutomaticBackupSettings full(true, AutomaticBackupFrequency::hourly, 3, fs::path("/home/a b/Backups%"), Data{1, 2});
    auto encoded = full.toJson();
    // The destination is stored as a file URL, with the space and '%' percent-escaped and a
    // trailing slash for a folder. The bookmark is stored as base64 of its bytes {1, 2}.
    EXPECT_EQ(encoded["destination"], "file:///home/a%20b/Backups%25/");
    EXPECT_EQ(encoded["destinationBookmark"], "AQI=");
    EXPECT_EQ(AutomaticBackupSettings::fromJson(encoded), full);
}

TEST(AutomaticBackupSettingsTest, DecodingIsStrictButDoesNotClamp) {
    auto decoded = AutomaticBackupSettings::fromJson(
        json::parse(R"({"isEnabled":true,"frequency":"daily","retentionCount":1000,"destination":null})"));
    // fromJson keeps 1000 as stored; clamping happens in the constructor and when the service uses
    // the value.
    EXPECT_EQ(decoded.retentionCount, 1000);
    EXPECT_EQ(decoded.destination, std::nullopt);
    // In order, these are rejected: a missing flag, a flag of the wrong type, an unknown
    // frequency, a fractional count, a missing count, a URL that is not a file URL, and a file URL
    // with an incomplete percent escape.
    for (const char* bad : {
             R"({"frequency":"daily","retentionCount":7})",
             R"({"isEnabled":"yes","frequency":"daily","retentionCount":7})",
             R"({"isEnabled":true,"frequency":"monthly","retentionCount":7})",
             R"({"isEnabled":true,"frequency":"daily","retentionCount":7.5})",
             R"({"isEnabled":true,"frequency":"daily"})",
             R"({"isEnabled":true,"frequency":"daily","retentionCount":7,"destination":"https://example.com/"})",
             R"({"isEnabled":true,"frequency":"daily","retentionCount":7,"destination":"file:///a%2"})",
         }) {
        EXPECT_THROW(AutomaticBackupSettings::fromJson(json::parse(bad)), json::DecodingError) << bad;
    }
}

// A library without a state gets default settings stored at once. Its first run is due because no
// backup time is recorded yet.
TEST_F(AutomaticBackupTest, ALibraryWithoutStateGetsOneAtOnceAndKeepsIt) {
    EXPECT_EQ(repository->metadata(AutomaticBackupService::metadataKey), std::nullopt);
    auto configuration = service().configuration();
    EXPECT_EQ(configuration, settings(std::nullopt));
    auto stored = storedState();
    EXPECT_EQ(stored.settings, configuration);
    EXPECT_EQ(stored.lastBackupAt, std::nullopt);

    auto status = service().status();
    EXPECT_EQ(status.destination, defaultFolder());
    EXPECT_EQ(status.lastBackupAt, std::nullopt);
    EXPECT_EQ(status.lastError, std::nullopt);

    // After reload, the stored id is read back rather than a new one being made.
    reload();
    EXPECT_EQ(libraryID(), stored.libraryID.string());
    auto package = service().runIfDue(clock->now());
    ASSERT_TRUE(package);
    EXPECT_EQ(package->parent_path(), defaultFolder());
    EXPECT_TRUE(files::isFolder(*package));
}

TEST_F(AutomaticBackupTest, StoredCountsOutsideTheRangeAreUsedClamped) {
    // Raw JSON bypasses the constructor's clamp. The service then uses 0 as 1 and 1000 as 365
    // without writing them back.
    for (auto [stored, used] : {std::pair{0, 1}, std::pair{1000, 365}}) {
        repository->setMetadata(AutomaticBackupService::metadataKey,
                                json::dumpData(json::parse(R"({"libraryID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                                    "settings":{"isEnabled":true,"frequency":"hourly","retentionCount":)" +
                                                           std::to_string(stored) + "}}")));
        reload();
        EXPECT_EQ(service().configuration().retentionCount, used);
        EXPECT_EQ(storedState().settings.retentionCount, stored);  // not written back
    }
}

// A state without libraryID fails to decode. The service throws instead of overwriting the stored
// bytes with fresh defaults.
TEST_F(AutomaticBackupTest, AStateThatDoesNotDecodeFailsTheCreationAndStaysAsItIs) {
    Data damaged = json::dumpData(json::parse(R"({"settings":{"isEnabled":true,"frequency":"daily","retentionCount":7}})"));
    repository->setMetadata(AutomaticBackupService::metadataKey, damaged);
    EXPECT_THROW(service(), json::DecodingError);
    EXPECT_EQ(storedBytes(), damaged);
}

// --- Settings changes -------------------------------------------------------------------------

TEST_F(AutomaticBackupTest, RefusedSettingsKeepThePreviousOnes) {
    fs::path assets = repository->assetsURL();
    files::createFolders(assets / "Inner");
    // A link that resolves into the attachments folder must be refused like the folder itself.
    fs::create_directory_symlink(assets / "Inner", folder / "LinkIntoAttachments");
    struct Case {
        AutomaticBackupSettings settings;
        const std::string& message;
    };
    service();
    // The counts are set after construction, bypassing the clamp, so updateSettings itself must
    // refuse 0 and 366.
    auto tooFew = settings(folder / "Backups", std::nullopt, 5), tooMany = tooFew;
    tooFew.retentionCount = 0;
    tooMany.retentionCount = 366;
    for (const auto& c : {Case{tooFew, refusedCount}, Case{tooMany, refusedCount},
                          Case{settings(fs::path("Backups")), refusedURL},
                          Case{settings(assets), refusedAttachments},
                          Case{settings(assets / "Inner"), refusedAttachments},
                          Case{settings(assets / "Inner" / "Missing"), refusedAttachments},
                          Case{settings(folder / "Library" / "." / "Attachments" / "Inner" / ".."), refusedAttachments},
                          Case{settings(folder / "LinkIntoAttachments"), refusedAttachments}}) {
        // Each refusal must leave both the in-memory configuration and the stored bytes as they
        // were.
        Data before = storedBytes();
        EXPECT_EQ(errorOf([&] { service().updateSettings(c.settings); }), YelkError::unavailable(c.message))
            << c.settings.destination.value_or("none");
        EXPECT_EQ(service().configuration(), settings(std::nullopt));
        EXPECT_EQ(storedBytes(), before);
    }
    // A sibling whose name merely starts with "Attachments" is fine.
    service().updateSettings(settings(folder / "Library" / "AttachmentsBackups"));
    EXPECT_EQ(service().configuration().destination, folder / "Library" / "AttachmentsBackups");
    EXPECT_EQ(storedState().settings, service().configuration());
}

TEST_F(AutomaticBackupTest, OnlyAnotherFolderMakesABackupDueAtOnce) {
    // This run records lastBackupAt. Changing only the count below keeps it, so no run is due.
    service().updateSettings(settings(folder / "Backups"));
    service().runNow(clock->now());
    Date last = clock->now();

    service().updateSettings(settings(folder / "Backups", std::nullopt, 9));  // same folder
    EXPECT_EQ(service().status().lastBackupAt, last);
    EXPECT_EQ(service().runIfDue(clock->now()), std::nullopt);

    // A different folder clears the last backup time and URL, so the next runIfDue writes at once.
    service().updateSettings(settings(folder / "Elsewhere"));
    EXPECT_EQ(service().status().lastBackupAt, std::nullopt);
    EXPECT_EQ(storedState().lastBackupURL, std::nullopt);
    auto package = service().runIfDue(clock->now());
    ASSERT_TRUE(package);
    EXPECT_EQ(package->parent_path(), folder / "Elsewhere");

    service().updateSettings(settings(std::nullopt));  // back to the default folder
    EXPECT_EQ(service().status().lastBackupAt, std::nullopt);
    EXPECT_EQ(service().status().destination, defaultFolder());
}

// --- When a backup is due ---------------------------------------------------------------------

TEST_F(AutomaticBackupTest, DueExactlyAtTheIntervalAndWhenTheClockWentBack) {
    // Hourly means due once now minus last is at least 3600 s: 3599.9 s after is not due, 3600 is.
    // A now earlier than the last backup is due as well, so setting the clock back does not stop
    // backups.
    service().updateSettings(settings(std::nullopt, std::nullopt, 7, AutomaticBackupFrequency::hourly));
    Date last = clock->now();
    ASSERT_TRUE(service().runIfDue(last));
    EXPECT_EQ(service().runIfDue(last), std::nullopt);
    EXPECT_EQ(service().runIfDue(last.adding(3599.9)), std::nullopt);
    EXPECT_EQ(log->writes, 1);
    auto atInterval = service().runIfDue(last.adding(3600));
    ASSERT_TRUE(atInterval);
    EXPECT_EQ(service().status().lastBackupAt, last.adding(3600));
    EXPECT_EQ(service().status().lastBackupURL, *atInterval);
    EXPECT_TRUE(service().runIfDue(last.adding(3599)));  // earlier than the last backup
    // Three writes: the first run, the run at 3600 s and the run after the clock went back.
    EXPECT_EQ(log->writes, 3);
}

// runIfDue returns nullopt while backups are disabled, but runNow writes regardless.
TEST_F(AutomaticBackupTest, DisabledBackupsRunOnlyWhenAsked) {
    auto disabled = settings(std::nullopt);
    disabled.isEnabled = false;
    service().updateSettings(disabled);
    EXPECT_EQ(service().runIfDue(clock->now()), std::nullopt);
    EXPECT_EQ(log->writes, 0);
    EXPECT_TRUE(files::isFolder(service().runNow(clock->now())));
    EXPECT_EQ(log->writes, 1);
}

// --- Names and rotation -----------------------------------------------------------------------

TEST_F(AutomaticBackupTest, PackagesAreNamedAfterTheLibraryAndTheTimeOfTheRun) {
    auto id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto unique = *Uuid::parse("0A1B2C3D-4E5F-4071-8899-AABBCCDDEEFF");
    // The name is built from the library id, the run time truncated to whole seconds with '-' in
    // place of ':' (the 0.75 s is dropped), and the unique id, all in upper case.
    EXPECT_EQ(AutomaticBackupService::packageName(id, march4.adding(0.75), unique),
              "Yelk-Automatic-E621E1F8-C36C-495A-93FC-0C247A3E6E5F-2025-03-04T05-06-07Z-"
              "0A1B2C3D-4E5F-4071-8899-AABBCCDDEEFF.yelkbackup");

    // Both runs fall in the same second and share the stamp; the trailing unique id keeps the
    // names apart.
    auto first = service().runNow(march4).filename().string();
    auto second = service().runNow(march4.adding(0.5)).filename().string();
    std::string stem = "Yelk-Automatic-" + libraryID() + "-2025-03-04T05-06-07Z-";
    EXPECT_EQ(first.substr(0, stem.size()), stem);
    EXPECT_EQ(second.substr(0, stem.size()), stem);
    EXPECT_NE(first, second);
    // 36 is the length of a UUID string.
    EXPECT_EQ(first.size(), stem.size() + 36 + std::string(".yelkbackup").size());
}

// The time of its run is read back from an automatic backup's name, of this
// library or another, so that backups can be told apart by it.
TEST(AutomaticBackupNameTest, TheTimeOfTheRunIsReadFromAPackagesNameAndOnlyFromOne) {
    const std::string library = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const std::string unique = "0A1B2C3D-4E5F-4071-8899-AABBCCDDEEFF";
    const auto named = [&](const std::string& stamp) {
        return "Yelk-Automatic-" + library + "-" + stamp + "-" + unique + ".yelkbackup";
    };
    const Date written = Date::fromUnix(1741064767);  // 2025-03-04T05:06:07Z
    // A generated name reads back as the run time truncated to whole seconds.
    EXPECT_EQ(AutomaticBackupService::packageTime(
                  AutomaticBackupService::packageName(Uuid::random(), written.adding(0.75), Uuid::random())),
              written);
    // Date{0} is the time the stamp of the second case names, so Date counts from that reference.
    // Rejected names include an impossible day or hour, ':' separators, no 'Z', unpadded fields, a
    // wrong or doubled extension, a lower-case id, another prefix and the empty name.
    const struct Case {
        std::string name;
        std::optional<Date> time;
    } cases[] = {
        {named("2025-03-04T05-06-07Z"), written},
        {named("2001-01-01T00-00-00Z"), Date{0}},
        {named("2024-02-29T23-59-59Z"), Date::fromUnix(1709251199)},
        {named("2025-02-29T05-06-07Z"), std::nullopt},  // no such day
        {named("2025-03-04T24-06-07Z"), std::nullopt},
        {named("2025-03-04T05:06:07Z"), std::nullopt},
        {named("2025-03-04T05-06-07+"), std::nullopt},
        {named("2025-3-4T5-6-7Z-0000"), std::nullopt},
        {"Yelk-Automatic-" + library + "-2025-03-04T05-06-07Z-" + unique, std::nullopt},
        {"Yelk-Automatic-" + library + "-2025-03-04T05-06-07Z-" + unique + ".yelkbackup.zip", std::nullopt},
        {"Yelk-Automatic-" + library + "-2025-03-04T05-06-07Z-0a1b2c3d-4e5f-4071-8899-aabbccddeeff.yelkbackup",
         std::nullopt},
        {"Yelk-Automatic-not-a-library-id-at-all-here-2025-03-04T05-06-07Z-" + unique + ".yelkbackup", std::nullopt},
        {"Yelk Library.yelkbackup", std::nullopt},
        {"Before restore-" + unique + ".yelkbackup", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(AutomaticBackupService::packageTime(test.name), test.time);
    }
}

TEST_F(AutomaticBackupTest, RotationKeepsTheNewPackageAndTheGreatestNamesAndTouchesNothingElse) {
    fs::path backups = defaultFolder();
    files::createFolders(backups);
    // libraryID() also creates the service and its stored state, so this prefix matches what
    // runNow writes.
    std::string prefix = "Yelk-Automatic-" + libraryID() + "-";
    // Names differ only in the day and the unique id, so sorting by name sorts by time.
    auto old = [&](int day) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2024-01-%02dT00-00-00Z-", day);
        return prefix + stamp + Uuid::random().string() + ".yelkbackup";
    };
    std::vector<std::string> matching;
    // Nine matching folders. With the default of 7 kept, the new package and the six greatest
    // names remain.
    for (int day = 1; day <= 9; ++day) {
        matching.push_back(old(day));
        files::createFolders(backups / matching.back());
    }
    std::string otherLibrary = "Yelk-Automatic-" + Uuid::random().string() + "-2020-01-01T00-00-00Z-" +
                               Uuid::random().string() + ".yelkbackup";
    std::vector<std::string> untouched = {
        "Yelk Backup 2020.yelkbackup",                       // a manual backup
        old(1).replace(prefix.size(), 4, "2000"),            // a file, not a folder
        old(2).replace(prefix.size(), 4, "2001"),            // a link to a package
        otherLibrary,                                        // another library's backup
        old(3).replace(old(3).size() - 10, 10, "YELKBACKUP"),  // the extension in other letters
        prefix + "no-extension",
    };
    // untouched[1] is a regular file and untouched[2] a link to matching[0]. Neither may be
    // counted or removed, even though the link's target is rotated out.
    writeText(backups / untouched[1], "not a package");
    fs::create_directory_symlink(backups / matching[0], backups / untouched[2]);
    // Folders for the manual backup, the other library's backup, the upper-case extension and the
    // name without an extension.
    for (auto i : {0, 3, 4, 5}) files::createFolders(backups / untouched[i]);

    auto written = service().runNow(clock->now());

    std::vector<std::string> expected = {written.filename().string()};
    // matching[3] to matching[8] are days 4 to 9.
    expected.insert(expected.end(), matching.begin() + 3, matching.end());  // the six greatest
    expected.insert(expected.end(), untouched.begin(), untouched.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files::contents(backups), expected);
}

// Packages that left part of a damaged library out push no complete one
// out of the rotation: a week of runs on the damaged library keeps the
// backups written before the damage.
TEST_F(AutomaticBackupTest, RunsOnADamagedLibraryNeverRotateOutTheCompleteBackups) {
    // Keep 2. Of three complete runs, days 1 and 2 remain.
    service().updateSettings(settings(std::nullopt, std::nullopt, 2));
    std::vector<std::string> complete;
    for (int day = 0; day < 3; ++day) complete.push_back(service().runNow(march4.adding(86400.0 * day)).filename().string());
    log->leavesOut = true;
    std::vector<std::string> incomplete;
    for (int day = 3; day < 10; ++day) {
        incomplete.push_back(service().runNow(march4.adding(86400.0 * day)).filename().string());
    }
    // After seven incomplete runs, the two complete packages remain beside the last two incomplete
    // ones, so incomplete packages rotate only among themselves.
    std::vector<std::string> expected = {complete[1], complete[2], incomplete[5], incomplete[6]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files::contents(defaultFolder()), expected);

    // Once complete backups are written again, they take the older ones' place.
    log->leavesOut = false;
    std::vector<std::string> after;
    // Two newer complete packages then leave only themselves: the older complete ones and all
    // incomplete ones are removed.
    for (int day = 10; day < 12; ++day) after.push_back(service().runNow(march4.adding(86400.0 * day)).filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(files::contents(defaultFolder()), after);
}

// The whole way on a library with a damaged page of its history: the run
// completes, tells what it left out and keeps the backup written before.
TEST_F(AutomaticBackupTest, ADamagedHistoryPageLeavesTheBackupToCompleteAndSayWhatItLeftOut) {
    // Forty saves of 300-byte lines give the history table enough rows to span several leaf pages.
    Note note = repository->save(Note(Uuid::random(), "# Kept\n" + std::string(400, 'k'), clock->now()), true);
    for (int i = 0; i < 40; ++i) {
        clock->advance(301);
        note.markdown += "\nLine " + std::to_string(i) + " " + std::string(300, 'a' + i % 26);
        note = repository->save(note, true);
    }
    // The real writer, not the fake, so the package is actually built from the damaged database.
    AutomaticBackupService real(*repository);
    real.updateSettings(settings(std::nullopt, std::nullopt, 1));
    const std::string before = real.runNow(march4).filename().string();
    const fs::path database = repository->root() / "Library.sqlite";
    NoteRepositoryProbe::reopenDatabase(*repository, [&] {
        const TablePages pages = pagesOfTable(database, "noteHistory");
        // At least three leaves are needed so the damaged page lies in the middle of the history.
        ASSERT_GE(pages.leaves.size(), 3u);
        damagePage(database, pages.leaves[1]);
    });

    fs::path after;
    // textOrError turns a throw into its text, so a failing run shows its message in the
    // assertion.
    ASSERT_EQ(textOrError([&] {
                  after = real.runNow(march4.adding(86400));
                  return std::string("written");
              }),
              "written");
    // The run records a notice about left-out versions and no error.
    ASSERT_TRUE(real.status().lastNotice);
    EXPECT_NE(real.status().lastNotice->find("earlier versions out of this backup"), std::string::npos);
    EXPECT_FALSE(real.status().lastError);
    ImportExportService service;
    EXPECT_EQ(service.validateBackup(after).notes.size(), 1u);
    // Keep 1, yet both packages remain: the new one left part out, so it did not rotate out the
    // complete one.
    std::vector<std::string> expected = {before, after.filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files::contents(defaultFolder()), expected);
}

TEST_F(AutomaticBackupTest, ThePackageJustWrittenSurvivesAfterTheClockWentBack) {
    service().updateSettings(settings(std::nullopt, std::nullopt, 2));
    auto newer1 = service().runNow(march4);
    auto newer2 = service().runNow(march4.adding(86400));
    // This package gets the lowest name, yet with keep 2 it survives, and the lower of the other
    // two names is removed instead.
    auto written = service().runNow(march4.adding(-86400 * 30));  // sorts lowest
    std::vector<std::string> expected = {written.filename().string(), newer2.filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files::contents(defaultFolder()), expected);
    EXPECT_FALSE(files::itemExists(newer1));
}

// --- Failed runs ------------------------------------------------------------------------------

TEST_F(AutomaticBackupTest, AStaleBookmarkGivesItsMessageAndChangesNothing) {
    fs::path chosen = folder / "Chosen";
    files::createFolders(chosen);
    // The bookmark records the chosen folder, and each run resolves it.
    service().updateSettings(settings(chosen, platform::makeBookmark(chosen)));
    auto first = service().runNow(march4);

    // The bookmark goes stale in two ways: another folder takes the name, or the folder is gone.
    for (bool recreate : {true, false}) {
        if (recreate) {
            // Another folder under the same name (made while the bookmarked
            // one still exists, so it cannot reuse its inode).
            files::createFolders(folder / "Other");
            files::removeRecursively(chosen);
            fs::rename(folder / "Other", chosen);
        } else {
            files::removeRecursively(chosen);
        }
        Data before = storedBytes();
        // The stale bookmark throws its message. Stored bytes and the last URL stay, the error is
        // recorded in status, and no folder is made in the gone one's place.
        EXPECT_EQ(errorOf([&] { service().runIfDue(march4.adding(86400 * 2)); }), YelkError::unavailable(staleBookmark));
        EXPECT_EQ(storedBytes(), before);
        EXPECT_EQ(service().status().lastBackupURL, first);
        EXPECT_EQ(service().status().lastError, staleBookmark);
        EXPECT_EQ(files::contents(chosen.parent_path()).size(), recreate ? 2u : 1u);  // Library (+ Chosen)
        if (recreate) {
            EXPECT_TRUE(files::contents(chosen).empty());
        }
    }
    // Only the first run ever wrote.
    EXPECT_EQ(log->writes, 1);
}

TEST_F(AutomaticBackupTest, ABookmarkIntoTheAttachmentsIsRefusedAtEveryRun) {
    fs::path chosen = folder / "Chosen";
    files::createFolders(chosen);
    service().updateSettings(settings(chosen, platform::makeBookmark(chosen)));
    ASSERT_TRUE(service().runIfDue(march4));

    // The bookmarked folder was moved into the attachments folder after it was chosen.
    fs::path moved = repository->assetsURL() / "Moved";
    // The bookmark to the moved folder resolves without being stale, so the refusal must come from
    // where it leads.
    fs::rename(chosen, moved);
    auto resolved = platform::resolveBookmark(platform::makeBookmark(moved));
    ASSERT_FALSE(resolved.isStale);
    // The path still names the old place, and the bookmark points into the attachments; each run
    // checks the bookmark's target.
    service().updateSettings(settings(chosen, platform::makeBookmark(moved)));
    Data before = storedBytes();
    EXPECT_EQ(errorOf([&] { service().runNow(march4.adding(10)); }), YelkError::unavailable(refusedAttachments));
    EXPECT_EQ(storedBytes(), before);
    EXPECT_EQ(files::contents(moved).size(), 1u);  // only the first package
}

// A backup folder of the user's own may be reached through links, as a
// folder on another disk is; the library's own backup folder may not.
TEST_F(AutomaticBackupTest, AChosenFolderReachedThroughALinkTakesTheBackups) {
    const fs::path disk = folder / "disk";
    files::createFolders(disk / "Backups");
    fs::create_directory_symlink(disk / "Backups", folder / "Linked");
    fs::create_directory_symlink(disk / "Missing", folder / "Dangling");
    // Links to the user's own folders are followed, as is a new folder below a link. A dangling
    // link is refused with a message naming its target, and that target is not created.
    const struct Case {
        const char* name;
        fs::path chosen;
        bool bookmarked;
        fs::path written;  // empty: refused
        std::string error;
    } cases[] = {
        {"the folder a link", folder / "Linked", false, disk / "Backups", ""},
        {"the folder a link, bookmarked", folder / "Linked", true, disk / "Backups", ""},
        {"a new folder below a link", folder / "Linked" / "Yelk", false, disk / "Backups" / "Yelk", ""},
        {"a link to a missing folder", folder / "Dangling", false, {},
         "Couldn't open the folder \"Dangling\": it is a link to \"" + (disk / "Missing").string() +
             "\", which is missing."},
    };
    Date now = march4;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        service().updateSettings(
            settings(test.chosen, test.bookmarked ? std::optional(platform::makeBookmark(test.chosen)) : std::nullopt));
        now = now.adding(10);
        if (test.written.empty()) {
            EXPECT_EQ(textOrError([&] { return service().runNow(now).string(); }), "error: " + test.error);
            EXPECT_FALSE(fs::exists(disk / "Missing"));
            continue;
        }
        const fs::path package = service().runNow(now);
        EXPECT_EQ(package.parent_path(), test.written);
        EXPECT_TRUE(files::isFolder(package));
    }

    // The default folder replaced by a link is refused even though its target exists, and nothing
    // is written there.
    service().updateSettings(settings(std::nullopt));
    files::createFolders(disk / "Elsewhere");
    fs::create_directory_symlink(disk / "Elsewhere", defaultFolder());
    EXPECT_EQ(textOrError([&] { return service().runNow(now.adding(10)).string(); }),
              "error: Refused an item that is not a folder: \"AutomaticBackups\".");
    EXPECT_TRUE(files::contents(disk / "Elsewhere").empty());
}

// The folder chosen in Settings is kept beside the database too, so the
// backups there are found when the database cannot be read: this library's
// only, the newest of both folders first.
TEST_F(AutomaticBackupTest, TheChosenFolderIsFoundBesideADatabaseThatCannotBeRead) {
    const fs::path chosen = folder / "Other disk" / "Backups";
    // This first run goes to the default folder, before a folder is chosen.
    const fs::path older = service().runNow(march4);
    service().updateSettings(settings(chosen));
    const fs::path newest = service().runNow(march4.adding(3600));
    // Another library's backup in the same folder, newer still, is not this one's.
    const fs::path others =
        chosen / AutomaticBackupService::packageName(Uuid::random(), march4.adding(7200), Uuid::random());
    files::createFolders(others);
    const fs::path root = folder / "Library";
    const fs::path kept = root / AutomaticBackupService::folderFileName;
    // The file beside the database is readable and writable by its owner only.
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The service and repository are dropped before the database is overwritten with bytes that
    // are not a database, so only the static lookups below work with the files on disk.
    reload();
    repository.reset();
    files::writeAtomically(root / "Library.sqlite", std::string(4096, 'x'));
    // Folders come back with the default first. Backups come back newest first, and the other
    // library's newer package is left out.
    EXPECT_EQ(AutomaticBackupService::backupFolders(root), (std::vector<fs::path>{defaultFolder(), chosen}));
    std::vector<fs::path> found;
    for (const auto& backup : AutomaticBackupService::backups(root)) found.push_back(backup.package);
    EXPECT_EQ(found, (std::vector<fs::path>{newest, older}));
    EXPECT_EQ(AutomaticBackupService::newestBackup(root)->package, newest);

    // A link in the file's place is not followed: only the library's own folder is looked in.
    const fs::path elsewhere = folder / "elsewhere.json";
    fs::rename(kept, elsewhere);
    // With a symlink in its place, the file is not read, so only the default folder and its older
    // package remain.
    fs::create_symlink(elsewhere, kept);
    EXPECT_EQ(AutomaticBackupService::backupFolders(root), (std::vector<fs::path>{defaultFolder()}));
    EXPECT_EQ(AutomaticBackupService::newestBackup(root)->package, older);
}

/// How a library gets its database back: from a backup, from its damaged
/// file, or anew for one that was lost.
enum class PutBack { restoreIntoTheOpenLibrary, restoreInPlaceOfTheDamaged, recoverNotes, databaseLost };

// A restore or Recover Notes keeps the library's id and its automatic-backup
// settings, the chosen folder included, and so does a database made anew
// for one that was lost: the next backup goes to that folder under the
// library's own id, and after a second damage it is the backup offered.
// Where the database cannot be read, the file beside it tells them.
TEST_F(AutomaticBackupTest, ARestoreOrRecoveryKeepsTheLibrarysIdAndSettings) {
    const std::pair<PutBack, const char*> routes[] = {
        {PutBack::restoreIntoTheOpenLibrary, "restore into the open library"},
        {PutBack::restoreInPlaceOfTheDamaged, "restore in place of the damaged library"},
        {PutBack::recoverNotes, "Recover Notes"},
        {PutBack::databaseLost, "a database made anew"},
    };
    const ImportExportService packages(clock);
    for (const auto& [route, name] : routes) {
        SCOPED_TRACE(name);
        const fs::path root = folder / name / "Library";
        const fs::path chosen = folder / name / "Chosen";
        files::createFolders(chosen);
        // Disabled, weekly and keep 3 all differ from the defaults, so each one survives only if
        // it is put back.
        const AutomaticBackupSettings chosenSettings(false, AutomaticBackupFrequency::weekly, 3, chosen,
                                                     platform::makeBookmark(chosen));
        auto library = std::make_unique<NoteRepository>(root, clock);
        library->save(Note(Uuid::random(), "# Kept in the backup", clock->now()), true);
        std::string id;
        fs::path package;
        {
            // Scoped so the service is destroyed before the library is damaged or restored.
            AutomaticBackupService automatic(*library);
            automatic.updateSettings(chosenSettings);
            package = automatic.runNow(march4);
            id = AutomaticBackupService::State::fromJson(
                     json::parse(library->metadata(AutomaticBackupService::metadataKey).value()))
                     .libraryID.string();
        }
        // Captured to check that each route leaves the file beside the database byte-for-byte the
        // same.
        const Data besideTheDatabase = files::readFile(root / AutomaticBackupService::folderFileName);
        // Closes the library, then overwrites its database with bytes that are not a database.
        const auto damage = [&] {
            library.reset();
            files::writeAtomically(root / "Library.sqlite", std::string(4096, 'x'));
        };
        // Only restoreIntoTheOpenLibrary keeps the library object; the other routes reset it, and
        // a new repository is opened below.
        switch (route) {
            case PutBack::restoreIntoTheOpenLibrary: packages.restore(*library, package); break;
            case PutBack::restoreInPlaceOfTheDamaged:
                damage();
                packages.restoreDamagedLibrary(root, package);
                break;
            case PutBack::recoverNotes:
                damage();
                packages.recoverDamagedLibrary(root);
                break;
            case PutBack::databaseLost:
                library.reset();
                // The database and its -wal and -shm files are all removed, so the repository
                // creates a fresh database.
                for (const char* suffix : {"", "-wal", "-shm"}) {
                    files::removeItem(root / ("Library.sqlite" + std::string(suffix)));
                }
                break;
        }
        if (!library) library = std::make_unique<NoteRepository>(root, clock);
        fs::path next;
        {
            AutomaticBackupService automatic(*library, std::make_unique<FakeWriter>(log));
            // Every route must give back the settings, the id, the file beside the database, and
            // the package as the last backup.
            EXPECT_EQ(automatic.configuration(), chosenSettings);
            EXPECT_EQ(automatic.status().destination, chosen);
            const auto state = AutomaticBackupService::State::fromJson(
                json::parse(library->metadata(AutomaticBackupService::metadataKey).value()));
            EXPECT_EQ(state.libraryID.string(), id);
            EXPECT_EQ(files::readFile(root / AutomaticBackupService::folderFileName), besideTheDatabase);
            // The backup it was put back from is its last one, as Settings shows it.
            EXPECT_EQ(automatic.status().lastBackupAt, std::optional<Date>(march4));
            EXPECT_EQ(automatic.status().lastBackupURL, std::optional<fs::path>(package));
            next = automatic.runNow(march4.adding(86400));
        }
        EXPECT_EQ(next.parent_path(), chosen);
        EXPECT_TRUE(next.filename().string().starts_with("Yelk-Automatic-" + id + "-")) << next;
        // Damaged again: that backup is the one offered.
        damage();
        EXPECT_EQ(AutomaticBackupService::backupFolders(root), (std::vector<fs::path>{root / "AutomaticBackups", chosen}));
        const auto offered = AutomaticBackupService::newestBackup(root);
        ASSERT_TRUE(offered.has_value());
        EXPECT_EQ(offered->package, next);
    }
}

// The file an earlier version kept beside the database names only the
// library's id and the chosen folder: a library damaged before it was
// written again keeps both through a restore, with the other settings as a
// new library has them.
TEST_F(AutomaticBackupTest, AnEarlierFileBesideTheDatabaseStillKeepsTheIdAndTheFolder) {
    const fs::path root = folder / "Library";
    const fs::path chosen = folder / "Chosen";
    const Uuid id = Uuid::random();
    // service() stores a state; then the service and repository are dropped so their files can be
    // replaced.
    service();
    reload();
    repository.reset();
    // The file beside the database holds only libraryID and destination, with no other settings.
    files::writeAtomically(root / AutomaticBackupService::folderFileName,
                           R"({"libraryID":")" + id.string() + R"(","destination":"file://)" + chosen.string() + "/\"}");
    files::writeAtomically(root / "Library.sqlite", std::string(4096, 'x'));
    // recoverDamagedLibrary rebuilds the database. The id and folder must come from that file, and
    // the rest from the defaults.
    ImportExportService(clock).recoverDamagedLibrary(root);

    repository = std::make_unique<NoteRepository>(root, clock);
    EXPECT_EQ(service().configuration(), settings(chosen));
    EXPECT_EQ(storedState().libraryID, id);
    const auto package = service().runNow(march4);
    EXPECT_EQ(package.parent_path(), chosen);
    EXPECT_TRUE(package.filename().string().starts_with("Yelk-Automatic-" + id.string() + "-")) << package;
}

TEST_F(AutomaticBackupTest, APackageThatDoesNotReadBackIsRemovedAndKeepsTheGoodOnes) {
    service().updateSettings(settings(std::nullopt, std::nullopt, 1));
    auto good = service().runNow(march4);
    Data before = storedBytes();

    // The write succeeds but validation fails. The new package is removed, the good one kept, the
    // state bytes left unchanged, and the error text recorded.
    log->failValidation = true;
    auto error = errorOf([&] { service().runNow(march4.adding(86400)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), YelkError::Kind::invalidArchive);
    EXPECT_EQ(files::contents(defaultFolder()), std::vector<std::string>{good.filename().string()});
    EXPECT_EQ(storedBytes(), before);
    EXPECT_EQ(service().status().lastError, std::string(error->what()));

    log->failValidation = false;
    // A write failure lets its exception through and keeps the previous last backup URL.
    log->failWrite = true;
    EXPECT_THROW(service().runIfDue(march4.adding(86400)), std::runtime_error);
    EXPECT_EQ(service().status().lastError, "The disk is full.");
    EXPECT_EQ(service().status().lastBackupURL, good);

    log->failWrite = false;
    // The next successful run clears lastError.
    ASSERT_TRUE(service().runIfDue(march4.adding(86400)));
    EXPECT_EQ(service().status().lastError, std::nullopt);
}

TEST_F(AutomaticBackupTest, ASettingsChangeClearsTheLastError) {
    log->failWrite = true;
    EXPECT_THROW(service().runNow(march4), std::runtime_error);
    ASSERT_TRUE(service().status().lastError);
    // A successful settings change clears lastError even though no run happened.
    service().updateSettings(settings(std::nullopt, std::nullopt, 3));
    EXPECT_EQ(service().status().lastError, std::nullopt);
}

TEST_F(AutomaticBackupTest, RunsNeverOverlap) {
    // Building the service before the threads start keeps the lazy creation in service() out of
    // the race.
    service();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { service().runNow(march4.adding(i)); });
    for (auto& thread : threads) thread.join();
    // The writer would have seen running above zero if two runs had written at once.
    EXPECT_FALSE(log->overlapped);
    EXPECT_EQ(log->writes, 4);
    EXPECT_EQ(files::contents(defaultFolder()).size(), 4u);
}

// Deleting a surplus package first moves it out of the backups: a failure
// to delete its files then fails neither the run nor the rotation.
TEST_F(AutomaticBackupTest, AFailureDeletingARotatedPackagesFilesDoesNotFailTheRun) {
    repository->save(Note(Uuid::random(), "# Kept", clock->now()), true);
    AutomaticBackupService automatic(*repository);
    automatic.updateSettings(settings(std::nullopt, std::nullopt, 1));
    const fs::path first = automatic.runNow(march4);
    bool failed = false;
    // The hook fails once, on removing the Attachments folder inside a folder whose name starts
    // with the staging prefix, where the rotated package was moved.
    files::setFaultHook([&](files::Operation op, const fs::path& path) {
        if (!failed && op == files::Operation::remove && path.filename() == "Attachments" &&
            path.parent_path().filename().string().rfind(NoteRepository::backupStagingPrefix, 0) == 0) {
            failed = true;
            throw files::FileError("injected failure");
        }
    });
    std::optional<fs::path> second;
    EXPECT_NO_THROW(second = automatic.runNow(march4.adding(86400)));
    files::setFaultHook(nullptr);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(automatic.status().lastError.has_value());
    // The rotated package is gone from its place even though its files could not all be deleted.
    EXPECT_FALSE(files::itemExists(first));
    ASSERT_TRUE(second.has_value());
    std::vector<std::string> packages;
    // Leftover staging folders may remain; only names without the prefix count as packages.
    for (const auto& name : files::contents(defaultFolder())) {
        if (name.rfind(NoteRepository::backupStagingPrefix, 0) != 0) packages.push_back(name);
    }
    EXPECT_EQ(packages, std::vector<std::string>{second->filename().string()});
}

// A package shares the previous package's storage for every attachment file
// that neither the library nor that package changed since; any other file is
// copied. Each package still holds every file and passes its test alone.
TEST_F(AutomaticBackupTest, LaterPackagesShareThePreviousPackagesUnchangedFiles) {
    std::vector<Attachment> attached = attachedFiles({"first file", "second file"});
    AutomaticBackupService automatic(*repository);
    const fs::path first = automatic.runNow(march4);
    // Equal inodes at two paths mean the file is hard-linked between packages rather than copied.
    auto inode = [](const fs::path& file) { return files::existingProperties(file).inode; };
    auto packaged = [&](const fs::path& package, const Attachment& a) { return package / "Attachments" / a.relativePath; };

    // The first package's copy of the second file is damaged (which changes
    // its modification time), and the library gains a file.
    writeText(packaged(first, attached[1]), "damaged");
    writeText(folder / "picked.txt", "third file");
    attached.push_back(AttachmentService().insert(folder / "picked.txt", attached[0].noteID, *repository));
    const fs::path second = automatic.runNow(march4.adding(86400));

    EXPECT_EQ(inode(packaged(second, attached[0])), inode(packaged(first, attached[0])));
    EXPECT_NE(inode(packaged(second, attached[1])), inode(packaged(first, attached[1])));
    // Every file in the second package holds the library's bytes, whether shared or copied.
    for (const auto& attachment : attached) {
        EXPECT_EQ(files::readFile(packaged(second, attachment)), files::readFile(repository->assetURL(attachment)));
    }
    ImportExportService packages;
    // The first package now fails its checksum check. It is removed before the second is
    // validated, so the second must stand alone.
    auto damaged = errorOf([&] { packages.validateBackup(first); });
    ASSERT_TRUE(damaged.has_value());
    EXPECT_EQ(damaged->detail(), "attachment checksum does not match");
    files::removeRecursively(first);
    EXPECT_EQ(packages.validateBackup(second).attachments.size(), 3u);

    // A third run with nothing changed shares every file of the second, the
    // history files kept by the attachment changes too.
    const fs::path third = automatic.runNow(march4.adding(2 * 86400));
    for (const auto& attachment : attached) {
        EXPECT_EQ(inode(packaged(third, attachment)), inode(packaged(second, attachment)));
    }
    const auto historyFiles = files::contents(third / "HistoryAssets");
    ASSERT_FALSE(historyFiles.empty());
    for (const auto& name : historyFiles) {
        EXPECT_EQ(inode(third / "HistoryAssets" / name), inode(second / "HistoryAssets" / name)) << name;
    }
    EXPECT_EQ(packages.validateBackup(third).attachments.size(), 3u);

    // Its manifest too, which would hold the same text; a manifest of other
    // text is the package's own.
    EXPECT_EQ(inode(third / "manifest.json"), inode(second / "manifest.json"));
    // A note edit changes the manifest text, so the fourth package writes a manifest of its own.
    Note changed = repository->allNotes(false).front();
    changed.markdown += "\nChanged.";
    repository->save(changed, true);
    const fs::path fourth = automatic.runNow(march4.adding(3 * 86400));
    EXPECT_NE(inode(fourth / "manifest.json"), inode(third / "manifest.json"));
    EXPECT_EQ(packages.validateBackup(fourth).notes, repository->snapshot().notes);
}

// A run shares the previous manifest only while the records would give the
// same text, whether it tells so from the text or from the store's count of
// changes: a save of the library's own store, a save of another store of the
// same library, or another workflow file gives the next package a manifest
// of its own, holding the change.
TEST_F(AutomaticBackupTest, EveryKindOfChangeGivesTheNextPackageItsOwnManifest) {
    repository->save(Note(Uuid::random(), "# First", clock->now()), true);
    AutomaticBackupService automatic(*repository);
    fs::path previous = automatic.runNow(march4);
    auto inode = [](const fs::path& file) { return files::existingProperties(file).inode; };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"a save of this store", [&] { repository->save(Note(Uuid::random(), "# Mine", clock->now()), true); }},
        {"a save of another store",
         [&] {
             // A second repository on the same folder saves through its own store, and the
             // service's repository must still see the change.
             NoteRepository other(folder / "Library", clock);
             other.save(Note(Uuid::random(), "# From elsewhere", clock->now()), true);
         }},
        {"another workflow file",
         [&] {
             // A saved search changes only the workflow data, not the notes.
             LibraryWorkflow::open(folder / "Library")
                 ->saveSearch(SavedSearch{Uuid::random(), "Plans", "plan", LibraryFilter::all()});
         }},
    };
    int day = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const fs::path next = automatic.runNow(march4.adding(86400 * day++));
        // The manifest is shared only in the "nothing" case.
        EXPECT_EQ(inode(next / "manifest.json") == inode(previous / "manifest.json"), std::string(c.name) == "nothing");
        const auto packaged = ImportExportService().validateBackup(next);
        const auto library = repository->snapshot();
        EXPECT_EQ(packaged.notes, library.notes);
        EXPECT_EQ(packaged.workflow, library.workflow);
        previous = next;
    }
}

// A package about to take the previous package's manifest writes its own
// when that manifest is replaced while the package is built.
TEST_F(AutomaticBackupTest, APreviousManifestReplacedMidwayIsNotShared) {
    const std::vector<Attachment> attached = attachedFiles({"first file"});
    AutomaticBackupService automatic(*repository);
    const fs::path first = automatic.runNow(march4);
    const Data manifest = files::readFile(first / "manifest.json");
    bool replaced = false;
    // The hook fires on the first file created in an Attachments folder and rewrites the first
    // package's manifest with the same bytes. The new inode must stop the sharing even though the
    // text is unchanged.
    files::setFaultHook([&](files::Operation op, const fs::path& path) {
        if (!replaced && op == files::Operation::create && path.parent_path().filename() == "Attachments") {
            replaced = true;
            files::writeAtomically(first / "manifest.json", manifest);
        }
    });
    const fs::path second = automatic.runNow(march4.adding(86400));
    files::setFaultHook(nullptr);
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(automatic.status().lastError.has_value());
    EXPECT_NE(files::existingProperties(second / "manifest.json").inode,
              files::existingProperties(first / "manifest.json").inode);
    // The same bytes under an inode of its own.
    EXPECT_EQ(files::readFile(second / "manifest.json"), manifest);
    EXPECT_EQ(ImportExportService().validateBackup(second).attachments.size(), attached.size());
}

// What a run knows of its package is kept beside the state: after a new start
// (a new service) the next run still shares unchanged files, but only those
// still the files hashed, and only for the package recorded last.
TEST_F(AutomaticBackupTest, TheMemoryOfThePreviousPackageOutlivesANewStartAndIsCheckedFirst) {
    const std::vector<Attachment> attached = attachedFiles({"first file", "second file"});
    auto inode = [](const fs::path& file) { return files::existingProperties(file).inode; };
    auto packaged = [&](const fs::path& package, const Attachment& a) { return package / "Attachments" / a.relativePath; };
    // Each run uses a new service, so any sharing can come only from the memory stored in
    // metadata.
    const fs::path first = AutomaticBackupService(*repository).runNow(march4);
    writeText(packaged(first, attached[1]), "damaged");

    const fs::path second = AutomaticBackupService(*repository).runNow(march4.adding(86400));
    fs::path previous = second;
    EXPECT_EQ(inode(packaged(second, attached[0])), inode(packaged(first, attached[0])));
    EXPECT_NE(inode(packaged(second, attached[1])), inode(packaged(first, attached[1])));
    for (const auto& attachment : attached) {
        EXPECT_EQ(files::readFile(packaged(second, attachment)), files::readFile(repository->assetURL(attachment)));
    }

    struct Case {
        const char* name;
        std::function<void(json::Json& state, json::Json& memory)> change;
        bool shares;
    };
    // The state now names a byte-for-byte copy. Its files are equal but are not the files
    // recorded, so nothing is shared.
    const auto copyOfThePackage = [&](json::Json& state, json::Json&) {
        // Every file the same bytes, none of them the files hashed.
        const fs::path copy = previous.parent_path() / "Copy.yelkbackup";
        fs::copy(previous, copy, fs::copy_options::recursive);
        state["lastBackupURL"] = "file://" + copy.string() + "/";
    };
    // Each case edits the stored state and memory before a new service runs; shares says whether
    // the next package must hard-link the previous one's attachments.
    const Case cases[] = {
        {"kept as written", [](json::Json&, json::Json&) {}, true},
        // Nothing changed, so the memory was not stored again: it serves the
        // package the state names now as well.
        {"kept from the package before", [](json::Json&, json::Json&) {}, true},
        {"naming a copy of the package", copyOfThePackage, false},
        {"naming another package, as earlier versions did",
         [](json::Json&, json::Json& memory) { memory["package"] = "/elsewhere"; }, false},
        {"not a memory", [](json::Json&, json::Json& memory) { memory = json::Json::array({1, 2}); }, false},
        {"of files that changed since",
         [](json::Json&, json::Json& memory) {
             // Lowers the fourth field of every digest entry by one, so it no longer matches the
             // files on disk.
             for (auto& entry : memory["digests"]) entry[3] = entry[3].get<double>() - 1;
         },
         false},
        {"kept in the state, as earlier versions did",
         [](json::Json& state, json::Json& memory) {
             // The memory moved into the state's packageMemory field, with its own key cleared,
             // must still be read.
             state["packageMemory"] = memory;
             memory = nullptr;
         },
         true},
    };
    int day = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case may start with packageMemory in the state; the last case's copy is moved out by
        // its run.
        auto state = json::parse(*repository->metadata(AutomaticBackupService::metadataKey));
        auto memory = json::parse(*repository->metadata(AutomaticBackupService::memoryKey));
        ASSERT_FALSE(state.contains("packageMemory"));
        c.change(state, memory);
        // Both keys are written in one call; a null memory is passed as no value for its key.
        repository->setMetadata({{AutomaticBackupService::metadataKey, json::dumpData(state)},
                                 {AutomaticBackupService::memoryKey,
                                  memory.is_null() ? std::nullopt : std::optional<Data>(json::dumpData(memory))}});
        const fs::path next = AutomaticBackupService(*repository).runNow(march4.adding(86400 * day++));
        for (const auto& attachment : attached) {
            EXPECT_EQ(inode(packaged(next, attachment)) == inode(packaged(previous, attachment)), c.shares);
            EXPECT_EQ(files::readFile(packaged(next, attachment)), files::readFile(repository->assetURL(attachment)));
        }
        EXPECT_EQ(ImportExportService().validateBackup(next).attachments.size(), attached.size());
        previous = next;
    }
    // The memory an earlier version kept in the state moved to its own key.
    EXPECT_FALSE(json::parse(*repository->metadata(AutomaticBackupService::metadataKey)).contains("packageMemory"));
    EXPECT_TRUE(repository->metadata(AutomaticBackupService::memoryKey));
}

}  // namespace
}  // namespace yelk::testing

namespace yelk::testing {
namespace {

// A history file damaged in the library leaves its version out of every
// package, and the status tells it until a run leaves nothing out.
TEST_F(AutomaticBackupTest, ARunThatLeavesDamagedHistoryOutTellsItInTheStatus) {
    attachedFiles({"first file", "second file"});
    // Every stored history payload is overwritten with four bytes, damaging each version's files.
    NoteRepositoryProbe::execute(*repository, "UPDATE historyAssets SET payload=X'00112233'");
    AutomaticBackupService automatic(*repository);
    const fs::path package = automatic.runNow(march4);
    auto status = automatic.status();
    EXPECT_FALSE(status.lastError);
    ASSERT_TRUE(status.lastNotice);
    // The notice names the note by its title; only the start of the notice is compared.
    EXPECT_EQ(status.lastNotice->rfind("Yelk left one earlier version out of this backup because this library’s "
                                       "own stored copy of it is damaged: “Owner” from ",
                                       0),
              0u);
    EXPECT_EQ(status.lastBackupURL, package);
    // The version without files stays in the package.
    EXPECT_EQ(ImportExportService().validateBackup(package).history->size(), 1u);

    // With no history left, nothing is left out and the notice clears.
    NoteRepositoryProbe::execute(*repository, "DELETE FROM noteHistory; DELETE FROM historyAssets");
    automatic.runNow(march4.adding(86400));
    status = automatic.status();
    EXPECT_FALSE(status.lastNotice);
    EXPECT_FALSE(status.lastError);
}

// So does a version whose record no longer decodes, in every run, also in
// one that shares the previous package of the unchanged library.
TEST_F(AutomaticBackupTest, EveryRunLeavesADamagedVersionRecordOutAndTellsIt) {
    const Uuid owner = attachedFiles({"first file"}).at(0).noteID;
    const auto history = repository->noteHistory(owner);
    ASSERT_FALSE(history.empty());
    // The stored payload of history[0] is cut to its first 150 bytes so it no longer decodes.
    NoteRepositoryProbe::damageVersion(*repository, history[0].id, "substr(payload, 1, 150)");
    AutomaticBackupService automatic(*repository);
    // On the second day the library is unchanged, yet that run must still leave the version out
    // and report it.
    for (int day = 0; day < 2; ++day) {
        const fs::path package = automatic.runNow(march4.adding(86400.0 * day));
        const auto status = automatic.status();
        EXPECT_FALSE(status.lastError) << day;
        ASSERT_TRUE(status.lastNotice) << day;
        EXPECT_EQ(status.lastNotice->rfind("Yelk left one earlier version out of this backup because this library’s "
                                           "own stored copy of it is damaged: “Owner” from ",
                                           0),
                  0u)
            << day;
        EXPECT_EQ(ImportExportService().validateBackup(package).history->size(), history.size() - 1) << day;
    }
}

TEST_F(AutomaticBackupTest, TheLibrarysOwnWriterMakesPackagesARestoreTakes) {
    Note kept = repository->save(Note(Uuid::random(), "# Kept in every package", clock->now()), true);
    AutomaticBackupService automatic(*repository);
    automatic.updateSettings(settings(std::nullopt, std::nullopt, 2));
    std::vector<fs::path> written;
    // Keep 2 over three runs, so the first package is rotated out.
    for (int run = 0; run < 3; ++run) written.push_back(automatic.runNow(march4.adding(run * 86400.0)));

    // Two kept, the oldest rotated out; each one is a complete package.
    EXPECT_FALSE(files::itemExists(written[0]));
    ImportExportService packages;
    for (int run = 1; run < 3; ++run) {
        auto snapshot = packages.validateBackup(written[run]);
        ASSERT_EQ(snapshot.notes.size(), 1u);
        EXPECT_EQ(snapshot.notes[0], kept);
    }
    // A note saved later must be gone after the restore, leaving exactly the packaged note.
    repository->save(Note(Uuid::random(), "# Written later", clock->now()), true);
    packages.restore(*repository, written[2]);
    EXPECT_EQ(repository->allNotes(false), std::vector<Note>{kept});
}

}  // namespace
}  // namespace yelk::testing

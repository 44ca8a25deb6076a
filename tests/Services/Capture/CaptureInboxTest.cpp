// The capture inbox: staging shared items, inspecting the outbox as untrusted
// input, and removing captures once taken over.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Support/FullDisk.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/CaptureInbox.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::readText;
using testing::writeText;
using Capture = CaptureInbox::Capture;
using CaptureError = CaptureInbox::CaptureError;

// Messages the tests expect from refusals, compared verbatim with error.what(), so rewording them
// in CaptureInbox means changing them here too.
const std::string invalidMessage = "This shared item could not be read safely.";
const std::string tooLargeMessage = "Share files smaller than 100 MB each and 250 MB in total.";
// In AcceptsOnlyLibraryScopes this is the one valid account form: "Account-" then 24 lowercase
// hexadecimal characters. Variants of it with uppercase letters, 23 or 25 characters, a trailing
// newline or a "g" are expected to be refused.
const std::string account = "Account-0123456789abcdef01234567";

// Each test gets a fresh temporary folder. Members initialise in declaration order, so folder must
// come before root and shared, and clock before inbox, which takes both root and clock.
class CaptureInboxTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    fs::path root = folder / "group";
    fs::path shared = folder / "shared";
    // A fixed, fractional time, so createdAt can be compared exactly, and the .25 can be checked
    // in the written JSON record.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date{700000000.25});
    // Constructing the inbox must not create root: CountsFilesBeforeTouchingAnything and
    // AnInboxWithoutAnOutboxIsEmpty both expect root to be absent afterwards.
    CaptureInbox inbox{root, clock};

    // Only the source folder is made here; root is left for the inbox to create, so tests can
    // check when it appears.
    void SetUp() override { fs::create_directory(shared); }

    // The folder the tests expect finished captures in; staging() is where a capture is built
    // before it shows up here.
    fs::path outbox() const { return root / "CaptureOutbox"; }
    fs::path staging() const { return root / "CaptureStaging"; }

    /// A shared file with `contents`, in a folder of its own when `subfolder` is given.
    fs::path sharedFile(const std::string& name, const std::string& contents = "contents",
                        const std::string& subfolder = "") {
        // A subfolder lets two shared files carry the same name, as the first test needs.
        auto place = subfolder.empty() ? shared : shared / subfolder;
        fs::create_directories(place);
        writeText(place / name, contents);
        return place / name;
    }

    /// A sparse shared file of `size` bytes: quick to make, nothing on disk.
    fs::path sparseFile(const std::string& name, std::uint64_t size) {
        auto path = shared / name;
        makeSparse(path, size);
        return path;
    }

    // Static so the capture-less Damage lambdas can call it. ftruncate extends the empty file to
    // size without writing data, so a 100 MB file costs no disk space. A failing ASSERT here only
    // returns from this helper, not from the calling test.
    static void makeSparse(const fs::path& path, std::uint64_t size) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }

    static std::vector<std::string> entries(const fs::path& path) {
        // A folder that was never created counts as empty, so checks on staging or the outbox pass
        // before the inbox has made them.
        return files::itemExists(path) ? files::contents(path) : std::vector<std::string>{};
    }

    /// Expects `stage` to fail with `message` and to leave nothing behind.
    void expectRefused(const std::function<void()>& stage, const std::string& message) {
        // Listed before the attempt, so a refusal may leave earlier captures in the outbox but
        // must add none.
        auto before = entries(outbox());
        try {
            stage();
            // Reached only if stage returned. ADD_FAILURE records the failure and still lets the
            // checks below run.
            ADD_FAILURE() << "staged";
        } catch (const std::exception& error) {
            // Catching std::exception covers both CaptureError and files::FileError, whose
            // messages are checked the same way.
            EXPECT_EQ(error.what(), message);
        }
        EXPECT_TRUE(entries(staging()).empty());
        EXPECT_EQ(entries(outbox()), before);
    }

    /// Writes a capture folder by hand, as another process might have left it.
    fs::path writeCapture(const Capture& capture, const std::string& folderName = "") {
        auto path = outbox() / (folderName.empty() ? capture.id.string() : folderName);
        fs::create_directories(path);
        auto bytes = CaptureInbox::encode(capture);
        writeText(path / "capture.json", std::string(bytes.begin(), bytes.end()));
        // Names the check rejects, such as "", ".." or "../x" in the damage table, appear only in
        // the record, so no file is written outside the capture folder.
        for (const auto& name : capture.files)
            if (files::isSingleFileName(name)) writeText(path / name, "file");
        return path;
    }

    static Capture makeCapture(double createdAt = 1000) {
        // One file named "1-a.txt", the name the damage lambdas below replace, remove or enlarge.
        return Capture{Uuid::random(), Date{createdAt}, "Local", "text", {"1-a.txt"}};
    }
};

TEST_F(CaptureInboxTest, StagesACompleteCaptureThatInspectionReadsBack) {
    auto first = sharedFile("a.txt", "first", "one");
    auto second = sharedFile("a.txt", "second", "two");
    // Leading spaces and the trailing newline are expected to survive: the text is stored as
    // given, not trimmed.
    auto capture = inbox.stage("  Look at this\n", {first, second}, account);

    EXPECT_EQ(capture.createdAt, clock->now());
    EXPECT_EQ(capture.destinationScope, account);
    EXPECT_EQ(capture.text, "  Look at this\n");
    // Copies are named by 1-based position, a dash, then the shared name. Two files both named
    // "a.txt" therefore become "1-a.txt" and "2-a.txt" and cannot collide.
    EXPECT_EQ(capture.files, (std::vector<std::string>{"1-a.txt", "2-a.txt"}));

    auto folderPath = outbox() / capture.id.string();
    EXPECT_EQ(entries(folderPath), (std::vector<std::string>{"1-a.txt", "2-a.txt", "capture.json"}));
    EXPECT_EQ(readText(folderPath / "1-a.txt"), "first");
    EXPECT_EQ(readText(folderPath / "2-a.txt"), "second");
    EXPECT_EQ(readText(first), "first") << "the shared file is copied, never moved";
    EXPECT_TRUE(entries(staging()).empty());

    auto record = json::parse(files::readFile(folderPath / "capture.json"));
    EXPECT_EQ(record["id"], capture.id.string());
    // The record holds createdAt as the plain number the clock gave, 700000000.25.
    EXPECT_EQ(record["createdAt"], 700000000.25);
    EXPECT_EQ(record["files"], json::Json({"1-a.txt", "2-a.txt"}));

    auto inspection = inbox.inspect();
    EXPECT_EQ(inspection.captures, std::vector<Capture>{capture});
    EXPECT_TRUE(inspection.issues.empty());
    // fileURLs resolves the names in capture.files order inside the capture's own outbox folder.
    EXPECT_EQ(inbox.fileURLs(capture), (std::vector<fs::path>{folderPath / "1-a.txt", folderPath / "2-a.txt"}));
    EXPECT_EQ(inbox.pending(), std::vector<Capture>{capture});
}

TEST_F(CaptureInboxTest, ACompletedCaptureLeavesNoFolderBehind) {
    auto capture = inbox.stage("note", {sharedFile("a.txt")}, "Local");
    inbox.complete(capture);
    EXPECT_TRUE(entries(outbox()).empty());
    EXPECT_TRUE(entries(staging()).empty());
    EXPECT_TRUE(inbox.inspect().captures.empty());
    // A folder already gone is the platform's error.
    EXPECT_THROW(inbox.complete(capture), files::FileError);
}

TEST_F(CaptureInboxTest, CountsFilesBeforeTouchingAnything) {
    std::vector<fs::path> paths;
    // These 21 paths do not exist, yet the error is tooManyFiles rather than a file error. The
    // count is checked before any file is looked at, and root is never created.
    for (int i = 0; i < 21; ++i) paths.push_back(shared / ("missing-" + std::to_string(i)));
    try {
        inbox.stage("text", paths, "Local");
        FAIL() << "staged";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error, CaptureError::tooManyFiles());
        EXPECT_STREQ(error.what(), "Share up to 20 files at a time.");
    }
    EXPECT_FALSE(files::itemExists(root));

    paths.clear();
    for (int i = 0; i < 20; ++i) paths.push_back(sharedFile("f" + std::to_string(i)));
    // Exactly 20 files is accepted, even with empty text.
    EXPECT_EQ(inbox.stage("", paths, "Local").files.size(), 20u);
}

TEST_F(CaptureInboxTest, ChecksTheText) {
    auto limit = std::string(1'000'000, 'x');
    // Text of exactly 1,000,000 bytes is accepted; one byte more is refused.
    EXPECT_EQ(inbox.stage(limit, {}, "Local").text, limit);
    expectRefused([&] { inbox.stage(limit + "x", {}, "Local"); }, invalidMessage);
    // "\xC3" begins a two-byte UTF-8 sequence with nothing after it, so the text is not valid
    // UTF-8.
    expectRefused([&] { inbox.stage("valid \xC3", {}, "Local"); }, invalidMessage);

    TemporaryFolder other;
    // A second inbox in another folder, built without a clock, shows that whitespace-only text
    // with no files is refused before any outbox folder exists.
    CaptureInbox empty(other.path());
    // Spaces, tabs, newlines and U+2028 all count as blank here.
    EXPECT_THROW(empty.stage(" \n\t\u2028\r\n ", {}, "Local"), CaptureError);
    EXPECT_FALSE(files::itemExists(other / "CaptureOutbox"));
    // The same blank text is accepted and kept untrimmed once a file comes with it.
    auto kept = empty.stage(" \n\t ", {sharedFile("a.txt")}, "Local");
    EXPECT_EQ(kept.text, " \n\t ");
}

TEST_F(CaptureInboxTest, AcceptsOnlyLibraryScopes) {
    const std::pair<std::string, bool> cases[] = {
        {"Local", true},
        {account, true},
        {"Account-0123456789ABCDEF01234567", false},
        {"Account-0123456789abcdef0123456", false},
        {"Account-0123456789abcdef012345678", false},
        {account + "\n", false},
        {"Local\n", false},
        {"local", false},
        {" Local", false},
        {"Account-", false},
        {"", false},
        {"Account-0123456789abcdef0123456g", false},
        {"x" + account, false},
    };
    for (const auto& [scope, valid] : cases) {
        SCOPED_TRACE(scope);
        EXPECT_EQ(CaptureInbox::validScope(scope), valid);
    }
    // Stage refuses a bad scope with the general invalid-item message, and expectRefused checks
    // that nothing is left behind.
    expectRefused([&] { inbox.stage("text", {sharedFile("a.txt")}, "Account-XYZ"); }, invalidMessage);
    expectRefused([&] { inbox.stage("text", {}, account + "\n"); }, invalidMessage);
}

TEST_F(CaptureInboxTest, EnforcesTheSizeLimits) {
    // The per-file limit is inclusive and decimal: exactly 100,000,000 bytes is staged.
    auto capture = inbox.stage("", {sparseFile("limit", 100'000'000)}, "Local");
    EXPECT_EQ(fs::file_size(outbox() / capture.id.string() / "1-limit"), 100'000'000u);
    // Completing the capture empties the outbox again before the refusals below.
    inbox.complete(capture);

    expectRefused([&] { inbox.stage("", {sparseFile("over", 100'000'001)}, "Local"); }, tooLargeMessage);

    auto hundred = sparseFile("hundred", 100'000'000);
    // 100,000,000 + 100,000,000 + 50,000,001 = 250,000,001 bytes, one over the total. The same
    // path listed twice counts twice.
    expectRefused([&] { inbox.stage("", {hundred, hundred, sparseFile("rest", 50'000'001)}, "Local"); },
                  tooLargeMessage);
    auto ninety = sparseFile("ninety", 90'000'000);
    // Each file is under the per-file limit, but 3 × 90,000,000 = 270,000,000 bytes exceeds the
    // total.
    expectRefused([&] { inbox.stage("", {ninety, ninety, ninety}, "Local"); }, tooLargeMessage);

    // "rest" is truncated back to 50,000,000 bytes, so the total is exactly 250,000,000, which is
    // accepted.
    auto all = inbox.stage("", {hundred, hundred, sparseFile("rest", 50'000'000)}, "Local");
    EXPECT_EQ(inbox.fileURLs(all).size(), 3u);
}

TEST_F(CaptureInboxTest, RefusesAnythingButRegularFiles) {
    auto target = sharedFile("target.txt");
    fs::create_symlink(target, shared / "link.txt");
    fs::create_directory(shared / "folder");
    fs::create_directory_symlink(shared / "folder", shared / "folder-link");
    ASSERT_EQ(::mkfifo((shared / "pipe").c_str(), 0600), 0);
    for (const char* name : {"link.txt", "folder", "folder-link", "pipe"}) {
        SCOPED_TRACE(name);
        // The valid target is listed first, so any copy of it must also be removed when the second
        // item is refused.
        expectRefused([&] { inbox.stage("text", {target, shared / name}, "Local"); }, invalidMessage);
    }
    // A file that is not there is the platform's error; the staging folder goes too.
    EXPECT_THROW(inbox.stage("text", {target, shared / "missing"}, "Local"), files::FileError);
    EXPECT_TRUE(entries(staging()).empty());
    EXPECT_TRUE(entries(outbox()).empty());
}

TEST_F(CaptureInboxTest, AFailureAfterCopyingRemovesTheStagingFolder) {
    // Throws when capture.json is renamed, after the shared file has already been copied, to show
    // that a late error unwinds the staging folder.
    files::setFaultHook([](files::Operation operation, const fs::path& path) {
        if (operation == files::Operation::rename && path.filename() == "capture.json")
            throw files::FileError("Injected fault.");
    });
    try {
        inbox.stage("text", {sharedFile("a.txt")}, "Local");
        ADD_FAILURE() << "staged";
    } catch (const files::FileError& error) {
        // The hook's error reaches the caller unchanged, not wrapped in a CaptureError.
        EXPECT_STREQ(error.what(), "Injected fault.");
    }
    // Cleared before the checks so that no later file operation meets the injected error.
    files::setFaultHook({});
    EXPECT_TRUE(entries(staging()).empty());
    EXPECT_TRUE(entries(outbox()).empty());
}

// A full disk while the capture is built is told of the Inbox, never of the
// capture's own folder, whose name means nothing to whoever shares.
TEST_F(CaptureInboxTest, AFullDiskIsToldOfTheInbox) {
    const fs::path file = sharedFile("photo.jpg");
    files::createFolders(staging());
    files::createFolders(outbox());
    // Each moment fills the disk at a different step of staging. Its verb starts the expected
    // message, and the folder is always called "Inbox".
    for (const auto& moment : yelk::testing::FullDisk::folderMoments()) {
        SCOPED_TRACE(moment.name);
        yelk::testing::FullDisk disk;
        disk.fillAt(moment);
        expectRefused([&] { inbox.stage("text", {file}, "Local"); },
                      std::string(moment.verb) + " \"Inbox\": the disk is full.");
    }
    // A shared file that cannot be read is still told by its own name.
    expectRefused([&] { inbox.stage("text", {shared / "gone.jpg"}, "Local"); },
                  "Couldn't find \"gone.jpg\": No such file or directory.");
}

TEST_F(CaptureInboxTest, NamesCopiesByPositionAndTheStartOfTheSharedName) {
    auto longName = std::string(200, 'n');
    // 85 accented letters of three bytes each: 255 bytes, the most a name holds.
    std::string accented;
    for (int i = 0; i < 85; ++i) accented += "e\xCC\x81";
    auto capture = inbox.stage("", {sharedFile(longName), sharedFile(accented), sharedFile("a\\b.txt")}, "Local");

    ASSERT_EQ(capture.files.size(), 3u);
    // The 200-byte name is cut to 150 characters even though 202 bytes would fit, so a length cap
    // applies besides the byte limit.
    EXPECT_EQ(capture.files[0], "1-" + std::string(150, 'n'));
    // Cut so that the whole name fits in 255 bytes, between two characters.
    EXPECT_EQ(capture.files[1], "2-" + accented.substr(0, 84 * 3));
    // Staging keeps the backslash, and 276 expects three copies plus capture.json.
    EXPECT_EQ(capture.files[2], "3-a\\b.txt");
    EXPECT_EQ(entries(outbox() / capture.id.string()).size(), 4u);

    // A backslash is refused when the capture is read back.
    auto inspection = inbox.inspect();
    EXPECT_TRUE(inspection.captures.empty());
    // The issue is keyed by the capture's id and carries the invalid-item message.
    EXPECT_EQ(inspection.issues, (std::vector<CaptureInbox::Issue>{{capture.id, invalidMessage}}));
}

TEST_F(CaptureInboxTest, ReportsEachDamagedCaptureAndKeepsTheGoodOnes) {
    auto older = makeCapture(500);
    auto newer = makeCapture(2000);
    writeCapture(newer);
    writeCapture(older);

    // Each damage either edits the Capture before writing or spoils its folder afterwards, and
    // names the message expected for it.
    struct Damage {
        const char* name;
        std::function<void(Capture&)> edit;         // before the folder is written
        std::function<void(const fs::path&)> spoil;  // after
        std::string message;                         // empty: any message
    };
    // Overwrites capture.json with raw text, for records that encode could never produce.
    auto withRecord = [](const std::string& text) {
        return [text](const fs::path& path) { writeText(path / "capture.json", text); };
    };
    const std::vector<Damage> damages = {
        {"too many files", [](Capture& c) {
             c.files.clear();
             for (int i = 0; i < 21; ++i) c.files.push_back("f" + std::to_string(i));
         }, {}, invalidMessage},
        {"text too long", [](Capture& c) { c.text = std::string(1'000'001, 't'); }, {}, invalidMessage},
        {"bad scope", [](Capture& c) { c.destinationScope = "Account-XYZ"; }, {}, invalidMessage},
        {"duplicate names", [](Capture& c) { c.files = {"a", "a"}; }, {}, invalidMessage},
        {"empty name", [](Capture& c) { c.files = {""}; }, {}, invalidMessage},
        {"parent name", [](Capture& c) { c.files = {".."}; }, {}, invalidMessage},
        {"path name", [](Capture& c) { c.files = {"../x"}; }, {}, invalidMessage},
        {"file became a link", {}, [](const fs::path& p) {
             fs::remove(p / "1-a.txt");
             // The link points at a regular file outside the capture folder and must still be
             // refused.
             fs::create_symlink("/etc/hostname", p / "1-a.txt");
         }, invalidMessage},
        {"file became a folder", {}, [](const fs::path& p) {
             fs::remove(p / "1-a.txt");
             fs::create_directory(p / "1-a.txt");
         }, invalidMessage},
        {"file grew", {}, [](const fs::path& p) { makeSparse(p / "1-a.txt", 100'000'001); }, tooLargeMessage},
        {"file missing", {}, [](const fs::path& p) { fs::remove(p / "1-a.txt"); }, ""},
        {"record missing", {}, [](const fs::path& p) { fs::remove(p / "capture.json"); }, ""},
        {"record is a link", {}, [](const fs::path& p) {
             fs::rename(p / "capture.json", p / "real.json");
             fs::create_symlink(p / "real.json", p / "capture.json");
         }, invalidMessage},
        {"record too large", {}, [](const fs::path& p) { makeSparse(p / "capture.json", 1'100'000); }, invalidMessage},
        {"record not JSON", {}, withRecord("{\"id\":"), ""},
        {"record without files", {}, withRecord("{\"id\":\"00000000-0000-0000-0000-000000000000\","
                                                "\"createdAt\":1,\"destinationScope\":\"Local\",\"text\":\"\"}"), ""},
        {"record is an array", {}, withRecord("[]"), ""},
    };

    std::vector<CaptureInbox::Issue> expected;
    for (const auto& damage : damages) {
        auto capture = makeCapture();
        if (damage.edit) damage.edit(capture);
        auto path = writeCapture(capture);
        if (damage.spoil) damage.spoil(path);
        // Every damaged capture gets its own random id, and the issue is expected under that id.
        expected.push_back({capture.id, damage.message});
    }
    // Folders that read as UUIDs but are not capture folders.
    auto lower = makeCapture();
    auto lowerName = lower.id.string();
    // The folder name differs from id.string() only in letter case. It is still reported, under
    // the parsed id.
    std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(), ::tolower);
    writeCapture(lower, lowerName);
    expected.push_back({lower.id, invalidMessage});
    auto plainFile = Uuid::random();
    // A plain file under a UUID name is reported rather than skipped.
    writeText(outbox() / plainFile.string(), "not a folder");
    expected.push_back({plainFile, invalidMessage});
    auto linked = Uuid::random();
    // Points at the good capture "older". It is reported under the link's name and not followed,
    // while "older" itself still reads normally.
    fs::create_directory_symlink(outbox() / older.id.string(), outbox() / linked.string());
    expected.push_back({linked, invalidMessage});
    // Entries that are not named by UUIDs are none of our business.
    writeText(outbox() / ".hidden", "x");
    fs::create_directory(outbox() / "Notes");

    auto inspection = inbox.inspect();
    // Good captures come back sorted by createdAt: older (500) before newer (2000), though newer
    // was written first.
    EXPECT_EQ(inspection.captures, (std::vector<Capture>{older, newer}));
    ASSERT_EQ(inspection.issues.size(), expected.size());
    for (const auto& issue : inspection.issues) {
        auto match = std::find_if(expected.begin(), expected.end(), [&](auto& e) { return e.id == issue.id; });
        ASSERT_NE(match, expected.end());
        // Issues whose expected message is empty may carry any text, but never an empty one.
        EXPECT_FALSE(issue.message.empty());
        if (!match->message.empty()) {
            EXPECT_EQ(issue.message, match->message) << issue.id.string();
        }
    }
    // Issues come in listing order.
    EXPECT_TRUE(std::is_sorted(inspection.issues.begin(), inspection.issues.end(), [&](auto& a, auto& b) {
        // Listing order is by folder name, so the lowercased folder sorts by its own name, not by
        // id.string().
        auto name = [&](const Uuid& id) { return id == lower.id ? lowerName : id.string(); };
        return name(a.id) < name(b.id);
    }));
    // A single issue makes pending throw, even with two good captures present.
    EXPECT_THROW(inbox.pending(), CaptureError);
    // Nothing was touched.
    EXPECT_TRUE(files::itemExists(outbox() / ".hidden"));
    // Two good captures, ".hidden" and "Notes", the damaged ones and the three UUID-named
    // oddities: all entries remain.
    EXPECT_EQ(entries(outbox()).size(), 2 + 2 + damages.size() + 3);
}

TEST_F(CaptureInboxTest, ReadsARecordJustUnderTheLimit) {
    auto capture = makeCapture();
    auto path = writeCapture(capture);
    auto bytes = CaptureInbox::encode(capture);
    std::string record(bytes.begin(), bytes.end());
    // Spaces are valid JSON whitespace, so only the size changes. 1,099,999 bytes reads; 1,100,000
    // is refused.
    writeText(path / "capture.json", record + std::string(1'099'999 - record.size(), ' '));
    EXPECT_EQ(inbox.inspect().captures, std::vector<Capture>{capture});
    writeText(path / "capture.json", record + std::string(1'100'000 - record.size(), ' '));
    EXPECT_EQ(inbox.inspect().issues, (std::vector<CaptureInbox::Issue>{{capture.id, invalidMessage}}));
}

TEST_F(CaptureInboxTest, SortsCapturesByTimeKeepingListingOrderForTies) {
    std::vector<Capture> captures;
    // Three captures share time 10, to test how ties are ordered.
    for (double time : {30.0, 10.0, 20.0, 10.0, 10.0}) captures.push_back(makeCapture(time));
    for (const auto& c : captures) writeCapture(c);
    auto byName = captures;
    std::sort(byName.begin(), byName.end(), [](auto& a, auto& b) { return a.id.string() < b.id.string(); });
    // Sorting by id string first and then stable-sorting by time keeps the tied captures in name
    // order.
    std::stable_sort(byName.begin(), byName.end(), [](auto& a, auto& b) { return a.createdAt < b.createdAt; });
    EXPECT_EQ(inbox.inspect().captures, byName);
    EXPECT_EQ(inbox.pending(), byName);
}

TEST_F(CaptureInboxTest, ExaminesOnlyTheFirstThousandEntries) {
    std::vector<std::string> names;
    for (int i = 0; i < 1200; ++i) names.push_back(writeCapture(makeCapture(i)).filename().string());
    writeText(outbox() / ".stray", "x");
    // Both names sort ahead of every UUID: "." is below all digits, and "-" is below every digit
    // or letter that can follow "0".
    fs::create_directory(outbox() / "0-not-a-capture");
    names.push_back(".stray");
    names.push_back("0-not-a-capture");
    std::sort(names.begin(), names.end());
    // The inbox is expected to look only at the first 1000 names in byte order, skipping the rest
    // silently, with no issue.
    names.resize(1000);

    auto inspection = inbox.inspect();
    EXPECT_TRUE(inspection.issues.empty());
    // Of those 1000 names, two are strays, which leaves 998 captures; each must be one of the
    // first names.
    ASSERT_EQ(inspection.captures.size(), 998u);
    for (const auto& capture : inspection.captures)
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), capture.id.string()));
}

TEST_F(CaptureInboxTest, AnInboxWithoutAnOutboxIsEmpty) {
    auto inspection = inbox.inspect();
    EXPECT_TRUE(inspection.captures.empty());
    EXPECT_TRUE(inspection.issues.empty());
    // Inspecting a missing outbox reads as empty and creates nothing.
    EXPECT_FALSE(files::itemExists(root));

    // An outbox that cannot be listed fails as a whole.
    fs::create_directories(root);
    writeText(outbox(), "not a folder");
    // Problems with single entries become issues, but an outbox that cannot be listed throws from
    // inspect itself.
    EXPECT_THROW(inbox.inspect(), files::FileError);
}

TEST(CaptureRecord, DecodesStrictly) {
    Capture capture{Uuid::random(), Date{12.5}, "Local", "text \"quoted\" / é", {"1-a", "2-b"}};
    // The round trip must keep quotes, a slash and a non-ASCII letter intact.
    EXPECT_EQ(CaptureInbox::decode(CaptureInbox::encode(capture)), capture);

    auto record = json::parse(CaptureInbox::encode(capture));
    // All five keys are required, and none of them may be null.
    for (const char* key : {"id", "createdAt", "destinationScope", "text", "files"}) {
        SCOPED_TRACE(key);
        auto missing = record;
        missing.erase(key);
        EXPECT_THROW(CaptureInbox::decode(json::dumpData(missing)), json::DecodingError);
        auto null = record;
        null[key] = nullptr;
        EXPECT_THROW(CaptureInbox::decode(json::dumpData(null)), json::DecodingError);
    }
    auto wrong = record;
    wrong["files"] = json::Json::array({1});
    // Files must be strings, and id must parse as a UUID.
    EXPECT_THROW(CaptureInbox::decode(json::dumpData(wrong)), json::DecodingError);
    wrong = record;
    wrong["id"] = "not an id";
    EXPECT_THROW(CaptureInbox::decode(json::dumpData(wrong)), json::DecodingError);
    auto extra = record;
    extra["unknown"] = 1;
    // Unknown keys are ignored, so records carrying extra fields still decode.
    EXPECT_EQ(CaptureInbox::decode(json::dumpData(extra)), capture);
}

}  // namespace
}  // namespace yelk

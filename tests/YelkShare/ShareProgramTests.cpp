// `yelk-share --post` run as a program, with XDG folders of its own.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "Platform/Json.hpp"
#include "ShareFixture.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

// Result of one run: `status` is the exit code after a normal exit and -1 after a crash, so a
// crash never passes as success or as the expected status 2.
struct Outcome {
    int status = -1;
    std::string standardError;
};

// Each test gets its own temporary folder holding the XDG data and runtime folders and the
// `info.json` that names the App Group, so runs never touch the user's real folders.
class ShareProgramTest : public ::testing::Test {
protected:
    // The data and runtime folders must exist before any run, and `info.json` must name
    // `group.blackbox`, which is the group `container()` assumes.
    ShareProgramTest() {
        fs::create_directories(folder / "data");
        fs::create_directories(folder / "runtime");
        setGroup("group.blackbox");
    }

    // Rewrites `info.json` with the given group; `container()` keeps pointing at `group.blackbox`
    // whatever is written here.
    void setGroup(const std::string& group) {
        writeText(folder / "info.json", json::Json{{"YelkAppGroup", group}}.dump());
    }

    // Runs the program with `--post` put before the given arguments, feeds `input` on standard
    // input and waits up to 60 seconds for it to end.
    Outcome run(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess program;
        // Starts from the real environment and overrides only the data, runtime and info paths,
        // plus an offscreen platform so no display is needed.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folder / "data").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((folder / "runtime").string()));
        environment.insert("YELK_INFO", QString::fromStdString((folder / "info.json").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.start(YELK_SHARE_PROGRAM, QStringList{"--post"} + arguments);
        program.write(input);
        // Closing the write channel ends standard input even when `input` is empty, so a `--stdin`
        // run sees end of input instead of waiting.
        program.closeWriteChannel();
        EXPECT_TRUE(program.waitForFinished(60'000));
        return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
                program.readAllStandardError().toStdString()};
    }

    // Where the program keeps the App Group's files: `yelk-app-groups/<group>` under
    // `XDG_DATA_HOME`.
    fs::path container() const { return folder / "data" / "yelk-app-groups" / "group.blackbox"; }
    // Each entry in `CaptureOutbox` is one saved capture's folder, named by the capture's id.
    std::vector<std::string> captures() const {
        return testing::ShareFixture::leftIn(container() / "CaptureOutbox");
    }
    json::Json record(const std::string& capture) const {
        return json::Json::parse(readText(container() / "CaptureOutbox" / capture / "capture.json"));
    }
    // True when no half-built capture is left in `CaptureStaging` and nothing is left under the
    // runtime folder's `yelk` subfolder.
    bool nothingLeftOver() const {
        return testing::ShareFixture::leftIn(container() / "CaptureStaging").empty() &&
               testing::ShareFixture::leftIn(folder / "runtime" / "yelk").empty();
    }

    testing::TemporaryFolder folder;
};

TEST_F(ShareProgramTest, SavesTextLinksAndFilesAsOneCapture) {
    writeText(folder / "Trip notes.txt", "Day one");
    // `--text` takes the next argument; the link and the file path after it are shared items.
    const auto result = run({"--text", "From the desktop", "https://example.com/page",
                             QString::fromStdString((folder / "Trip notes.txt").string())});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 1u);
    const auto capture = record(saved[0]);
    EXPECT_EQ(capture["id"], saved[0]);
    EXPECT_EQ(capture["destinationScope"], "Local");
    // The given text and the link are joined with one blank line between them.
    EXPECT_EQ(capture["text"], "From the desktop\n\nhttps://example.com/page");
    ASSERT_EQ(capture["files"].size(), 1u);
    const std::string name = capture["files"][0];
    // The stored copy keeps the original name after a `1-` prefix and a middle part that is not
    // checked.
    EXPECT_TRUE(name.starts_with("1-") && name.ends_with("-Trip notes.txt")) << name;
    EXPECT_EQ(readText(container() / "CaptureOutbox" / saved[0] / name), "Day one");
    // Two entries: `capture.json` and the one copied file.
    EXPECT_EQ(testing::ShareFixture::leftIn(container() / "CaptureOutbox" / saved[0]).size(), 2u);
    EXPECT_TRUE(nothingLeftOver());
}

TEST_F(ShareProgramTest, SavesStandardInputForThePublishedScope) {
    fs::create_directories(container());
    // The scope the app publishes in its shared preferences is the one every new capture is saved
    // for.
    writeText(container() / "SharedPreferences.ini",
              "[General]\ncaptureDestinationScope=Account-00112233445566778899aabb\n");
    EXPECT_EQ(run({"--stdin"}, "Piped text\n").status, 0);
    // `--stdin=image/png` takes standard input as a file of that type rather than as text; the
    // explicit length of 6 keeps all six bytes.
    EXPECT_EQ(run({"--stdin=image/png"}, QByteArray("\x89PNG\r\n", 6)).status, 0);
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 2u);
    std::vector<json::Json> records{record(saved[0]), record(saved[1])};
    // The outbox order is not relied on, so records are sorted by file count: the text-only
    // capture comes first.
    std::sort(records.begin(), records.end(), [](auto& a, auto& b) { return a["files"].size() < b["files"].size(); });
    EXPECT_EQ(records[0]["text"], "Piped text\n");
    EXPECT_EQ(records[0]["destinationScope"], "Account-00112233445566778899aabb");
    ASSERT_EQ(records[1]["files"].size(), 1u);
    EXPECT_TRUE(records[1]["files"][0].get<std::string>().ends_with("-Shared.png"));
    EXPECT_TRUE(nothingLeftOver());
}

// A file lying where the App Group folder should be is told as such, with
// the folder's name, not as a build without its App Group; nothing is saved
// and the file is left as it was.
TEST_F(ShareProgramTest, AFileInTheAppGroupFoldersPlaceIsToldAsSuch) {
    fs::create_directories(container().parent_path());
    // A plain file takes the place of the App Group folder itself.
    writeText(container(), "not a folder");
    const auto result = run({"--text", "A thought"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError, "yelk-share: Save to Yelk can\u2019t use its shared folder: a file lies where the folder \"" +
                                        container().string() +
                                        "\" should be; move or rename that file and try again. Your shared content has "
                                        "not been saved.\n");
    // The program leaves the file in its way untouched.
    EXPECT_EQ(readText(container()), "not a folder");
    EXPECT_TRUE(testing::ShareFixture::leftIn(folder / "runtime" / "yelk").empty());
}

TEST_F(ShareProgramTest, FailsWithTheMessageAndSavesNothing) {
    writeText(folder / "ok.txt", "fine");
    fs::create_directory(folder / "Folder");
    struct Case {
        QStringList arguments;
        std::string message;
        QByteArray input = {};
    };
    // Each case fails the whole share. A readable file together with a folder saves neither of
    // them, and 1,000,001 bytes is one byte over the text limit.
    const std::vector<Case> cases = {
        {{QString::fromStdString((folder / "ok.txt").string()), QString::fromStdString((folder / "Folder").string())},
         "This item couldn\u2019t be read. Try sharing a text selection, link, image, PDF, or file."},
        {{}, "There is nothing to save: add a thought, some text, a link or a file."},
        {{"--stdin"}, "This text is too long to save: shared text can hold at most 1,000,000 bytes (1 MB).",
         QByteArray(1'000'001, 'a')},
        {{"--bogus"}, "Unknown option --bogus."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.message);
        const auto result = run(testCase.arguments, testCase.input);
        EXPECT_EQ(result.status, 2);
        // Only the start is compared, since more text may follow the message.
        EXPECT_TRUE(result.standardError.starts_with("yelk-share: " + testCase.message + "\n")) << result.standardError;
    }
    EXPECT_TRUE(captures().empty());
    EXPECT_TRUE(nothingLeftOver());

    // An unexpanded build placeholder as the group makes the program report a build without its
    // App Group.
    setGroup("$(YELK_APP_GROUP)");
    const auto unconfigured = run({"--text", "A thought"});
    EXPECT_EQ(unconfigured.status, 2);
    EXPECT_EQ(unconfigured.standardError,
              "yelk-share: Save to Yelk needs a build with its App Group (YELK_APP_GROUP) configured. Your shared content has "
              "not been saved.\n");
    // No folder is made for the placeholder group; only the one from earlier runs exists.
    EXPECT_EQ(testing::ShareFixture::leftIn(folder / "data" / "yelk-app-groups"),
              std::vector<std::string>{"group.blackbox"});
}

}  // namespace
}  // namespace yelk

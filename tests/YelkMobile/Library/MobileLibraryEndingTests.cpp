// The app's end with a draft the store refuses: what quitting says, the file
// an ending that cannot ask keeps the draft in (owner-only, in the first place
// that takes it, sealed for a protected note), and the next start's notice.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Library/MobileUnsavedChanges.hpp"
#include "Platform/Files.hpp"
#include "YelkMobile/FullDisk.hpp"
#include "YelkMobile/ProtectedNoteFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

std::string endingTestRead(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned endingTestMode(const fs::path& item) {
    struct stat status {};
    ::lstat(item.c_str(), &status);
    return status.st_mode & 07777;
}

class Ending : public uitest::ProtectedNoteFixture {
protected:
    /// An edit the full disk refuses: it needs room the file has not got.
    static std::string refused(const std::string& start) { return start + "\nSECOND LINE\n" + std::string(20000, 'x'); }

    /// Where kept drafts go first in these tests.
    fs::path state() const { return data() / "state" / "Unsaved Changes"; }
    /// A library whose note "# Plan\n\nfirst" has unsaved edits the full disk refuses.
    std::unique_ptr<MobileLibrary> openWithRefusedEdit(std::vector<fs::path> places = {}) {
        auto environment = this->environment();
        environment.unsavedChangesPlaces = places.empty() ? std::vector<fs::path>{state()} : std::move(places);
        auto library = std::make_unique<MobileLibrary>(std::move(environment), data() / "Lib" / "Local", false);
        note_ = add(*library, "# Plan\n\nfirst");
        EXPECT_TRUE(library->select(note_.id));
        uitest::fillDisk(*library->repository());
        library->edit(QString::fromStdString(refused("# Plan\n\nfirst")));
        return library;
    }
    /// A library on the same folder whose kept drafts are looked for in `places`.
    std::unique_ptr<MobileLibrary> reopen(const std::vector<fs::path>& places) {
        auto environment = this->environment();
        environment.unsavedChangesPlaces = places;
        return std::make_unique<MobileLibrary>(std::move(environment), data() / "Lib" / "Local", false);
    }
    Note note_;
};

TEST_F(Ending, AFailedSaveSaysWhatHappenedInWords) {
    const auto library = openWithRefusedEdit();
    EXPECT_FALSE(library->flush());
    EXPECT_EQ(library->errorMessage().toStdString(), "Couldn't save \"Library.sqlite\": the disk is full.");

    // Quitting saves without raising the alert again and says it in its own words.
    library->setErrorMessage(QString());
    EXPECT_FALSE(library->saveBeforeQuitting());
    EXPECT_TRUE(library->errorMessage().isEmpty());
    EXPECT_EQ(library->unsavedChangesMessage().toStdString(),
              "Yelk couldn\u2019t save your latest changes to \u201CPlan\u201D: the disk is full. Free some space on "
              "the disk, then try again. If you quit without saving, these changes are lost.");
    EXPECT_TRUE(library->dirty());

    uitest::freeDisk(*library->repository());
    EXPECT_TRUE(library->saveBeforeQuitting());
    EXPECT_EQ(library->repository()->note(note_.id)->markdown, refused("# Plan\n\nfirst"));
}

TEST_F(Ending, AnEndingThatCannotAskKeepsTheDraftOwnerOnlyInTheFirstPlaceThatTakesIt) {
    // A file where the state folder should be: that place takes nothing.
    const fs::path blocked = data() / "blocked";
    { std::ofstream(blocked) << "x"; }
    const fs::path fallback = data() / "fallback";
    fs::create_directories(fallback);
    struct Case {
        const char* name;
        std::vector<fs::path> places;
        fs::path expected;
    } const cases[] = {
        {"the state folder", {state(), fallback}, state()},
        {"the next place", {blocked / "Unsaved Changes", fallback}, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data() / "Lib");
        const auto library = openWithRefusedEdit(c.places);
        library->saveOrKeepBeforeEnding();
        const auto kept = MobileUnsavedChanges::found({c.expected});
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.front().filename(), MobileUnsavedChanges::fileName("Plan", clock_->now(), "md"));
        EXPECT_EQ(endingTestRead(kept.front()), refused("# Plan\n\nfirst"));
        EXPECT_EQ(endingTestMode(kept.front()), 0600u);
        if (c.expected == state()) {
            EXPECT_EQ(endingTestMode(c.expected), 0700u);
        }
        EXPECT_TRUE(library->unsavedChangesKept());
        // The store still has the text as it was, and the draft stays unsaved.
        EXPECT_EQ(library->repository()->note(note_.id)->markdown, "# Plan\n\nfirst");
        EXPECT_TRUE(library->dirty());

        // Kept once while the draft stays the same; an edit is kept anew.
        library->saveOrKeepBeforeEnding();
        EXPECT_EQ(MobileUnsavedChanges::found({c.expected}).size(), 1u);
        library->edit(QString::fromStdString(refused("# Plan\n\nthird")));
        EXPECT_FALSE(library->unsavedChangesKept());
        library->saveOrKeepBeforeEnding();
        const auto again = MobileUnsavedChanges::found({c.expected});
        ASSERT_EQ(again.size(), 2u);
        EXPECT_EQ(again.back().filename(), MobileUnsavedChanges::fileName("Plan", clock_->now(), "md", 2));
        EXPECT_EQ(endingTestRead(again.back()), refused("# Plan\n\nthird"));
        fs::remove_all(c.expected);
    }
}

TEST_F(Ending, AProtectedDraftIsKeptOnlySealed) {
    auto environment = this->environment();
    environment.unsavedChangesPlaces = {state()};
    const auto library = std::make_unique<MobileLibrary>(std::move(environment), data() / "Lib" / "Local", false);
    const Note note = protect(*library, add(*library, "# Secret\n\nbody"));
    ASSERT_TRUE(library->select(note.id));
    MobileLibraryProbe::setSessionKey(*library, note.id, keyOf(note));
    uitest::fillDisk(*library->repository());
    library->edit(QString::fromStdString(refused("# Secret\n\nunsaved words")));
    struct Case {
        const char* name;
        std::function<void()> before;
    } const cases[] = {
        {"unlocked", [] {}},
        // Locking seals the draft it cannot save; the sealed copy is what is kept.
        {"locked after a failed save", [&] { library->lockAll(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        library->saveOrKeepBeforeEnding();
        const auto kept = MobileUnsavedChanges::found({state()});
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.front().extension(), ".json");
        EXPECT_EQ(endingTestMode(kept.front()), 0600u);
        const std::string bytes = endingTestRead(kept.front());
        EXPECT_EQ(bytes.find("unsaved words"), std::string::npos) << "plain text left the library";
        const Note sealed = Note::fromJson(json::parse(bytes));
        EXPECT_EQ(sealed.id, note.id);
        ASSERT_TRUE(sealed.isProtected());
        EXPECT_EQ(EncryptionService(keyStore_).markdown(*sealed.encryption, keyOf(note)),
                  refused("# Secret\n\nunsaved words"));
        // Gone: kept anew.
        fs::remove_all(state());
    }
}

TEST_F(Ending, QuittingWithoutSavingLeavesNothingToSaveOrKeep) {
    const auto library = openWithRefusedEdit();
    library->discardUnsavedChanges();
    EXPECT_FALSE(library->dirty());
    EXPECT_TRUE(library->saveBeforeQuitting());
    library->saveOrKeepBeforeEnding();
    EXPECT_TRUE(MobileUnsavedChanges::found({state()}).empty());
    EXPECT_EQ(library->repository()->note(note_.id)->markdown, "# Plan\n\nfirst");
}

TEST_F(Ending, TheNextStartsSayWhereTheKeptDraftsAreUntilTheUserSawIt) {
    const fs::path kept = [&] {
        const auto library = openWithRefusedEdit();
        library->saveOrKeepBeforeEnding();
        return *library->keepUnsavedChanges();
    }();
    const auto told = [](const fs::path& file) {
        return "Yelk couldn\u2019t save your latest changes before it ended, so it kept them in \u201C" + file.string() +
               "\u201D.";
    };
    EXPECT_EQ(reopen({state()})->notice().toStdString(), told(kept));
    {
        // Not dismissed, so not seen: said again; another message going does not count.
        const auto library = reopen({state()});
        EXPECT_EQ(library->notice().toStdString(), told(kept));
        library->setErrorMessage("Another thing.");
        library->setErrorMessage(QString());
    }
    {
        const auto library = reopen({state()});
        EXPECT_EQ(library->notice().toStdString(), told(kept));
        library->dismissNotice();  // the alert's OK
    }
    EXPECT_TRUE(reopen({state()})->notice().isEmpty()) << "said after it was seen";

    // A second one is told alone; one that is gone drops out of the record.
    const fs::path second = state() / MobileUnsavedChanges::fileName("Other", clock_->now(), "md", 2);
    files::writeAtomically(second, std::string_view("other"));
    fs::remove(kept);
    reopen({state()})->dismissNotice();
    EXPECT_EQ(YelkPreferences::standard().value(QString::fromLatin1(MobileUnsavedChanges::announcedKey)).toStringList(),
              QStringList{QString::fromStdString(second.string())});
    EXPECT_EQ(MobileUnsavedChanges::notice({kept, second}).toStdString(),
              "Yelk couldn\u2019t save some of your latest changes before it ended, so it kept them in these files: "
              "\u201C" + kept.string() + "\u201D, \u201C" + second.string() + "\u201D.");
}

TEST(UnsavedChanges, OnlyTheAppsOwnNamesCountAsKeptDrafts) {
    const Date time = Date::fromUnix(1714555800);  // 2024-05-01 09:30:00 UTC
    EXPECT_EQ(MobileUnsavedChanges::fileName("Plan: a/b", time, "md"), "Plan- a-b (unsaved 2024-05-01 09.30.00).md");
    EXPECT_EQ(MobileUnsavedChanges::fileName("", time, "json", 3), "Untitled (unsaved 2024-05-01 09.30.00, 3).json");
    // A long title leaves room for the temporary an atomic write puts beside
    // the file: "." + the name + ".tmp-" + a UUID.
    std::string long_;
    for (int i = 0; i < 100; ++i) long_ += "\U0001F600";
    EXPECT_LE(MobileUnsavedChanges::fileName(long_, time, "json", 99).size() + 42, 255u);
    for (const char* name : {"Plan (unsaved 2024-05-01 09.30.00).md", "x (unsaved 2024-05-01 09.30.00, 12).json"}) {
        EXPECT_TRUE(MobileUnsavedChanges::isKeptName(name)) << name;
    }
    for (const char* name : {"Plan.md", "Plan (unsaved 2024-05-01 09.30.00).txt", " (unsaved 2024-05-01).md",
                             ".Plan (unsaved 2024-05-01 09.30.00).md.tmp-1"}) {
        EXPECT_FALSE(MobileUnsavedChanges::isKeptName(name)) << name;
    }
}

}  // namespace
}  // namespace yelk

// The app's end with a draft the store refuses: what quitting says, the file
// an ending that cannot ask keeps the draft in (owner-only, in the first place
// that takes it, sealed for a protected note), and the next start's notice.

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Library/MobileUnsavedChanges.hpp"
#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"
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
    /// The library these tests open.
    fs::path root() const { return data() / "Lib" / "Local"; }
    /// The folder of `place` that holds the drafts kept from that library.
    fs::path shelf(const fs::path& place) const { return uitest::keptFolder(place, root()); }
    /// The drafts kept from that library in `places`.
    std::vector<fs::path> keptDrafts(const std::vector<fs::path>& places) const { return uitest::keptDrafts(places, root()); }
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
    /// Unlocks the open note with the fixture's password; the error's message, or empty.
    std::string unlock(MobileLibrary& library) {
        try {
            await(library, [&](MobileLibrary::Completion done) { library.unlock(password, false, std::move(done)); });
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }
    Note note_;
};

TEST_F(Ending, AFailedSaveSaysWhatHappenedInWords) {
    const auto library = openWithRefusedEdit();
    EXPECT_FALSE(library->flush());
    EXPECT_EQ(library->errorMessage().toStdString(),
              "Yelk didn\u2019t do that yet, because the latest text of \u201CPlan\u201D isn\u2019t saved: the disk "
              "is full. Free some space on the disk, then try again.");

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
        const auto kept = keptDrafts({c.expected});
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.front().filename(), MobileUnsavedChanges::fileName("Plan", clock_->now(), "md"));
        EXPECT_EQ(endingTestRead(kept.front()), refused("# Plan\n\nfirst"));
        EXPECT_EQ(endingTestMode(kept.front()), 0600u);
        if (c.expected == state()) {
            EXPECT_EQ(endingTestMode(c.expected), 0700u);
        }
        EXPECT_EQ(kept.front().parent_path(), shelf(c.expected)) << "in the folder of the library it came from";
        EXPECT_EQ(endingTestMode(kept.front().parent_path()), 0700u);
        EXPECT_TRUE(library->unsavedChangesKept());
        // The store still has the text as it was, and the draft stays unsaved.
        EXPECT_EQ(library->repository()->note(note_.id)->markdown, "# Plan\n\nfirst");
        EXPECT_TRUE(library->dirty());

        // Kept once while the draft stays the same; an edit is kept anew.
        library->saveOrKeepBeforeEnding();
        EXPECT_EQ(keptDrafts({c.expected}).size(), 1u);
        library->edit(QString::fromStdString(refused("# Plan\n\nthird")));
        EXPECT_FALSE(library->unsavedChangesKept());
        library->saveOrKeepBeforeEnding();
        const auto again = keptDrafts({c.expected});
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
        const auto kept = keptDrafts({state()});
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
    EXPECT_TRUE(keptDrafts({state()}).empty());
    EXPECT_EQ(library->repository()->note(note_.id)->markdown, "# Plan\n\nfirst");
}

TEST_F(Ending, TheNextStartBringsTheKeptDraftsBackBesideTheirNotesAndSaysWhich) {
    // A plain note's draft and a protected note's, kept as the app ended on a full disk.
    fs::path plainKept;
    fs::path sealedKept;
    Note secret;
    {
        const auto library = openWithRefusedEdit();
        library->saveOrKeepBeforeEnding();
        plainKept = *library->keepUnsavedChanges();
        library->discardUnsavedChanges();
        uitest::freeDisk(*library->repository());
        secret = protect(*library, add(*library, "# Secret\n\nbody"));
        ASSERT_TRUE(library->select(secret.id));
        EXPECT_EQ(unlock(*library), "");
        uitest::fillDisk(*library->repository());
        library->edit(QString::fromStdString(refused("# Secret\n\nunsaved words")));
        library->saveOrKeepBeforeEnding();
        sealedKept = *library->keepUnsavedChanges();
    }
    ASSERT_EQ(keptDrafts({state()}).size(), 2u);
    const auto titled = [](const std::string& title, const fs::path& kept) {
        return title + UnsavedChanges::titleSuffix(*UnsavedChanges::keptName(kept.filename().string()));
    };

    const auto library = reopen({state()});
    ASSERT_TRUE(runUntil([&] { return !library->busy(); }));
    EXPECT_TRUE(keptDrafts({state()}).empty()) << "the notes are back for good, so the files go";
    std::map<std::string, Note> byTitle;
    for (const auto& note : library->allNotes()) byTitle.emplace(note.title, note);
    ASSERT_EQ(byTitle.size(), 4u) << "each note beside its original";
    EXPECT_EQ(byTitle["Plan"].markdown, "# Plan\n\nfirst");
    EXPECT_EQ(storedText(*library, secret.id), "# Secret\n\nbody");
    // The heading itself tells the note apart; no line is added.
    const Note plainBack = byTitle[titled("Plan", plainKept)];
    EXPECT_EQ(plainBack.markdown, refused("# " + titled("Plan", plainKept) + "\n\nfirst"));
    EXPECT_EQ(library->notice().toStdString(),
              "Yelk brought back the changes it couldn\u2019t save into your library earlier, as new notes beside the "
              "originals: \u201C" + titled("Plan", plainKept) + "\u201D, \u201C" + titled("Secret", sealedKept) +
                  "\u201D.");

    // The protected one opens with the note's password and shows the unsaved words.
    const Note sealedBack = byTitle[titled("Secret", sealedKept)];
    ASSERT_TRUE(sealedBack.isProtected());
    ASSERT_TRUE(library->select(sealedBack.id));
    EXPECT_TRUE(library->isLocked());
    EXPECT_EQ(unlock(*library), "");
    // Unlocked, its heading takes the words its title had, and keeps them
    // through every edit; the text is stored sealed only.
    const std::string titledText = refused("# " + titled("Secret", sealedKept) + "\n\nunsaved words");
    EXPECT_TRUE(library->draft().toStdString() == titledText);
    ASSERT_TRUE(library->flush());
    library->edit(QString::fromStdString(titledText + "\nmore"));
    ASSERT_TRUE(library->flush());
    const Note edited = *library->repository()->note(sealedBack.id);
    EXPECT_EQ(edited.title, titled("Secret", sealedKept));
    EXPECT_TRUE(edited.markdown.empty());
    EXPECT_TRUE(storedText(*library, sealedBack.id) == titledText + "\nmore");
    EXPECT_EQ(library->repository()->note(secret.id)->title, "Secret") << "the original is untouched";

    // Said until seen; nothing comes back twice.
    const auto next = reopen({state()});
    ASSERT_TRUE(runUntil([&] { return !next->busy(); }));
    EXPECT_EQ(next->allNotes().size(), 4u);
    EXPECT_EQ(next->notice(), library->notice());
    next->dismissNotice();
    EXPECT_TRUE(reopen({state()})->notice().isEmpty());
}

TEST_F(Ending, AKeptDraftThatCannotComeBackStaysAndIsToldOfUntilTheUserSawIt) {
    files::createFolders(shelf(state()), 0700);
    const fs::path damaged = shelf(state()) / MobileUnsavedChanges::fileName("Diary", clock_->now(), "json");
    files::writeAtomically(damaged, std::string_view("{\"id\": \"torn"));
    const std::string told = "Yelk couldn\u2019t bring back the changes kept in \u201C" + damaged.string() +
                             "\u201D, so the file stays where it is and Yelk tries again at the next start. "
                             "Couldn't bring back \"" + damaged.filename().string() + "\": the file is damaged.";
    const auto started = [&] {
        auto library = reopen({state()});
        EXPECT_TRUE(runUntil([&] { return !library->busy(); }));
        return library;
    };
    EXPECT_EQ(started()->notice().toStdString(), told);
    {
        // Not dismissed, so not seen: said again, once.
        const auto library = started();
        EXPECT_EQ(library->notice().toStdString(), told);
        library->dismissNotice();
    }
    EXPECT_TRUE(started()->notice().isEmpty()) << "said after it was seen";
    EXPECT_TRUE(files::itemExists(damaged));
    EXPECT_TRUE(started()->allNotes().empty());

    // Without a library to come back to, the start says where the kept text
    // waits for it, for the window to show in place of the notes: no notice.
    // (A library folder that cannot be reached keeps the name it was given.)
    const fs::path blocked = data() / "blocked";
    { std::ofstream(blocked) << "x"; }
    const fs::path second = state() / UnsavedChanges::libraryFolderName(blocked / "Local") /
                            MobileUnsavedChanges::fileName("Other", clock_->now(), "md", 2);
    files::createFolders(second.parent_path(), 0700);
    files::writeAtomically(second, std::string_view("other"));
    auto environment = this->environment();
    environment.unsavedChangesPlaces = {state()};
    const auto closed = std::make_unique<MobileLibrary>(std::move(environment), blocked / "Local", false);
    EXPECT_FALSE(closed->busy());
    EXPECT_TRUE(closed->notice().isEmpty()) << closed->notice().toStdString();
    EXPECT_EQ(closed->keptChangesWaiting().toStdString(),
              "Your latest changes, kept outside the library in \u201C" + second.string() +
                  "\u201D, wait until your library opens again.");
    closed->dismissNotice();
    EXPECT_EQ(YelkPreferences::standard().value(QString::fromLatin1(MobileUnsavedChanges::announcedKey)).toStringList(),
              QStringList{QString::fromStdString(damaged.string())});
    EXPECT_EQ(MobileUnsavedChanges::waitingNotice({damaged, second}).toStdString(),
              "Your latest changes, kept outside the library in these files, wait until your library opens again: "
              "\u201C" + damaged.string() + "\u201D, \u201C" + second.string() + "\u201D.");
    EXPECT_EQ(MobileUnsavedChanges::notice({damaged, second}).toStdString(),
              "Yelk couldn\u2019t save some of your latest changes into your library, so it kept them in these files: "
              "\u201C" + damaged.string() + "\u201D, \u201C" + second.string() + "\u201D.");
}

TEST_F(Ending, AKeptFileHandedToTheAppComesBackAndOpens) {
    // The sealed draft of a protected note, as a signal on a full disk keeps it.
    Note secret;
    std::string sealedBytes;
    {
        const auto library = reopen({});
        secret = protect(*library, add(*library, "# Secret\n\nbody"));
        const Note draft =
            EncryptionService(keyStore_).updating(secret, refused("# Secret\n\nunsaved words"), keyOf(secret));
        sealedBytes = json::dump(draft.toJson());
    }
    const auto library = reopen({state()});
    ASSERT_TRUE(runUntil([&] { return !library->busy(); }));
    files::createFolders(shelf(state()), 0700);
    const fs::path kept = shelf(state()) / MobileUnsavedChanges::fileName("Secret", clock_->now(), "json");
    files::writeAtomically(kept, sealedBytes);
    const fs::path elsewhere = data() / "Downloads" / MobileUnsavedChanges::fileName("Plan", clock_->now(), "md");
    fs::create_directories(elsewhere.parent_path());
    files::writeAtomically(elsewhere, std::string_view("# Plan\n\nkept words"));

    importNotes(*library, {kept});
    EXPECT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
    ASSERT_TRUE(library->selectedNote().has_value());
    EXPECT_NE(library->selectedNote()->id, secret.id);
    EXPECT_TRUE(library->isLocked());
    EXPECT_EQ(unlock(*library), "");
    EXPECT_TRUE(library->draft().toStdString() ==
                refused("# Secret" + UnsavedChanges::titleSuffix(*UnsavedChanges::keptName(kept.filename().string())) +
                        "\n\nunsaved words"));
    const Uuid handedBack = library->selectedNote()->id;
    EXPECT_FALSE(files::itemExists(kept)) << "the app's own kept file goes once its note is back";
    EXPECT_EQ(storedText(*library, secret.id), "# Secret\n\nbody");

    // One that lies elsewhere comes back the same way and stays where the user put it.
    importNotes(*library, {elsewhere});
    ASSERT_TRUE(library->selectedNote().has_value());
    EXPECT_EQ(library->selectedNote()->title,
              "Plan" + UnsavedChanges::titleSuffix(*UnsavedChanges::keptName(elsewhere.filename().string())));
    EXPECT_TRUE(files::itemExists(elsewhere));
    EXPECT_EQ(library->allNotes().size(), 3u);

    // Another name of a kept file (a hard link in Downloads) is not the kept
    // file: neither name goes; the kept one comes back as that note at the
    // next start and goes then.
    const fs::path keptPlan = shelf(state()) / MobileUnsavedChanges::fileName("Plan", clock_->now(), "md", 2);
    files::writeAtomically(keptPlan, std::string_view("# Plan\n\nlinked words"));
    const fs::path linked = data() / "Downloads" / keptPlan.filename();
    fs::create_hard_link(keptPlan, linked);
    importNotes(*library, {linked});
    EXPECT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
    EXPECT_TRUE(files::itemExists(linked)) << "the file handed over stays where the user put it";
    EXPECT_TRUE(files::itemExists(keptPlan));
    EXPECT_EQ(library->allNotes().size(), 4u);
    {
        const auto next = reopen({state()});
        ASSERT_TRUE(runUntil([&] { return !next->busy(); }));
        EXPECT_EQ(next->allNotes().size(), 4u) << "the note it came back as, no second one";
        EXPECT_FALSE(files::itemExists(keptPlan));
        EXPECT_TRUE(files::itemExists(linked));
    }

    // Handed over as the app starts: the start brings it back, the hand-over opens it.
    files::writeAtomically(kept, sealedBytes + " ");
    const auto started = reopen({state()});
    ASSERT_TRUE(runUntil([&] { return !started->busy(); }));
    ASSERT_FALSE(files::itemExists(kept));
    importNotes(*started, {kept});
    EXPECT_TRUE(started->errorMessage().isEmpty()) << started->errorMessage().toStdString();
    ASSERT_TRUE(started->selectedNote().has_value());
    EXPECT_EQ(started->selectedNote()->title,
              "Secret" + UnsavedChanges::titleSuffix(*UnsavedChanges::keptName(kept.filename().string())));
    EXPECT_NE(started->selectedNote()->id, handedBack) << "the note this start brought back";
    EXPECT_EQ(started->allNotes().size(), 5u);
}

TEST_F(Ending, AKeptDraftComesBackOnlyIntoTheLibraryItWasKeptFrom) {
    const fs::path other = data() / "other";
    const fs::path defaultLibrary = support() / "Yelk" / "Local";
    const auto keepIn = [&](const fs::path& folder, const std::string& title) {
        files::createFolders(folder, 0700);
        const fs::path file = folder / MobileUnsavedChanges::fileName(title, clock_->now(), "md");
        files::writeAtomically(file, "# " + title + "\n\nkept words");
        return file;
    };
    const fs::path ofOther = keepIn(uitest::keptFolder(state(), other), "Other");
    const fs::path ofTheUser = keepIn(uitest::keptFolder(state(), defaultLibrary), "Mine");
    // Kept before each library had a folder of its own: the default library's.
    const fs::path earlier = keepIn(state(), "Earlier");
    const auto started = [&](const QStringList& flags) {
        auto environment = this->environment(flags);
        environment.unsavedChangesPlaces = {state()};
        auto library = std::make_unique<MobileLibrary>(std::move(environment), std::nullopt, false);
        EXPECT_TRUE(runUntil([&] { return !library->busy(); }));
        std::set<std::string> titles;
        for (const auto& note : library->allNotes()) titles.insert(note.title.substr(0, note.title.find(" (")));
        return titles;
    };
    struct Case {
        const char* name;
        QStringList flags;
        std::set<std::string> back;
        std::vector<fs::path> staying;
    } const cases[] = {
        {"a test run on a library of its own", {"--uitesting", "--library-path", QString::fromStdString((data() / "run").string())},
         {}, {ofOther, ofTheUser, earlier}},
        {"a run that names another library", {"--library-path", QString::fromStdString(other.string())},
         {"Other"}, {ofTheUser, earlier}},
        {"the library the app opens by default", {}, {"Mine", "Earlier"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(started(c.flags), c.back);
        for (const fs::path& file : c.staying) EXPECT_TRUE(files::itemExists(file)) << file;
    }
    EXPECT_FALSE(files::itemExists(ofOther));
    EXPECT_FALSE(files::itemExists(ofTheUser));
    EXPECT_FALSE(files::itemExists(earlier));
}

TEST(UnsavedChanges, ATestRunKeepsItsDraftsInThePrivateTemporaryFolderOnly) {
    const auto places = MobileUnsavedChanges::places(YelkLaunchArguments::parse({"yelk", "--uitesting"}));
    EXPECT_EQ(places, std::vector<fs::path>{platform::AppFolders::privateTemporary() / "Unsaved Changes"});
    // A run that only names its library keeps its drafts where the user's go,
    // in a folder of that library's own.
    const auto named = MobileUnsavedChanges::places(YelkLaunchArguments::parse({"yelk", "--library-path", "x"}));
    EXPECT_EQ(named, MobileUnsavedChanges::places(YelkLaunchArguments()));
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

TEST(UnsavedChanges, WhereEveryUserMayWriteTheDraftsGoIntoAFolderOfTheUsersOwn) {
    const auto places = MobileUnsavedChanges::places(YelkLaunchArguments());
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places.back(), fs::path("/var/tmp") / ("yelk-unsaved-" + std::to_string(::geteuid())));

    // Someone else's folder can only be made by root; without root that case is left out.
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path& place, const fs::path& theirs)> takeName;
    } const cases[] = {
        {"nothing there yet", false, [](const fs::path&, const fs::path&) {}},
        {"a link to another folder", false,
         [](const fs::path& place, const fs::path& theirs) { fs::create_directory_symlink(theirs, place); }},
        {"someone else's folder", true,
         [](const fs::path& place, const fs::path&) {
             fs::create_directory(place);
             ::chmod(place.c_str(), 0777);
             EXPECT_EQ(::chown(place.c_str(), 65534, 65534), 0);
         }},
    };
    const Date time = Date::fromUnix(1714555800);
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        QTemporaryDir temporary;
        const fs::path shared = temporary.path().toStdString();
        ::chmod(shared.c_str(), 01777);
        const fs::path theirs = shared / "theirs";
        fs::create_directory(theirs);
        ::chmod(theirs.c_str(), 0777);
        const fs::path place = shared / "yelk-unsaved-1000";
        c.takeName(place, theirs);

        const UnsavedChanges::LibraryPlaces library{{place}, shared / "Library", false};
        const auto kept = MobileUnsavedChanges::keep(library, "Diary", time, "words", "md");
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->parent_path().filename(), UnsavedChanges::libraryFolderName(shared / "Library"));
        EXPECT_EQ(endingTestMode(kept->parent_path()), 0700u);
        const fs::path folder = kept->parent_path().parent_path();
        EXPECT_EQ(folder.parent_path(), shared);
        EXPECT_TRUE(folder.filename().string().starts_with("yelk-unsaved-1000")) << folder;
        EXPECT_TRUE(files::isFolder(folder));
        EXPECT_EQ(endingTestMode(folder), 0700u);
        EXPECT_EQ(files::properties(folder)->owner, ::geteuid());
        EXPECT_TRUE(fs::is_empty(theirs)) << "nothing in a folder others can read";
        EXPECT_EQ(UnsavedChanges::found(library), std::vector<fs::path>{*kept});
        // The next draft goes to the same folder.
        EXPECT_EQ(MobileUnsavedChanges::keep(library, "Plan", time, "more", "md")->parent_path(), kept->parent_path());
    }
}

}  // namespace
}  // namespace yelk

// Lists read off the GUI thread: opening shows the first screen at once and
// the whole lists after; a search reads in the background, and a result that
// is no longer current when it arrives is dropped.

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/DiskFaults.hpp"
#include "Support/NoRoomForADamagedCopy.hpp"

namespace yelk {
namespace {

/// Runs background work only when the test says so, on the test's thread.
class HeldWork {
public:
    void hold(std::function<void()> work) { waiting_.push_back(std::move(work)); }
    std::size_t waiting() const { return waiting_.size(); }
    /// Runs the work held at `index` (in the order it came).
    void run(std::size_t index) {
        auto work = std::move(waiting_.at(index));
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
        work();
    }
    void runAll() {
        while (!waiting_.empty()) run(0);
    }

private:
    std::vector<std::function<void()>> waiting_;
};

class Background : public uitest::LibraryFixture {
protected:
    std::unique_ptr<MobileLibrary> openHeld(bool seed = false) {
        auto env = environment();
        env.runInBackground = [held = held_](std::function<void()> work) { held->hold(std::move(work)); };
        return std::make_unique<MobileLibrary>(std::move(env), data() / "Lib" / "Local", seed);
    }
    /// Types `text` into the search field and lets its delay pass.
    void search(MobileLibrary& library, const QString& text) {
        library.setQuery(text);
        library.searchChanged();
        scheduler_->advance(MobileLibrary::searchDelay);
    }
    /// A library of 30 notes, the first two with a version in their
    /// history, whose history's root page is then overwritten; closed.
    /// Returns a note with a version.
    Uuid aLibraryWithADamagedHistory() {
        const Uuid withHistory = aLibraryOfThirtyNotes();
        testing::DamagedDatabase(data() / "Lib" / "Local" / NoteRepository::databaseFileName).damageRoot("noteHistory");
        return withHistory;
    }
    /// A library of 30 notes, each with a word of its own ("word<n>"), the
    /// first two with a version in their history; closed. Returns a note
    /// with a version.
    Uuid aLibraryOfThirtyNotes() {
        Uuid withHistory;
        {
            NoteRepository store(data() / "Lib" / "Local", clock_);
            std::string filler;
            for (int line = 0; line < 30; ++line) filler += "A line of text that takes room on the page.\n";
            for (int i = 0; i < 30; ++i) {
                clock_->advance(1);
                Note note = store.save(
                    Note(Uuid::random(), "# Note " + std::to_string(i) + "\n\nword" + std::to_string(i) + "\n\n" + filler,
                         clock_->now()),
                    true);
                if (i >= 2) continue;
                clock_->advance(1000);
                note.markdown += "\nEdited.";
                withHistory = store.save(note, true).id;
            }
        }
        return withHistory;
    }
    /// Runs the held work, and what it leads to, until none is left.
    void settle() {
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::processEvents();
            held_->runAll();
            QCoreApplication::processEvents();
        }
    }
    static std::vector<std::string> titles(const std::vector<Note>& notes) {
        std::vector<std::string> out;
        for (const auto& note : notes) out.push_back(note.title);
        return out;
    }

    std::shared_ptr<HeldWork> held_ = std::make_shared<HeldWork>();
};

TEST_F(Background, OpeningShowsTheFirstScreenThenTheWholeLists) {
    {
        NoteRepository store(data() / "Lib" / "Local");
        std::vector<Note> notes;
        for (std::size_t i = 0; i < MobileLibrary::firstScreenNotes + 20; ++i) {
            notes.push_back(Note(Uuid::random(), "# Note " + std::to_string(i) + "\n\n#work",
                                 Date{700000000.0 + static_cast<double>(i)}));
        }
        NoteRepositoryProbe::writeAll(store, notes, false);
    }
    const auto library = openHeld();
    EXPECT_EQ(library->notes().size(), MobileLibrary::firstScreenNotes);
    EXPECT_EQ(titles(library->notes()).front(), "Note " + std::to_string(MobileLibrary::firstScreenNotes + 19));
    EXPECT_TRUE(library->allNotes().empty());
    EXPECT_EQ(library->generation(), 0);

    QSignalSpy inserted(library->notesModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(library->notesModel(), &QAbstractItemModel::modelReset);
    ASSERT_EQ(held_->waiting(), 1u);
    held_->runAll();
    EXPECT_EQ(library->generation(), 1);
    EXPECT_EQ(library->notes(), library->repository()->notes(LibraryFilter::all(), ""));
    EXPECT_EQ(library->allNotes().size(), MobileLibrary::firstScreenNotes + 20);
    EXPECT_EQ(library->tags(), QStringList{"work"});
    // The rest of the list was added below the rows already shown.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(Background, AResultThatIsNoLongerCurrentIsDropped) {
    struct Case {
        const char* name;
        /// What happens after the search "alpha" started reading and before its result arrives.
        std::function<void(MobileLibrary&)> meanwhile;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a newer search", [this](MobileLibrary& library) { search(library, "beta"); }, {"Beta"}},
        {"a refresh with another search text",
         [](MobileLibrary& library) {
             library.setQuery("beta");
             library.refresh();
         },
         {"Beta"}},
        {"another filter",
         [](MobileLibrary& library) { library.setFilter(LibraryFilter::archive()); },
         {"Archived alpha"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data() / "Lib");
        held_ = std::make_shared<HeldWork>();
        const auto library = openHeld();
        held_->runAll();
        add(*library, "# Alpha");
        add(*library, "# Beta");
        add(*library, "# Archived alpha", true);
        library->refresh();

        search(*library, "alpha");
        ASSERT_EQ(held_->waiting(), 1u);
        c.meanwhile(*library);
        const auto generation = library->generation();
        // The stale read finishes last and changes nothing.
        held_->runAll();
        EXPECT_EQ(titles(library->notes()), c.expected);
        EXPECT_GE(library->generation(), generation);
        const auto settled = library->generation();
        library->refresh();
        EXPECT_EQ(titles(library->notes()), c.expected);
        EXPECT_EQ(library->generation(), settled + 1);
    }
}

TEST_F(Background, AStaleSearchArrivingAfterTheNewerOneIsIgnored) {
    const auto library = openHeld();
    held_->runAll();
    add(*library, "# Alpha");
    add(*library, "# Beta");
    library->refresh();
    search(*library, "alpha");
    search(*library, "beta");
    ASSERT_EQ(held_->waiting(), 2u);
    QSignalSpy refreshes(library.get(), &MobileLibrary::generationChanged);
    held_->run(1);
    EXPECT_EQ(titles(library->notes()), std::vector<std::string>{"Beta"});
    held_->run(0);
    EXPECT_EQ(titles(library->notes()), std::vector<std::string>{"Beta"});
    EXPECT_EQ(refreshes.count(), 1);
}

TEST_F(Background, AReadThatOutlivesTheControllerDoesNothing) {
    auto library = openHeld();
    held_->runAll();
    add(*library, "# Alpha");
    search(*library, "alpha");
    ASSERT_EQ(held_->waiting(), 1u);
    library.reset();
    held_->runAll();
    QCoreApplication::processEvents();
}

TEST_F(Background, EditsSaveBesideADamagedHistoryAndTheNoticeSaysOnceThatVersionsWereLeftOut) {
    // The history stays damaged: no room to keep the damaged file and mend it.
    const testing::NoRoomForADamagedCopy noRoom;
    aLibraryWithADamagedHistory();
    const auto library = openHeld();
    held_->runAll();
    ASSERT_TRUE(library->recordsDamaged());
    const QString leftOut = QString::fromUtf8(MobileLibrary::versionsLeftOutNotice);
    const Uuid id = library->repository()->notes(LibraryFilter::all(), "word20").front().id;
    ASSERT_TRUE(library->select(id));
    for (int edit = 1; edit <= 2; ++edit) {
        SCOPED_TRACE(edit);
        clock_->advance(1000);
        library->edit(library->draft() + QStringLiteral("\nEdit %1.").arg(edit));
        scheduler_->advance(MobileLibrary::autosaveDelay);
        EXPECT_FALSE(library->dirty());
        EXPECT_FALSE(library->saveLabel().startsWith(QStringLiteral("Not saved"))) << library->saveLabel().toStdString();
        EXPECT_NE(library->repository()->note(id)->markdown.find("Edit " + std::to_string(edit) + "."),
                  std::string::npos);
        // The damage the save met is told and the file checked: the notes stay writable.
        EXPECT_TRUE(library->repository()->refusesWrites());
        QCoreApplication::processEvents();
        held_->runAll();
        QCoreApplication::processEvents();
        EXPECT_TRUE(library->notice().contains(leftOut));
        EXPECT_FALSE(library->repository()->refusesWrites());
    }
    EXPECT_EQ(library->notice().count(leftOut), 1);
    EXPECT_FALSE(library->damaged());
}

TEST_F(Background, DamageMetWhileACheckRunsIsCheckedAgainAndWritesWaitForThatCheck) {
    const testing::NoRoomForADamagedCopy noRoom;
    const Uuid withHistory = aLibraryWithADamagedHistory();
    const auto library = openHeld();
    held_->runAll();
    const auto meetDamage = [&] {
        EXPECT_THROW(library->repository()->historyListing(withHistory), std::exception);
    };
    meetDamage();
    QCoreApplication::processEvents();
    ASSERT_EQ(held_->waiting(), 1u);
    // Met again once the check has begun, before it ends.
    bool met = false;
    NoteRepositoryProbe::setFaultHook(*library->repository(), [&](std::string_view step) {
        if (step != "checkIntegrity" || met) return;
        met = true;
        meetDamage();
    });
    held_->run(0);
    ASSERT_TRUE(met);
    QCoreApplication::processEvents();
    // The check that began before it does not lift the refusal; another one runs.
    EXPECT_TRUE(library->repository()->refusesWrites());
    ASSERT_EQ(held_->waiting(), 1u);
    held_->runAll();
    QCoreApplication::processEvents();
    EXPECT_FALSE(library->repository()->refusesWrites());
    EXPECT_FALSE(library->damaged());
    EXPECT_TRUE(library->hasLibrary());
}

// Damage met again by every check (a rebuild that fails the same way each
// time) asks for one more check, not for checks without end.
TEST_F(Background, DamageEveryCheckMeetsAgainEndsAfterOneMoreCheck) {
    const testing::NoRoomForADamagedCopy noRoom;
    const Uuid withHistory = aLibraryWithADamagedHistory();
    const auto library = openHeld();
    held_->runAll();
    const auto meetDamage = [&] {
        EXPECT_THROW(library->repository()->historyListing(withHistory), std::exception);
    };
    int checks = 0;
    NoteRepositoryProbe::setFaultHook(*library->repository(), [&](std::string_view step) {
        if (step != "checkIntegrity") return;
        ++checks;
        meetDamage();
    });
    meetDamage();
    QCoreApplication::processEvents();
    for (int round = 0; round < 10 && held_->waiting() > 0; ++round) {
        held_->runAll();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(held_->waiting(), 0u);
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(library->hasLibrary());
    EXPECT_FALSE(library->damaged());
    EXPECT_EQ(library->notice().count(QStringLiteral("the history of notes can\u2019t all be read")), 1);
    // The last check found what the one before it found: no refusal outlives it.
    EXPECT_FALSE(library->repository()->refusesWrites());
}

// Once no check is on its way, writes are allowed: after a check that met
// nothing, after a follow-up, after the last check of those that meet the
// same damage again, and when writes were refused after a check ended but
// before the window took its finding. A save then goes through.
TEST_F(Background, WhenTheDamageChecksSettleWritesAreAllowedAndAnEditSaves) {
    struct Case {
        const char* name;
        /// Whether the `check`th check meets the damage again once it has begun.
        std::function<bool(int check)> meetsAgain;
        /// Writes are refused after the first check ended, the window not told.
        bool refusedAfterTheFirstCheck;
    };
    const std::vector<Case> cases = {
        {"no check meets it again", [](int) { return false; }, false},
        {"the first check meets it again", [](int check) { return check == 1; }, false},
        {"every check meets it again", [](int) { return true; }, false},
        {"refused after the first check ended", [](int) { return false; }, true},
        {"every check meets it again, refused after the first ended", [](int) { return true; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data() / "Lib");
        held_ = std::make_shared<HeldWork>();
        const testing::NoRoomForADamagedCopy noRoom;
        const Uuid withHistory = aLibraryWithADamagedHistory();
        const auto library = openHeld();
        held_->runAll();
        NoteRepository& store = *library->repository();
        const auto meetDamage = [&] { EXPECT_THROW(store.historyListing(withHistory), std::exception); };
        int checks = 0;
        NoteRepositoryProbe::setFaultHook(store, [&](std::string_view step) {
            if (step == "checkIntegrity" && c.meetsAgain(++checks)) meetDamage();
        });
        // Runs the held work one by one: whenever none is left, no check is on its way.
        const auto settleChecks = [&] {
            QCoreApplication::processEvents();
            for (int round = 0; round < 20 && held_->waiting() > 0; ++round) {
                const int before = checks;
                held_->run(0);
                if (c.refusedAfterTheFirstCheck && before == 0 && checks == 1) {
                    NoteRepositoryProbe::database(store).refuseWrites("Couldn't save: refused after the check.");
                }
                QCoreApplication::processEvents();
                if (held_->waiting() == 0) {
                    EXPECT_FALSE(store.refusesWrites()) << "after check " << checks;
                }
            }
            EXPECT_EQ(held_->waiting(), 0u);
        };
        meetDamage();
        settleChecks();
        EXPECT_GE(checks, 1);
        EXPECT_LE(checks, 4);
        EXPECT_FALSE(store.refusesWrites());
        EXPECT_FALSE(library->damaged());

        const Uuid id = store.notes(LibraryFilter::all(), "word20").front().id;
        ASSERT_TRUE(library->select(id));
        clock_->advance(1000);
        library->edit(library->draft() + QStringLiteral("\nSaved once the checks settled."));
        scheduler_->advance(MobileLibrary::autosaveDelay);
        settleChecks();
        EXPECT_FALSE(library->dirty());
        EXPECT_FALSE(library->saveLabel().startsWith(QStringLiteral("Not saved"))) << library->saveLabel().toStdString();
        EXPECT_NE(store.note(id)->markdown.find("Saved once the checks settled."), std::string::npos);
        EXPECT_FALSE(store.refusesWrites());
        EXPECT_TRUE(library->hasLibrary());
    }
}

// A full disk stops the check's rebuild of the search index: the library
// stays open and saving, the notice says why once, and once there is room
// the next damage met builds the index again.
TEST_F(Background, ARebuildAFullDiskStopsLeavesTheLibraryOpenAndTheNextCheckBuildsIt) {
    testing::DiskFaults disk;
    aLibraryOfThirtyNotes();
    const auto library = openHeld();
    settle();
    NoteRepository& store = *library->repository();
    testing::DamagedDatabase(data() / "Lib" / "Local" / NoteRepository::databaseFileName).damageLeaf("search_data");
    NoteRepositoryProbe::reopenDatabase(store, {});
    const auto meetDamage = [&] {
        for (int i = 0; i < 30; ++i) {
            try {
                store.notes(LibraryFilter::all(), "word" + std::to_string(i));
            } catch (const std::exception&) {
                return true;
            }
        }
        return false;
    };
    const QString stopped =
        QStringLiteral("Yelk couldn\u2019t mend the damaged part of your library\u2019s file: the disk is full.");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(meetDamage());
        QCoreApplication::processEvents();
        ASSERT_EQ(held_->waiting(), 1u);
        disk.setSpace(testing::DiskFaults::Space::full);
        held_->runAll();
        QCoreApplication::processEvents();
        disk.setSpace(testing::DiskFaults::Space::free);
        settle();
        EXPECT_TRUE(library->hasLibrary());
        EXPECT_FALSE(library->damaged());
        EXPECT_FALSE(store.refusesWrites());
        EXPECT_EQ(library->notice().count(stopped), 1) << library->notice().toStdString();
    }
    const Uuid id = store.allNotes(false).front().id;
    ASSERT_TRUE(library->select(id));
    library->edit(library->draft() + QStringLiteral("\nSaved beside the damaged index."));
    scheduler_->advance(MobileLibrary::autosaveDelay);
    settle();
    // There is room now: the next damage met builds the index again.
    if (meetDamage()) settle();
    EXPECT_TRUE(library->notice().contains(MobileLibrary::rebuiltNotice({"search"}))) << library->notice().toStdString();
    EXPECT_FALSE(meetDamage());
    EXPECT_EQ(store.notes(LibraryFilter::all(), "word7").size(), 1u);
    EXPECT_TRUE(library->hasLibrary());
    EXPECT_FALSE(library->dirty());
    EXPECT_NE(store.note(id)->markdown.find("Saved beside the damaged index."), std::string::npos);
}

// A draft whose save the refusal stopped while a check ran is saved once the
// check ends, even when it finds only what was known.
TEST_F(Background, ADraftRefusedWhileACheckRunsIsSavedWhenItEnds) {
    const testing::NoRoomForADamagedCopy noRoom;
    const Uuid withHistory = aLibraryWithADamagedHistory();
    const auto library = openHeld();
    held_->runAll();
    const Uuid id = library->repository()->notes(LibraryFilter::all(), "word20").front().id;
    ASSERT_TRUE(library->select(id));
    EXPECT_THROW(library->repository()->historyListing(withHistory), std::exception);
    QCoreApplication::processEvents();
    ASSERT_EQ(held_->waiting(), 1u);
    library->edit(library->draft() + QStringLiteral("\nTyped while checking."));
    EXPECT_FALSE(library->autosave());
    // The check, then the save it lets run.
    for (int round = 0; round < 3; ++round) {
        held_->runAll();
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(library->dirty());
    EXPECT_NE(library->repository()->note(id)->markdown.find("Typed while checking."), std::string::npos);
}

TEST_F(Background, SearchesReadOnAnotherThreadAndLandOnTheGuiThread) {
    auto env = environment();
    std::atomic<bool> offThread = true;
    const auto gui = QThread::currentThread();
    env.runInBackground = [&offThread, gui](std::function<void()> work) {
        QThreadPool::globalInstance()->start([&offThread, gui, work = std::move(work)] {
            if (QThread::currentThread() == gui) offThread = false;
            work();
        });
    };
    MobileLibrary library(std::move(env), data() / "Lib" / "Local", false);
    ASSERT_TRUE(uitest::eventually([&] { return library.generation() == 1; }));
    EXPECT_EQ(library.generation(), 1);
    add(library, "# Tomato soup");
    add(library, "# Travel");
    QObject::connect(&library, &MobileLibrary::notesChanged, &library,
                     [gui] { EXPECT_EQ(QThread::currentThread(), gui); });
    search(library, "toma");
    ASSERT_TRUE(uitest::eventually([&] { return library.generation() == 2; }));
    EXPECT_EQ(library.generation(), 2);
    EXPECT_EQ(titles(library.notes()), std::vector<std::string>{"Tomato soup"});
    EXPECT_TRUE(offThread);
    QThreadPool::globalInstance()->waitForDone();
}

}  // namespace
}  // namespace yelk

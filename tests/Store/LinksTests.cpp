#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "StoreFixture.hpp"

namespace yelk::testing {
namespace {

using Strings = std::vector<std::string>;

class WikiLinks : public StoreTest {
protected:
    /// The links of `source` as "label[#heading] -> target title", sorted.
    Strings linksOf(const Note& source) {
        Strings out;
        for (const auto& link : store().links(source.id)) {
            auto target = store().note(link.targetID);
            out.push_back(link.label + (link.heading ? "#" + *link.heading : "") + " -> " +
                          (target ? target->title : "(none)"));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    /// The target ids of `source`'s links, sorted.
    std::vector<Uuid> targetsOf(const Note& source) {
        std::vector<Uuid> out;
        for (const auto& link : store().links(source.id)) out.push_back(link.targetID);
        std::sort(out.begin(), out.end());
        return out;
    }
    Note saved(const std::string& markdown) { return store().save(note(markdown), true); }
    Note edited(Note n, const std::string& markdown) {
        n.markdown = markdown;
        return store().save(n, true);
    }
    Note flagged(Note n, const std::function<void(Note&)>& change) {
        change(n);
        return store().save(n, true);
    }
    /// Inserts a link row directly, as no save of `source` would.
    void insertLink(const Note& source, const Note& target, const std::string& label) {
        NoteLink link{Uuid::random(), source.id, target.id, label, std::nullopt};
        NoteRepositoryProbe::execute(store(), "INSERT INTO links VALUES (?,?,?,?)",
                                     db::args(link.id.string(), source.id.string(), target.id.string(),
                                              encodedRecord(link)));
    }
};

TEST_F(WikiLinks, AReferenceResolvesToTheOneLiveUntrashedNoteOfItsTitle) {
    Note plan = saved("# Plan\n## Goals");
    Note source = saved("# Source\n[[Plan]], [[plan]], [[Plan#Goals]], [[Plan#]] and [[Missing]]");
    EXPECT_EQ(linksOf(source), (Strings{"Plan -> Plan", "Plan# -> Plan", "Plan#Goals -> Plan"}));

    // A second Plan makes the title ambiguous for new references only.
    Note second = saved("# Plan\nanother");
    Note later = saved("# Later\n[[Plan]]");
    EXPECT_EQ(targetsOf(source), (std::vector<Uuid>(3, plan.id)));
    EXPECT_TRUE(store().links(later.id).empty());

    // With one of the two in the trash the reference resolves to the other.
    flagged(plan, [](Note& n) { n.isTrashed = true; });
    later = edited(later, "# Later\n[[Plan]] again");
    EXPECT_EQ(targetsOf(later), std::vector<Uuid>{second.id});
    // A deleted target keeps the links it has but takes no new one;
    // archived and protected targets count.
    flagged(second, [](Note& n) { n.isDeleted = true; });
    flagged(saved("# Shelf"), [](Note& n) { n.isArchived = true; });
    store().save(protectedNote("Diary"), true);
    later = edited(later, "# Later\n[[Plan]] [[Shelf]] [[Diary]]");
    EXPECT_EQ(linksOf(later), (Strings{"Diary -> Diary", "Plan -> Plan", "Shelf -> Shelf"}));
    Note fresh = saved("# Fresh\n[[Plan]] [[Shelf]] [[Diary]]");
    EXPECT_EQ(linksOf(fresh), (Strings{"Diary -> Diary", "Shelf -> Shelf"}));
}

TEST_F(WikiLinks, TwoEqualReferencesGetTwoRowsAndShareOneOnTheNextResolution) {
    saved("# Plan");
    Note source = saved("# Source\n[[Plan]] and [[Plan]]");
    EXPECT_EQ(linksOf(source), (Strings{"Plan -> Plan", "Plan -> Plan"}));
    source = edited(source, "# Source\n[[Plan]] and [[Plan]]!");
    EXPECT_EQ(linksOf(source), Strings{"Plan -> Plan"});
}

TEST_F(WikiLinks, ANewOrRetitledNoteCapturesTheReferencesWrittenBeforeIt) {
    Note live = saved("# Live\nsee [[Ideas]] and [[Later]]");
    Note trashed = flagged(saved("# Binned\n[[Ideas]]"), [](Note& n) { n.isTrashed = true; });
    Note deleted = flagged(saved("# Gone\n[[Ideas]]"), [](Note& n) { n.isDeleted = true; });

    Note ideas = store().save(note("# Ideas"), false);  // also without queuing
    EXPECT_EQ(linksOf(live), Strings{"Ideas -> Ideas"});
    EXPECT_EQ(linksOf(trashed), Strings{"Ideas -> Ideas"});
    EXPECT_TRUE(store().links(deleted.id).empty());
    EXPECT_EQ(store().note(trashed.id)->revision, trashed.revision);  // resolving does not touch the note

    Note draft = saved("# Draft");
    draft = edited(draft, "# Later");
    EXPECT_EQ(linksOf(live), (Strings{"Ideas -> Ideas", "Later -> Later"}));

    // A retitled protected note is captured too.
    Note sealed = store().save(protectedNote("Secret"), true);
    Note asking = saved("# Asking\n[[Vault]]");
    sealed.title = "Vault";
    store().save(sealed, true);
    EXPECT_EQ(targetsOf(asking), std::vector<Uuid>{sealed.id});
    (void)ideas;
}

TEST_F(WikiLinks, ARetitledNoteLeavesItsOldTitleToTheOtherNoteOfThatTitle) {
    Note first = saved("# Twin");
    Note second = saved("# Twin\nsecond");
    Note asking = saved("# Asking\n[[Twin]]");
    EXPECT_TRUE(store().links(asking.id).empty());
    edited(first, "# Single");
    EXPECT_EQ(targetsOf(asking), std::vector<Uuid>{second.id});
}

// Titles whose words the full-text index does not keep are found as well.
TEST_F(WikiLinks, TitlesWithoutIndexedWordsCaptureReferencesToo) {
    for (std::string title : {"???", "…", "--", "🙂", "Café", "a_b"}) {
        Note asking = saved("# Asking " + title + "\n[[" + title + "]] [[" + title + "#x]]");
        Note target = saved("# " + title);
        EXPECT_EQ(targetsOf(asking), (std::vector<Uuid>(2, target.id))) << title;
        flagged(target, [](Note& n) { n.isDeleted = true; });
    }
}

TEST_F(WikiLinks, RenamingATargetRewritesTheReferencesInEveryUnprotectedSource) {
    Note plan = saved("# Plan\n## Goals");
    Note one = saved("# One\n[[Plan]] then [[Plan#Goals]], not `[[Plan]]` or [[Planet]]");
    Note two = store().save(note("Two [[Plan]]\nsecond line"), true);
    Note archived = flagged(saved("# Shelved\n[[Plan]]"), [](Note& n) { n.isArchived = true; });
    Note sealed = store().save(protectedNote("Diary"), true);
    insertLink(sealed, plan, "Plan");

    Strings versions;
    NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view step) {
        if (step == "links.recordVersion") versions.emplace_back(step);
    });
    clock->advance(60);
    Note renamed = edited(plan, "# Roadmap\n## Goals");
    EXPECT_EQ(renamed.title, "Roadmap");

    Note oneNow = *store().note(one.id);
    EXPECT_EQ(oneNow.markdown, "# One\n[[Roadmap]] then [[Roadmap#Goals]], not `[[Plan]]` or [[Planet]]");
    EXPECT_EQ(oneNow.revision, one.revision + 2);  // one rise per link
    EXPECT_EQ(oneNow.modifiedAt, clock->now());
    Note twoNow = *store().note(two.id);
    EXPECT_EQ(twoNow.markdown, "Two [[Roadmap]]\nsecond line");
    EXPECT_EQ(twoNow.title, "Two [[Roadmap]]");  // derived again from the new text
    EXPECT_EQ(twoNow.revision, two.revision + 1);
    EXPECT_EQ(store().note(archived.id)->markdown, "# Shelved\n[[Roadmap]]");
    EXPECT_EQ(store().note(sealed.id), sealed);
    EXPECT_EQ(versions.size(), 4u);

    EXPECT_EQ(linksOf(oneNow), (Strings{"Roadmap -> Roadmap", "Roadmap#Goals -> Roadmap"}));
    EXPECT_EQ(linksOf(twoNow), Strings{"Roadmap -> Roadmap"});
    EXPECT_EQ(linksOf(sealed), Strings{"Plan -> Roadmap"});
    auto pending = store().pendingChanges();
    EXPECT_NE(std::find(pending.begin(), pending.end(), PendingChange{"note-" + one.id.string(), "Note", oneNow.revision}),
              pending.end());

    // The rewritten references keep their links on the next save.
    edited(oneNow, oneNow.markdown + "\nmore");
    EXPECT_EQ(linksOf(oneNow), (Strings{"Roadmap -> Roadmap", "Roadmap#Goals -> Roadmap"}));
}

TEST_F(WikiLinks, ARenameWithoutQueuingRewritesWithoutQueuing) {
    Note plan = saved("# Plan");
    Note source = saved("# Source\n[[Plan]]");
    for (const auto& change : store().pendingChanges()) store().acknowledge(change);
    Note renamed = plan;
    renamed.markdown = "# Roadmap";
    store().save(renamed, false);
    EXPECT_EQ(store().note(source.id)->markdown, "# Source\n[[Roadmap]]");
    EXPECT_EQ(store().note(source.id)->revision, source.revision + 1);
    EXPECT_TRUE(store().pendingChanges().empty());
}

// A new title that would not read back as the same reference leaves the
// user's text and the link's label alone, so the link keeps its target.
TEST_F(WikiLinks, ATitleThatWouldGarbleTheReferenceLeavesTheTextAlone) {
    struct Case {
        std::string newText;
        std::string newTitle;
        bool rewrites;
    };
    std::vector<Case> cases{
        {"# Plan #2", "Plan #2", false},
        {"# Road]map", "Road]map", false},
        {"Road\r\nmap\r\n", "Road", true},  // a CR LF ends the title's line
        {"# Tick `a", "Tick `a", false},
        {"# Plan (v2) [draft & co", "Plan (v2) [draft & co", true},
        {"# Проект", "Проект", true},
    };
    int index = 0;
    std::vector<std::pair<Note, Note>> pairs;
    for (const auto& c : cases) {
        std::string title = "Plan" + std::to_string(++index);
        Note target = saved("# " + title);
        std::string text = "# Source\nsee [[" + title + "]] and `code`";
        Note source = saved(text);
        Note renamed = edited(target, c.newText);
        pairs.emplace_back(renamed, source);
        ASSERT_EQ(renamed.title, c.newTitle);

        Note now = *store().note(source.id);
        std::string expected = c.rewrites ? "# Source\nsee [[" + c.newTitle + "]] and `code`" : text;
        EXPECT_EQ(now.markdown, expected) << c.newTitle;
        EXPECT_EQ(now.revision, source.revision + 1) << c.newTitle;
        auto links = store().links(source.id);
        ASSERT_EQ(links.size(), 1u) << c.newTitle;
        EXPECT_EQ(links[0].targetID, target.id) << c.newTitle;
        EXPECT_EQ(links[0].label, c.rewrites ? c.newTitle : title) << c.newTitle;
    }
    // Renamed once more to a title that fits, the reference follows again.
    auto [target, source] = pairs.front();
    edited(target, "# Plan one");
    EXPECT_EQ(store().note(source.id)->markdown, "# Source\nsee [[Plan one]] and `code`");
}

TEST_F(WikiLinks, ANoteThatReferencesItsOwnTitleLinksToItselfAndKeepsItsText) {
    Note self = saved("# Self\nsee [[Self]]");
    EXPECT_EQ(targetsOf(self), std::vector<Uuid>{self.id});
    Note renamed = edited(self, "# Other\nsee [[Self]]");
    EXPECT_EQ(store().note(self.id)->markdown, "# Other\nsee [[Self]]");
    EXPECT_EQ(renamed.revision, self.revision + 1);
    EXPECT_EQ(linksOf(renamed), Strings{"Self -> Other"});
}

TEST_F(WikiLinks, BindingChoosesAmongNotesOfOneTitleAndLastsWhileTheReferenceStays) {
    Note first = saved("# Plan");
    Note second = saved("# Plan\nsecond");
    Note source = saved("# Source\n[[Plan]] and [[Plan#Goals]]");
    EXPECT_TRUE(store().links(source.id).empty());
    auto before = store().note(source.id);
    auto queued = store().pendingChanges();

    store().bindLink(source.id, second.id, "Plan", std::nullopt);
    EXPECT_EQ(targetsOf(source), std::vector<Uuid>{second.id});
    EXPECT_EQ(store().note(source.id), before);
    EXPECT_EQ(store().pendingChanges(), queued);
    source = edited(source, "# Source\n[[Plan]] and [[Plan#Goals]] edited");
    EXPECT_EQ(targetsOf(source), std::vector<Uuid>{second.id});

    // Binding again replaces every row of the label, whatever its heading.
    store().bindLink(source.id, first.id, "Plan", std::string("Goals"));
    auto links = store().links(source.id);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].targetID, first.id);
    EXPECT_EQ(links[0].heading, std::optional<std::string>("Goals"));
    source = edited(source, "# Source\n[[Plan]] and [[Plan#Goals]] edited again");
    EXPECT_EQ(targetsOf(source), std::vector<Uuid>{first.id});

    // A binding without heading does not hold a reference that has one.
    Note headed = saved("# Headed\n[[Plan#Goals]]");
    store().bindLink(headed.id, first.id, "Plan", std::nullopt);
    EXPECT_EQ(targetsOf(headed), std::vector<Uuid>{first.id});
    edited(headed, "# Headed\n[[Plan#Goals]] again");
    EXPECT_TRUE(store().links(headed.id).empty());
}

TEST_F(WikiLinks, BindingFromAMissingSourceFailsAndChangesNothing) {
    Note target = saved("# Plan");
    auto before = savedState();
    EXPECT_THROW(store().bindLink(Uuid::random(), target.id, "Plan", std::nullopt), db::DatabaseError);
    EXPECT_EQ(savedState(), before);
    // A target id that names no note is accepted.
    Note source = saved("# Source");
    Uuid nowhere = Uuid::random();
    store().bindLink(source.id, nowhere, "Nowhere", std::nullopt);
    EXPECT_EQ(targetsOf(source), std::vector<Uuid>{nowhere});
}

TEST_F(WikiLinks, BacklinksListEachLiveUnprotectedSourceOnce) {
    Note target = saved("# Plan\n## A\n## B");
    Note twice = saved("# Twice\n[[Plan#A]] [[Plan#B]]");
    Note archived = flagged(saved("# Archived\n[[Plan]]"), [](Note& n) { n.isArchived = true; });
    flagged(saved("# Trashed\n[[Plan]]"), [](Note& n) { n.isTrashed = true; });
    flagged(saved("# Deleted\n[[Plan]]"), [](Note& n) { n.isDeleted = true; });
    Note sealed = store().save(protectedNote("Sealed"), true);
    insertLink(sealed, target, "Plan");
    saved("# Elsewhere\n[[Other]]");

    Strings titles;
    for (const auto& n : store().backlinks(target.id)) titles.push_back(n.title);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (Strings{"Archived", "Twice"}));
    EXPECT_TRUE(store().backlinks(twice.id).empty());
    EXPECT_TRUE(store().backlinks(Uuid::random()).empty());
    (void)archived;
}

TEST_F(WikiLinks, AFailureWhileRewritingReferencesRollsTheSaveBack) {
    Note plan = saved("# Plan");
    saved("# One\n[[Plan]]");
    saved("# Two\n[[Plan]]");
    auto before = savedState();
    int seen = 0;
    NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view step) {
        if (step == "links.recordVersion" && ++seen == 2) throw std::runtime_error("injected");
    });
    EXPECT_THROW(edited(plan, "# Roadmap"), std::runtime_error);
    EXPECT_EQ(savedState(), before);
}

// A save re-resolves only the notes whose references name the note's old or
// new title. On a library where every note is already resolved, that gives
// the same links as re-resolving every note holding a reference.
TEST_F(WikiLinks, ReResolvingTheConcernedNotesMatchesReResolvingEveryNote) {
    const Strings pool{"Plan", "Plan B", "Road map", "Café", "Cafe", "???", "Ideas", "plan", "Q3 goals", "Zed"};
    std::mt19937 random(7);
    auto pick = [&](const Strings& from) { return from[random() % from.size()]; };
    auto text = [&](const std::string& title) {
        std::string out = "# " + title + "\n";
        int references = static_cast<int>(random() % 4);
        for (int i = 0; i < references; ++i) {
            out += "[[" + pick(pool) + (random() % 3 == 0 ? "#Part" : "") + "]] ";
            if (random() % 5 == 0) out += "`[[" + pick(pool) + "]]` ";
        }
        return out;
    };
    auto distinctLinks = [&] {
        std::set<std::tuple<std::string, std::string, std::string, std::string>> tuples;
        for (const auto& payload : dump("SELECT payload AS c0 FROM links")) {
            auto link = NoteLink::fromPayload(Data(payload.begin(), payload.end() - 1));  // drop the "|"
            tuples.insert({link.sourceID.string(), link.targetID.string(), link.label,
                           link.heading ? "#" + *link.heading : ""});
        }
        return tuples;
    };

    std::vector<Note> notes;
    for (int i = 0; i < 40; ++i) {
        if (i % 9 == 0) {
            notes.push_back(store().save(protectedNote(pick(pool)), true));
            continue;
        }
        Note n = note(text(random() % 4 == 0 ? "Unique " + std::to_string(i) : pick(pool)));
        n.isTrashed = random() % 6 == 0;
        n.isArchived = random() % 6 == 0;
        notes.push_back(store().save(n, true));
    }
    // Settle: resolve every note twice, so a full pass changes nothing more.
    NoteRepositoryProbe::resolveEveryOtherNote(store(), Uuid());
    NoteRepositoryProbe::resolveEveryOtherNote(store(), Uuid());

    for (int step = 0; step < 40; ++step) {
        Note saved;
        std::optional<Note> before;
        int kind = static_cast<int>(random() % 4);
        std::size_t which = random() % notes.size();
        Note current = *store().note(notes[which].id);
        if (kind != 0) before = current;
        if (kind == 0) {
            saved = store().save(note(text(pick(pool))), random() % 2 == 0);
            notes.push_back(saved);
        } else if (current.isProtected()) {
            current.title = pick(pool);
            current.isTrashed = kind == 1;
            saved = store().save(current, true);
        } else {
            current.markdown = text(pick(pool));
            current.isTrashed = kind == 1;
            current.isDeleted = kind == 2 && random() % 3 == 0;
            saved = store().save(current, true);
        }
        auto concerned = distinctLinks();
        NoteRepositoryProbe::resolveEveryOtherNote(store(), saved.id);
        // A save that keeps the title re-resolves no other note at all; the
        // full pass above settles what its trash or delete flag changed.
        if (!before || before->title != saved.title) {
            EXPECT_EQ(distinctLinks(), concerned) << "step " << step << ": " << saved.title;
        }
    }
}

}  // namespace
}  // namespace yelk::testing

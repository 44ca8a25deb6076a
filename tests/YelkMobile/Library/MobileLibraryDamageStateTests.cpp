// The controller's damage state: which check starts, what a finished check
// leads to, and that no run of findings leads to checks without end.

#include <gtest/gtest.h>

#include "Library/MobileLibraryDamageState.hpp"

namespace yelk {
namespace {

using Damage = LibraryIntegrity::Damage;
using Next = MobileLibraryDamageState::Next;
using Phase = MobileLibraryDamageState::Phase;

// Each object's Damage is folded with std::max, so the finding's damage is the highest value in
// the map by the enum's order. An empty map leaves it at a default Finding's value. The loop must
// run before the move on the next line, since a moved-from map would be read as empty.
LibraryIntegrity::Finding finding(std::map<std::string, Damage> objects) {
    LibraryIntegrity::Finding out;
    for (const auto& [name, cost] : objects) out.damage = std::max(out.damage, cost);
    out.objects = std::move(objects);
    return out;
}

// Each case opens with no names, lets met() start the first check, then feeds its finding. Records
// damage settles and leaves the library open. Derived or essential damage, or no finding at all,
// asks to close and stays checking.
TEST(MobileLibraryDamageState, AFindingLeadsWhereItsWorstDamageDoes) {
    struct Case {
        const char* what;
        std::optional<LibraryIntegrity::Finding> found;
        Next next;
        Phase after;
        bool recordsDamaged;
    };
    const std::vector<Case> cases{
        {"whole", finding({}), Next::settle, Phase::open, false},
        {"records", finding({{"attachments", Damage::records}}), Next::settle, Phase::open, true},
        {"derived left", finding({{"search", Damage::derived}}), Next::close, Phase::checking, false},
        {"notes", finding({{"notes", Damage::essential}}), Next::close, Phase::checking, false},
        {"no check", std::nullopt, Next::close, Phase::checking, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        // A fresh state for each case keeps one case's phase out of the next.
        MobileLibraryDamageState state;
        state.opened({});
        ASSERT_TRUE(state.met());
        EXPECT_EQ(state.checked(item.found).next, item.next);
        EXPECT_EQ(state.phase(), item.after);
        EXPECT_EQ(state.recordsDamaged(), item.recordsDamaged);
    }
}

// A second met() while a check runs returns false but is remembered. That makes the running
// check's result ask for exactly one more check.
TEST(MobileLibraryDamageState, DamageMetWhileCheckingAsksForOneMoreCheckAndNoMoreForTheSameFinding) {
    MobileLibraryDamageState state;
    state.opened({"noteHistory"});
    const auto history = finding({{"noteHistory", Damage::records}});
    ASSERT_TRUE(state.met());
    EXPECT_FALSE(state.met());  // a check runs: none more now
    // The damage met during this check is why it asks again rather than settling.
    EXPECT_EQ(state.checked(history).next, Next::checkAgain);
    EXPECT_FALSE(state.met());
    // The one more found the same: nothing more, and nothing new to say.
    const auto outcome = state.checked(history);
    // The repeat finding matches the last one, so it settles, and fresh stays false.
    EXPECT_EQ(outcome.next, Next::settle);
    EXPECT_FALSE(outcome.fresh);
    EXPECT_EQ(state.phase(), Phase::open);
    // The draft is saved again once for each edit, not after every check.
    EXPECT_TRUE(state.saveDraftAgain(outcome, 7));
    EXPECT_FALSE(state.saveDraftAgain(outcome, 7));
    EXPECT_TRUE(state.saveDraftAgain(outcome, 8));
    // Damage met later starts a check again.
    EXPECT_TRUE(state.met());
}

// The second finding adds "links", so it is followed again. The third matches it with no met()
// before it, so it settles. fresh is true because its records were not named by opened({}).
TEST(MobileLibraryDamageState, AFollowUpThatFindsMoreIsFollowedAgainAndANewFindingIsActedOn) {
    MobileLibraryDamageState state;
    state.opened({});
    ASSERT_TRUE(state.met());
    state.met();
    EXPECT_EQ(state.checked(finding({{"noteHistory", Damage::records}})).next, Next::checkAgain);
    state.met();
    EXPECT_EQ(state.checked(finding({{"noteHistory", Damage::records}, {"links", Damage::records}})).next,
              Next::checkAgain);
    const auto outcome = state.checked(finding({{"noteHistory", Damage::records}, {"links", Damage::records}}));
    EXPECT_EQ(outcome.next, Next::settle);
    EXPECT_TRUE(outcome.fresh);
    EXPECT_EQ(outcome.newlyDamagedRecords, (std::set<std::string>{"links", "noteHistory"}));
    EXPECT_EQ(state.damagedRecords(), (std::set<std::string>{"links", "noteHistory"}));
}

// Every round names a new table, so no two findings match. Only the first check and three
// follow-ups run, and the state then settles open instead of closing.
TEST(MobileLibraryDamageState, FindingsThatKeepChangingEndAfterThreeFollowUps) {
    MobileLibraryDamageState state;
    state.opened({});
    ASSERT_TRUE(state.met());
    int checks = 1;
    // Ten rounds bound the loop only in case the state never stops asking.
    for (int round = 0; round < 10; ++round) {
        state.met();  // every check meets damage again
        const auto outcome = state.checked(finding({{"table " + std::to_string(round), Damage::records}}));
        if (outcome.next != Next::checkAgain) break;
        ++checks;
    }
    EXPECT_EQ(checks, 4);
    EXPECT_EQ(state.phase(), Phase::open);
}

// Waiting for the draft or being closed makes met() start nothing. A refused backup outlives
// refusedAtOpening(nullopt), and replaced() clears it along with libraryDamaged.
TEST(MobileLibraryDamageState, ClosedOrWaitingStartsNoCheckAndARestoreForgetsTheRefusedBackups) {
    MobileLibraryDamageState state;
    state.opened({});
    ASSERT_TRUE(state.met());
    state.waitForDraft();
    EXPECT_FALSE(state.met());
    EXPECT_EQ(state.checked(finding({})).next, Next::settle);
    EXPECT_TRUE(state.waitingForDraft());
    state.closedWhileOpen(std::nullopt);
    EXPECT_TRUE(state.libraryDamaged());
    EXPECT_TRUE(state.foundWhileOpen());
    EXPECT_FALSE(state.met());
    state.backupRefused("/backups/one");
    state.refusedAtOpening(std::nullopt);
    EXPECT_EQ(state.refusedBackups().size(), 1u);
    state.replaced();
    EXPECT_TRUE(state.refusedBackups().empty());
    EXPECT_FALSE(state.libraryDamaged());
}

}  // namespace
}  // namespace yelk

// Tags and wiki links through the controller: renaming (with protected notes
// and the open note), pin preferences, and the targets a wiki link opens.

#include <set>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {
namespace {

// Each test opens its own empty library through openEmpty and adds notes with add, so no tags,
// notes or preferences carry over between tests.
class Tags : public uitest::LibraryFixture {};

TEST_F(Tags, RenameTrimsTheNameAndRefusesABlankOne) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Plan\n\n#work/old");
    struct Case {
        std::string name;
        std::string error;
        std::string text;
    };
    // First case: a name of only white space is refused with the message and leaves the text as it
    // was. Second case: the padding is trimmed, so "#work/old" becomes "#job/new/old", with the
    // renamed prefix replaced and the child part "old" kept.
    for (const Case& testCase : {Case{"  \n\t", "Give this tag a name.", "# Plan\n\n#work/old"},
                                 Case{"  job/new\n", "", "# Plan\n\n#job/new/old"}}) {
        EXPECT_EQ(errorOf([&] { library->renameTag("work", testCase.name); }), testCase.error) << testCase.name;
        EXPECT_EQ(library->repository()->note(note.id)->markdown, testCase.text);
    }
    // The list holds every parent path of each tag: "job/new/old" yields "job", "job/new" and
    // itself, and nothing of "work" is left.
    EXPECT_EQ(library->tags(), QStringList({"job", "job/new", "job/new/old"}));
}

TEST_F(Tags, RenameNeedsEveryAffectedProtectedNoteUnlockedAndReloadsTheOpenNote) {
    const auto library = openEmpty();
    const Note plain = add(*library, "# Plain\n\n#trip");
    const Note secret = add(*library, "# Secret\n\n#trip");
    const SymmetricKey key = protect(*library, secret);
    ASSERT_TRUE(library->select(plain.id));

    // The secret note is still locked, so the rename is refused as a whole: the plain note, stored
    // or open, keeps "#trip" too.
    EXPECT_EQ(errorOf([&] { library->renameTag("trip", "travel"); }),
              "Unlock all affected protected notes before renaming this tag.");
    EXPECT_EQ(library->repository()->note(plain.id)->markdown, "# Plain\n\n#trip");
    EXPECT_EQ(library->draft(), "# Plain\n\n#trip");

    // Once the protected note's session key is set, the rename goes through. The open plain note's
    // draft and its tags are reloaded, and the sealed note is checked by decrypting its stored
    // encryption with the same key.
    MobileLibraryProbe::setSessionKey(*library, secret.id, key);
    library->renameTag("trip", "travel");
    EXPECT_EQ(library->draft(), "# Plain\n\n#travel");
    EXPECT_EQ(library->selectedNote()->tags, std::vector<std::string>{"travel"});
    const Note sealed = *library->repository()->note(secret.id);
    EXPECT_EQ(EncryptionService::keyless().markdown(*sealed.encryption, key), "# Secret\n\n#travel");
}

TEST_F(Tags, RenameSavesAnEditedOpenNoteFirstAndStopsWhenThatFails) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Plan\n\n#home");
    ASSERT_TRUE(library->select(note.id));
    // openWithEdits leaves unsaved text in the draft. The rename saves it first, so the stored
    // note carries both the edit and the new tag.
    MobileLibraryProbe::openWithEdits(*library, *library->selectedNote(), "# Plan\n\n#home and more");
    library->renameTag("home", "house");
    EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Plan\n\n#house and more");
    EXPECT_EQ(library->draft(), "# Plan\n\n#house and more");

    // A draft that cannot be saved stops the rename: nothing is renamed.
    openWithUnsavableEdits(*library);
    // openWithUnsavableEdits makes the draft unsavable, and the stored text still says "#house".
    library->renameTag("house", "flat");
    EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Plan\n\n#house and more");
}

// Toggling a name with no preference creates one, pinned with the "number" icon. Toggling the same
// name again flips the pin on that same record.
TEST_F(Tags, PinningMakesAPreferenceOnceAndTogglesIt) {
    const auto library = openEmpty();
    EXPECT_TRUE(library->preferredTags().empty());
    library->toggleTagPin("work");
    auto preferences = library->preferredTags();
    ASSERT_EQ(preferences.size(), 1u);
    EXPECT_EQ(preferences[0].name, "work");
    EXPECT_EQ(preferences[0].icon, "number");
    EXPECT_TRUE(preferences[0].isPinned);
    const Uuid id = preferences[0].id;

    // The case differs, so this makes a second preference rather than toggling the first.
    library->toggleTagPin("Work");  // names match exactly: another tag
    library->toggleTagPin("work");
    preferences = library->preferredTags();
    ASSERT_EQ(preferences.size(), 2u);
    // The order of the preferences isn't asserted, so "work" is found by name. It keeps its id and
    // is now unpinned.
    const auto work = std::find_if(preferences.begin(), preferences.end(), [](auto& p) { return p.name == "work"; });
    EXPECT_EQ(work->id, id);
    EXPECT_FALSE(work->isPinned);
}

TEST_F(Tags, LinkTargetsPreferTheBoundLiveNoteThenLiveNotesOfTheTitle) {
    const auto library = openEmpty();
    const Note source = add(*library, "# Source\n\nSee [[Plan#Budget]]");
    const Note first = add(*library, "# Plan\n\nfirst");
    const Note archived = add(*library, "# Plan\n\narchived", true);
    add(*library, "# Plan\n\ntrashed", false, true);
    const Note bound = add(*library, "# Other\n\nbound");
    library->refresh();

    const auto ids = [](const std::vector<Note>& notes) {
        std::set<Uuid> out;
        for (const auto& note : notes) out.insert(note.id);
        return out;
    };
    // Without an open note: every live note of the title, archived ones too.
    EXPECT_EQ(ids(library->linkTargets("Plan#Budget")), (std::set<Uuid>{first.id, archived.id}));
    // The title match is exact in case, and the part after '#' doesn't narrow it: "Plan#Budget"
    // finds the notes titled "Plan", while "plan" finds none.
    EXPECT_TRUE(library->linkTargets("plan").empty());

    ASSERT_TRUE(library->select(source.id));
    // The link is bound under the label "Plan" with no heading. linkTargets("Plan#Budget") then
    // returns that note alone, even though its title is "Other".
    library->repository()->bindLink(source.id, bound.id, "Plan", std::nullopt);
    const auto targets = library->linkTargets("Plan#Budget");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].id, bound.id);

    // A bound note in the trash is passed over for the title search.
    Note trashed = *library->repository()->note(bound.id);
    trashed.isTrashed = true;
    library->repository()->save(trashed, true);
    library->refresh();
    EXPECT_EQ(ids(library->linkTargets("Plan")), (std::set<Uuid>{first.id, archived.id}));
}

TEST_F(Tags, BindLinkLabelsTheLinkWithTheChosenTitle) {
    const auto library = openEmpty();
    const Note source = add(*library, "# Source\n\n[[Plan]]");
    const Note one = add(*library, "# Plan\n\none");
    const Note two = add(*library, "# Plan\n\ntwo");
    library->refresh();
    const auto before = library->repository()->links(source.id);
    // With a note open, bindLink(two) ties the source's "[[Plan]]" to that note, so the lookup
    // returns one note although two share the title.
    library->bindLink(one);  // nothing open: nothing bound
    EXPECT_EQ(library->repository()->links(source.id), before);
    ASSERT_TRUE(library->select(source.id));
    library->bindLink(two);
    const auto targets = library->linkTargets("Plan");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].id, two.id);
    const auto links = library->repository()->links(source.id);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].label, "Plan");
    // The label is the chosen note's title, and no heading is stored.
    EXPECT_FALSE(links[0].heading.has_value());
}

}  // namespace
}  // namespace yelk

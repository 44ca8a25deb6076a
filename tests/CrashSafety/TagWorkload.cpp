// Renaming and removing tags across the library, and binding links.

#include <gtest/gtest.h>

#include "LibraryState.hpp"
#include "Workloads.hpp"

namespace yelk::crash {

namespace {

// Note 60 is the one protected note here, and its key is the only one the rename steps pass on.
constexpr int protectedTaggedNote = 60;

// Builds the key map each renameTag call gets, holding only note 60's key. The key is read afresh
// from the run's folder and dereferenced, so it must be kept there.
std::map<Uuid, SymmetricKey> keys(Session& s) {
    std::map<Uuid, SymmetricKey> out;
    out.emplace(fixedId(protectedTaggedNote), *keptNoteKey(s.folder(), fixedId(protectedTaggedNote)));
    return out;
}

}  // namespace

Workload tagRenames() {
    Workload workload;
    workload.name = "tag renames";
    workload.minimumEvents = 380;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 16);
        // The protected note carries #topic/1 and #topic/secret, so the renames of topic/1 and of
        // topic must reach into its sealed text, which is why those steps get its key.
        prepareProtectedNote(folder, protectedTaggedNote, "# Private plans\n\nAbout #topic/1 and #topic/secret.");
    };
    // The steps run in order: the removal names area/2, a path that exists only after the rename
    // of topic to area before it.
    workload.steps = {
        {"rename a nested tag", [](Session& s) { s.store().renameTag("topic/1", "subject/one", keys(s)); }},
        {"rename a tag with everything below it", [](Session& s) { s.store().renameTag("topic", "area", keys(s)); }},
        {"remove a tag", [](Session& s) { s.store().renameTag("area/2", std::nullopt, keys(s)); }},
        {"bind a link", [](Session& s) { s.store().bindLink(fixedId(3), fixedId(7), "Note 4", std::nullopt); }},
        {"retitle a linked note",
         [](Session& s) {
             auto note = *s.store().note(fixedId(5));
             note.markdown = "# Note Five\n\nRenamed, so the notes that link here change too.";
             s.store().save(note, true);
         }},
    };
    return workload;
}

TEST(CrashSafety, TagRenames) { expectCrashSafe(tagRenames()); }

}  // namespace yelk::crash

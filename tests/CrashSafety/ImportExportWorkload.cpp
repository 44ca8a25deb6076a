// Importing note files and exporting notes, replacing earlier exports.

#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "Workloads.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk::crash {

namespace {

using Format = ImportExportService::Format;

std::filesystem::path pickedImport(const std::filesystem::path& folder, const std::string& name) {
    return folder / "Picked" / name;
}
std::filesystem::path exported(const std::filesystem::path& folder, const std::string& name) {
    return folder / "Exports" / name;
}

ImportExportService importExportService(Session& s) { return ImportExportService(s.clock()); }

void exportNote(Session& s, int n, Format format, const std::string& name) {
    auto note = *s.store().note(fixedId(n));
    importExportService(s).exportNote(note, format, exported(s.folder(), name), s.store(), std::nullopt, std::nullopt);
}

}  // namespace

Workload importExport() {
    Workload workload;
    workload.name = "import and export";
    // Steps that make fewer file and database operations than this are refused by the harness.
    workload.minimumEvents = 575;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 8);
        // The TextBundle is a folder holding `text.md` and an `assets` folder with its two files.
        files::createFolders(folder / "Picked" / "Trip.textbundle" / "assets");
        files::writeAtomically(pickedImport(folder, "Plain.md"), std::string("# Imported\n\nFrom a #markdown file."));
        files::writeAtomically(pickedImport(folder, "Words.txt"), std::string("Plain words\non two lines"));
        // The text names beach.png twice and the plan as "My%20Plan.pdf", which matches the file
        // "My Plan.pdf" only once "%20" is read as a space, so importing must map a
        // percent-encoded name and a repeated reference onto the bundle's files.
        files::writeAtomically(pickedImport(folder, "Trip.textbundle/text.md"),
                               std::string("# Trip\n\n![Beach](assets/beach.png)\n\n[Plan](assets/My%20Plan.pdf)\n\n"
                                           "![Again](assets/beach.png)\n"));
        files::writeAtomically(pickedImport(folder, "Trip.textbundle/assets/beach.png"), Data(40'000, 0x89));
        files::writeAtomically(pickedImport(folder, "Trip.textbundle/assets/My Plan.pdf"), Data(12'000, 0x25));
        files::writeAtomically(pickedImport(folder, "photo.jpeg"), Data(30'000, 0xFF));

        // Note 1 with an attachment, already exported once as a bundle and as
        // Markdown, so the exports below replace earlier ones.
        NoteRepository store(folder / "Library");
        // Giving note 1 an attachment and its Markdown reference makes its TextBundle export carry
        // an asset to replace.
        auto photo = quietAttachments().insert(pickedImport(folder, "photo.jpeg"), fixedId(1), store);
        auto note = *store.note(fixedId(1));
        note.markdown += "\n" + AttachmentService::markdown(photo);
        // The saved note returned here, not the edited copy, is what the first export writes.
        note = store.save(note, true);
        files::createFolders(folder / "Exports");
        ImportExportService exporter;
        // These earlier exports make the steps "export over an earlier TextBundle" and "export
        // over an earlier Markdown file" replace existing items rather than create new ones.
        exporter.exportNote(note, Format::textBundle, exported(folder, "Note 1.textbundle"), store, std::nullopt, std::nullopt);
        exporter.exportNote(*store.note(fixedId(2)), Format::markdown, exported(folder, "Note 2.md"), store, std::nullopt,
                            std::nullopt);
    };
    workload.steps = {
        {"import a Markdown file", [](Session& s) { importExportService(s).importFile(pickedImport(s.folder(), "Plain.md"), s.store()); }},
        {"import a text file", [](Session& s) { importExportService(s).importFile(pickedImport(s.folder(), "Words.txt"), s.store()); }},
        {"import a TextBundle", [](Session& s) { importExportService(s).importFile(pickedImport(s.folder(), "Trip.textbundle"), s.store()); },
         false},
        {"edit the exported notes",
         [](Session& s) {
             // Both exported notes change, so a replacement export holds different bytes from the
             // earlier one and a blend of old and new shows up in the observation.
             for (int n : {1, 2}) {
                 auto note = *s.store().note(fixedId(n));
                 note.markdown += "\nChanged after the first export.";
                 s.store().save(note, true);
             }
         },
         false},
        {"export over an earlier TextBundle", [](Session& s) { exportNote(s, 1, Format::textBundle, "Note 1.textbundle"); }},
        {"export over an earlier Markdown file", [](Session& s) { exportNote(s, 2, Format::markdown, "Note 2.md"); }},
        {"export as HTML", [](Session& s) { exportNote(s, 1, Format::html, "Note 1.html"); }},
        {"export as text", [](Session& s) { exportNote(s, 3, Format::text, "Note 3.txt"); }},
    };
    // Each line of the Exports tree becomes part of the compared state, except the staging,
    // moved-aside and temporary items, which are reported as leftovers instead.
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        for (const auto& line : listTree(folder / "Exports")) {
            // A crash may leave the staging folder of a bundle export behind;
            // nothing is meant to remove it then. A failure must remove it.
            if (line.rfind(".yelk-export-", 0) == 0) {
                // `listTree` lists a folder as "name/" and then each item in it as "name/…": only
                // the line ending in '/' with a single slash is the folder itself, so one staging
                // folder counts as one leftover however many files it holds.
                if (line.back() == '/' && std::count(line.begin(), line.end(), '/') == 1) {
                    observation.leftovers.push_back("TextBundle export staging folder");
                }
                continue;
            }
            // The test is on the first path component only, so everything inside a moved-aside
            // folder is skipped along with it.
            if (isMovedAside(line.substr(0, line.find('/')))) {
                if (line.back() == '/' && std::count(line.begin(), line.end(), '/') == 1) {
                    observation.leftovers.push_back("old export moved aside by a replacement without the one-step exchange");
                }
                continue;
            }
            // A temporary file may lie at any depth, so the whole line is searched rather than its
            // start.
            if (line.find(".tmp-") != std::string::npos) {
                observation.leftovers.push_back("temporary file of an export");
                continue;
            }
            // Paths come masked of fresh ids and carry a digest of their content, so two runs that
            // exported the same things add equal lines.
            observation.add("export|" + line);
        }
    };
    return workload;
}

TEST(CrashSafety, ImportExport) { expectCrashSafe(importExport()); }

}  // namespace yelk::crash

// Staging shared items into the capture inbox.

#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/CaptureInbox.hpp"

namespace yelk::crash {

namespace {

std::filesystem::path shared(const std::filesystem::path& folder, const std::string& name) {
    return folder / "Shared" / name;
}

}  // namespace

// Every step stages through a fresh CaptureInbox, and the state compared after each stop is the
// inbox's captures plus the digests of their files; the store is never observed, because usesStore
// is false.
Workload captureStaging() {
    Workload workload;
    workload.name = "capture staging";
    // The reference run throws unless one uninterrupted run makes at least 70 operations that
    // change the disk.
    workload.minimumEvents = 70;
    workload.usesStore = false;
    workload.prepare = [](const std::filesystem::path& folder) {
        files::createFolders(folder / "Shared");
        files::writeAtomically(shared(folder, "note.txt"), std::string("A shared note.\n"));
        files::writeAtomically(shared(folder, "photo.jpeg"), Data(300'000, 0xAB));
        for (int i = 0; i < 6; ++i) {
            // Sizes 20000 to 20005 give each page different bytes, and so a different digest.
            files::writeAtomically(shared(folder, "page-" + std::to_string(i) + ".pdf"), Data(20'000 + i, 0x25));
        }
    };
    // Built anew for each step on the session's clock, which runSteps advances by stepSeconds
    // before each step.
    auto inbox = [](Session& s) { return CaptureInbox(s.folder() / "Inbox", s.clock()); };
    workload.steps = {
        {"stage a text", [=](Session& s) { inbox(s).stage("Shared words", {}, "Local"); }},
        {"stage a text with files",
         [=](Session& s) {
             inbox(s).stage("With files", {shared(s.folder(), "note.txt"), shared(s.folder(), "photo.jpeg")}, "Local");
         }},
        {"stage many files",
         [=](Session& s) {
             std::vector<std::filesystem::path> pages;
             for (int i = 0; i < 6; ++i) pages.push_back(shared(s.folder(), "page-" + std::to_string(i) + ".pdf"));
             inbox(s).stage("", pages, "Account-0123456789abcdef01234567");
         }},
        {"stage the same file twice",
         [=](Session& s) {
             // The same path twice, so staging meets a duplicate attachment.
             inbox(s).stage("Twice", {shared(s.folder(), "note.txt"), shared(s.folder(), "note.txt")}, "Local");
         }},
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        CaptureInbox inbox(folder / "Inbox");
        auto inspection = inbox.inspect();
        for (const auto& issue : inspection.issues) {
            observation.violations.push_back("the outbox holds a damaged capture: " + issue.message);
        }
        for (const auto& capture : inspection.captures) {
            // Parsing and dumping the encoded capture, then masking fresh ids, keeps the line
            // comparable with the reference run's sorted state.
            std::string line = "capture|" + maskFreshIds(json::dump(json::parse(CaptureInbox::encode(capture))));
            for (const auto& file : inbox.fileURLs(capture)) line += "|" + fileDigest(file);
            observation.add(line);
        }
        // A crash may leave a staging folder behind; nothing is meant to
        // remove it, so it is only counted. A failure must remove it.
        auto staging = folder / "Inbox" / CaptureInbox::stagingFolderName;
        // After a failure, observe turns each leftover into a violation, and the reference run
        // throws on any leftover, so a clean run must leave this folder empty or absent.
        if (files::isFolder(staging)) {
            for (std::size_t i = 0; i < files::contents(staging).size(); ++i) {
                observation.leftovers.push_back("capture staging folder (never cleaned up, by design)");
            }
        }
    };
    return workload;
}

TEST(CrashSafety, CaptureStaging) { expectCrashSafe(captureStaging()); }

}  // namespace yelk::crash

// The harness must see the faults it is there to find: an operation that is
// not atomic, and a failure reported after the library was already changed.

#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Files.hpp"
#include "Workloads.hpp"

namespace yelk::crash {

namespace {

bool mentions(const Report& report, const std::string& text) {
    return std::any_of(report.violations.begin(), report.violations.end(),
                       [&](const std::string& violation) { return violation.find(text) != std::string::npos; });
}

Workload broken(std::function<void(Session&)> step) {
    Workload workload;
    workload.name = "broken on purpose";
    workload.prepare = [](const std::filesystem::path& folder) { prepareNotes(folder, 2); };
    workload.steps = {{"two saves posing as one", std::move(step)}};
    return workload;
}

}  // namespace

TEST(CrashHarness, FindsAnOperationThatIsNotAtomic) {
    auto workload = broken([](Session& s) {
        for (int n : {1, 2}) {
            auto note = *s.store().note(fixedId(n));
            note.markdown += "\nChanged.";
            s.store().save(note, true);
        }
    });
    auto report = runKillLoop(workload, 40);
    EXPECT_TRUE(mentions(report, "a blend")) << report.summary();
}

TEST(CrashHarness, FindsAFailureReportedAfterTheLibraryChanged) {
    auto workload = broken([](Session& s) {
        auto note = *s.store().note(fixedId(1));
        note.markdown += "\nChanged.";
        s.store().save(note, true);
        files::writeAtomically(s.library() / "Extra.json", std::string("{}"));
    });
    auto report = runFailureLoop(workload, 60);
    EXPECT_TRUE(mentions(report, "as the failure left it: the library is not the state after step 0")) << report.summary();
}

}  // namespace yelk::crash

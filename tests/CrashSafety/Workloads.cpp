#include "Workloads.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace yelk::crash {

void expectCrashSafe(const Workload& workload) {
    for (auto report : {runKillLoop(workload, pointsFromEnvironment(defaultKillPoints)),
                        runFailureLoop(workload, pointsFromEnvironment(defaultFailurePoints))}) {
        std::cout << "[ crash    ] " << report.summary() << std::endl;
        std::string shown;
        for (std::size_t i = 0; i < report.violations.size() && i < 8; ++i) shown += "\n  " + report.violations[i];
        EXPECT_TRUE(report.violations.empty()) << report.summary() << shown;
    }
}

}  // namespace yelk::crash

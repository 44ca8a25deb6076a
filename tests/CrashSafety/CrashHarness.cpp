#include "CrashHarness.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <thread>

#include "FaultInjection.hpp"
#include "LibraryState.hpp"
#include "Platform/Files.hpp"

namespace yelk::crash {

namespace {

/// What a child tells its parent; lives in memory shared across the fork.
constexpr std::size_t maxSteps = 64;

struct Shared {
    Trace trace;
    std::atomic<int> completedSteps{0};
    std::atomic<int> failedStep{-1};
    /// The step that met the armed failure and still completed (a clean-up
    /// whose failure it absorbed); -1 when none did.
    std::atomic<int> absorbedAt{-1};
    std::atomic<int> finished{0};
    std::atomic<int> unexpected{0};
    double seconds = 0;
    int commits[64] = {};  // reference run: commits of each step that is not atomic
    char message[512] = {};

    void setMessage(const std::string& text) { std::snprintf(message, sizeof message, "%s", text.c_str()); }
};

class SharedBlock {
public:
    SharedBlock() {
        void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
        shared_ = new (memory) Shared();
    }
    ~SharedBlock() {
        shared_->~Shared();
        ::munmap(shared_, sizeof(Shared));
    }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    /// Clears it for the next child.
    Shared* fresh() {
        shared_->~Shared();
        return new (shared_) Shared();
    }
    Shared* operator->() const { return shared_; }

private:
    Shared* shared_;
};

/// A fresh folder for one loop, removed afterwards. It lives in memory
/// (/dev/shm) when it can: a killed process loses nothing that reached the
/// kernel, so syncing to a disk would only slow the loop down.
/// YELK_CRASH_FOLDER chooses another place.
class LoopFolder {
public:
    LoopFolder() {
        fs::path base = fs::temp_directory_path();
        if (const char* chosen = std::getenv("YELK_CRASH_FOLDER")) {
            base = chosen;
            fs::create_directories(base);  // a chosen place need not exist yet
        } else if (::access("/dev/shm", W_OK) == 0 && files::isFolder("/dev/shm")) {
            base = "/dev/shm";
        }
        std::string pattern = (base / "yelk-crash-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("couldn't create a folder in " + base.string());
        path_ = pattern;
    }
    ~LoopFolder() {
        try {
            files::removeRecursively(path_);
        } catch (...) {
        }
    }
    LoopFolder(const LoopFolder&) = delete;
    LoopFolder& operator=(const LoopFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void copyTree(const fs::path& from, const fs::path& to) {
    files::removeRecursively(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

std::string exceptionText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

/// Runs `body` in a child process and waits for it; returns the wait status.
template <class F>
int inChild(F&& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        try {
            body();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    return status;
}

/// The steps of `workload`, moving the clock before each; counts completed
/// steps in `shared`. `onFailure` decides what a throwing step means: it
/// returns true to carry on with the next step.
void runSteps(const Workload& workload, Session& session, Shared* shared,
              const std::function<bool(std::size_t)>& onFailure) {
    for (std::size_t i = 0; i < workload.steps.size(); ++i) {
        session.clock()->advance(workload.stepSeconds);
        try {
            workload.steps[i].run(session);
        } catch (...) {
            shared->setMessage(workload.steps[i].name + ": " + exceptionText());
            if (!onFailure(i)) return;
        }
        if (shared->trace.hit[0] != 0 && shared->failedStep.load() < 0 && shared->absorbedAt.load() < 0) {
            shared->absorbedAt.store(static_cast<int>(i));
        }
        shared->completedSteps.store(static_cast<int>(i) + 1);
    }
    shared->finished.store(1);
}

Observation observe(const Workload& workload, const fs::path& folder, bool afterFailure) {
    Observation observation;
    observation.afterFailure = afterFailure;
    if (workload.usesStore) observeLibrary(folder / "Library", workload.ownItems, observation);
    if (workload.observe) {
        try {
            workload.observe(folder, observation);
        } catch (...) {
            observation.violations.push_back("observing the workload's folders failed: " + exceptionText());
        }
    }
    std::sort(observation.state.begin(), observation.state.end());
    if (afterFailure) {
        for (const auto& leftover : observation.leftovers) {
            observation.violations.push_back("the failed operation left " + leftover + " behind");
        }
        observation.leftovers.clear();
    }
    return observation;
}

/// Lines of `observed` missing from `expected` (-) and extra (+), at most `limit`.
std::string difference(const std::vector<std::string>& expected, const std::vector<std::string>& observed,
                       std::size_t limit = 6) {
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), observed.begin(), observed.end(), std::back_inserter(missing));
    std::set_difference(observed.begin(), observed.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::string out;
    std::size_t shown = 0;
    auto clip = [](const std::string& line) { return line.size() > 300 ? line.substr(0, 300) + "…" : line; };
    for (const auto& line : missing) {
        if (shown++ < limit) out += "\n      - " + clip(line);
    }
    for (const auto& line : extra) {
        if (shown++ < limit) out += "\n      + " + clip(line);
    }
    if (shown > limit) out += "\n      (" + std::to_string(shown - limit) + " more lines differ)";
    return out;
}

std::size_t differingLines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out.size();
}

/// The uninterrupted run: the states before and after every step, reopened
/// and observed, the number of operations and the time one run takes.
struct Reference {
    std::vector<std::vector<std::string>> states;
    /// For each step that is not atomic, the states after each of its commits.
    std::map<std::size_t, std::vector<std::vector<std::string>>> intermediate;
    std::int64_t events = 0;     // operations that may change the disk
    std::int64_t accesses = 0;   // reads, opens and locks
    std::int64_t exchanges = 0;  // one-step exchanges of two items
    double seconds = 0;
};

class Runner {
public:
    /// Without `exchange`, every child (the reference run too) runs as on a
    /// file system without the one-step exchange.
    Runner(const Workload& workload, std::string variant, bool exchange = true) : workload_(workload), exchange_(exchange) {
        installFaultInjection();
        if (workload.steps.size() > maxSteps) throw std::runtime_error("a workload has at most 64 steps");
        report_.workload = workload.name;
        report_.variant = std::move(variant);
        std::uint64_t seed = std::hash<std::string>()(workload.name + "/" + report_.variant);
        if (const char* text = std::getenv("YELK_CRASH_SEED")) seed ^= std::strtoull(text, nullptr, 10);
        random_.seed(seed);
        std::vector<fs::path> untouched;
        for (const auto& name : workload.untouchedFolders) untouched.push_back(trial() / name);
        passUntouched(std::move(untouched));
        prepared_ = root_.path() / "prepared";
        fs::create_directories(prepared_);
        workload.prepare(prepared_);
        reference();
    }

    Report& report() { return report_; }
    const Reference& referenceRun() const { return reference_; }
    std::mt19937_64& random() { return random_; }
    bool exchange() const { return exchange_; }
    fs::path trial() const { return root_.path() / "trial"; }

    /// Copies the prepared folder to the trial folder.
    void resetTrial() { copyTree(prepared_, trial()); }

    void violation(const std::string& where, const std::string& what) {
        report_.violations.push_back(where + ": " + what);
    }

    /// Checks `folder` against the states before and after step `completed`.
    void expectStateAround(const std::string& where, const fs::path& folder, int completed, bool afterAllowed,
                           bool afterFailure = false) {
        auto observation = observe(workload_, folder, afterFailure);
        for (const auto& text : observation.violations) violation(where, text);
        for (const auto& leftover : observation.leftovers) leftovers_[leftover] += 1;
        if (observation.readable) expectState(where, observation.state, completed, afterAllowed);
    }

    void expectState(const std::string& where, const std::vector<std::string>& state, int completed, bool afterAllowed) {
        const auto& states = reference_.states;
        auto before = static_cast<std::size_t>(completed);
        if (before >= states.size()) before = states.size() - 1;
        if (state == states[before]) return;
        if (auto it = reference_.intermediate.find(before); it != reference_.intermediate.end()) {
            for (const auto& between : it->second) {
                if (state == between) return;
            }
        }
        bool hasAfter = afterAllowed && before + 1 < states.size();
        if (hasAfter && state == states[before + 1]) return;
        const auto& nearest = hasAfter && differingLines(states[before + 1], state) < differingLines(states[before], state)
                                  ? states[before + 1]
                                  : states[before];
        std::string expected = hasAfter ? "the state before or after step " : "the state after step ";
        violation(where, "the library is not " + expected + std::to_string(before + (hasAfter ? 1 : 0)) +
                             " but a blend; against the nearest:" + difference(nearest, state));
    }

    std::string stepName(int completed) const {
        if (completed >= static_cast<int>(workload_.steps.size())) return "after the last step";
        return "step " + std::to_string(completed + 1) + " (" + workload_.steps[static_cast<std::size_t>(completed)].name + ")";
    }

    Report finish() {
        report_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        for (const auto& [kind, count] : leftovers_) report_.leftovers.push_back(std::to_string(count) + " x " + kind);
        return report_;
    }

private:
    void reference() {
        SharedBlock shared;
        Shared* block = shared.fresh();
        auto states = root_.path() / "reference";
        fs::create_directories(states);
        copyTree(prepared_, states / "0");
        resetTrial();
        int status = inChild([&] {
            arm(Action::count, 0, &block->trace, Counted::changes, exchange_);
            Session session(trial(), workload_.start);
            double seconds = 0;
            auto started = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < workload_.steps.size(); ++i) {
                session.clock()->advance(workload_.stepSeconds);
                int commits = 0;
                if (!workload_.steps[i].atomic) {
                    setCommitObserver([&, i] {
                        copyTree(trial(), states / (std::to_string(i) + "." + std::to_string(++commits)));
                    });
                }
                try {
                    workload_.steps[i].run(session);
                } catch (...) {
                    block->setMessage(workload_.steps[i].name + ": " + exceptionText());
                    throw;
                }
                setCommitObserver({});
                block->commits[i] = commits;
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                block->completedSteps.store(static_cast<int>(i) + 1);
                copyTree(trial(), states / std::to_string(i + 1));
                started = std::chrono::steady_clock::now();
            }
            block->seconds = seconds;
            block->finished.store(1);
        });
        if (!WIFEXITED(status) || !block->finished.load()) {
            throw std::runtime_error("the uninterrupted run of \"" + workload_.name + "\" stopped after " +
                                     std::to_string(block->completedSteps.load()) + " steps: " + block->message);
        }
        reference_.events = block->trace.events.load();
        reference_.accesses = block->trace.accesses.load();
        reference_.exchanges = block->trace.exchanges.load();
        reference_.seconds = block->seconds;
        report_.referenceEvents = reference_.events;
        report_.referenceAccesses = reference_.accesses;
        if (workload_.minimumEvents <= 0) {
            throw std::runtime_error("\"" + workload_.name + "\" states no least number of operations for one run");
        }
        if (reference_.events < workload_.minimumEvents) {
            throw std::runtime_error("one run of \"" + workload_.name + "\" makes " + std::to_string(reference_.events) +
                                     " operations, fewer than the " + std::to_string(workload_.minimumEvents) +
                                     " it states: it no longer does all it is there to do");
        }
        for (std::size_t i = 0; i < workload_.steps.size() && i < maxSteps; ++i) {
            for (int j = 1; j <= block->commits[i]; ++j) {
                auto observation = observe(workload_, states / (std::to_string(i) + "." + std::to_string(j)), false);
                reference_.intermediate[i].push_back(std::move(observation.state));
            }
        }
        for (std::size_t i = 0; i <= workload_.steps.size(); ++i) {
            auto observation = observe(workload_, states / std::to_string(i), false);
            if (!observation.violations.empty()) {
                throw std::runtime_error("the uninterrupted run of \"" + workload_.name + "\" breaks a check after " +
                                         std::to_string(i) + " steps: " + observation.violations.front());
            }
            if (!observation.leftovers.empty()) {
                throw std::runtime_error("the uninterrupted run of \"" + workload_.name + "\" leaves " +
                                         observation.leftovers.front() + " after " + std::to_string(i) + " steps");
            }
            if (i > 0 && !workload_.opensOnly && observation.state == reference_.states.back()) {
                throw std::runtime_error("step " + std::to_string(i) + " of \"" + workload_.name +
                                         "\" changes nothing, so nothing about it would be tested");
            }
            reference_.states.push_back(std::move(observation.state));
        }
        files::removeRecursively(states);
    }

    const Workload& workload_;
    bool exchange_ = true;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    LoopFolder root_;
    fs::path prepared_;
    Reference reference_;
    Report report_;
    std::mt19937_64 random_;
    std::map<std::string, int> leftovers_;
};

/// `count` operation numbers spread over 1..events: one drawn at random from
/// each of `count` equal strata, or all of them when there are fewer.
std::vector<std::int64_t> sampleEvents(std::int64_t events, int count, std::mt19937_64& random) {
    std::vector<std::int64_t> out;
    if (count <= 0 || events <= 0) return out;
    if (count >= events) {
        for (std::int64_t k = 1; k <= events; ++k) out.push_back(k);
        return out;
    }
    for (int i = 0; i < count; ++i) {
        std::int64_t low = 1 + events * i / count;
        std::int64_t high = events * (i + 1) / count;
        out.push_back(std::uniform_int_distribution<std::int64_t>(low, std::max(low, high))(random));
    }
    return out;
}

/// `count` operation numbers for loops whose points differ even at one
/// operation (a power cut tears at random, a stop while reopening picks its
/// own point): spread as sampleEvents spreads them, and when there are more
/// points than operations, every operation in turn, again and again.
std::vector<std::int64_t> spreadEvents(std::int64_t events, int count, std::mt19937_64& random) {
    if (events <= 0 || count <= events) return sampleEvents(events, count, random);
    std::vector<std::int64_t> out;
    for (int i = 0; i < count; ++i) out.push_back(1 + i % events);
    return out;
}

}  // namespace

Uuid fixedId(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012X", static_cast<unsigned>(n));
    return *Uuid::parse(text);
}

Session::Session(fs::path folder, Date start)
    : folder_(std::move(folder)), clock_(std::make_shared<ManualClock>(start)) {}

Session::~Session() = default;

NoteRepository& Session::store() {
    if (!store_) store_ = std::make_unique<NoteRepository>(library(), clock_);
    return *store_;
}

int pointsFromEnvironment(int fallback) {
    if (const char* text = std::getenv("YELK_KILL_POINTS")) {
        int value = std::atoi(text);
        if (value > 0) return value;
    }
    return fallback;
}

bool loopSelected(Loop loop) {
    const char* text = std::getenv("YELK_CRASH_LOOPS");
    if (!text || !*text) return true;
    static const std::map<std::string, Loop> names{{"kill", Loop::kill},
                                                   {"power-loss", Loop::powerLoss},
                                                   {"without-exchange", Loop::withoutExchange},
                                                   {"reopening", Loop::reopening},
                                                   {"failure", Loop::failure}};
    std::istringstream list(text);
    bool selected = false;
    for (std::string name; std::getline(list, name, ',');) {
        auto found = names.find(name);
        if (found == names.end()) throw std::invalid_argument("YELK_CRASH_LOOPS names an unknown loop: " + name);
        selected = selected || found->second == loop;
    }
    return selected;
}

std::string Report::summary() const {
    std::ostringstream out;
    out << workload << " (" << variant << "): one run makes " << referenceEvents << " operations that change the disk and "
        << referenceAccesses << " reads, opens and locks; " << points
        << " points (" << atEvents << " at an operation, " << atRandomTimes << " at a random time";
    if (variant == "I/O error") out << "; " << reportedFailures << " reported the error";
    out << "); " << violations.size() << " violations";
    out << "; " << static_cast<std::int64_t>(seconds + 0.5) << " s";
    if (!leftovers.empty()) {
        out << "; left over:";
        for (const auto& leftover : leftovers) out << " " << leftover << ";";
    }
    return out.str();
}

namespace {

/// How a child is stopped at its armed operation, and whether the opening
/// after it (which finishes or cleans up what the child left) is stopped too.
struct Stop {
    Action action = Action::kill;  // kill or powerLoss
    bool duringRecovery = false;
};

/// Stops the child of `runner`'s trial folder at operation `target` (or, when
/// `target` is 0, kills it after `delay` seconds); returns its wait status.
int stopChild(Runner& runner, const Workload& workload, Shared* block, Action action, std::int64_t target, double delay) {
    return inChild([&] {
        if (target > 0) {
            seedPowerLoss(static_cast<std::uint64_t>(target) * 0x9E3779B97F4A7C15ull ^ runner.random()());
            arm(action, target, &block->trace, Counted::changes, runner.exchange());
        } else {
            arm(Action::count, 0, &block->trace, Counted::changes, runner.exchange());
            std::thread([delay] {
                std::this_thread::sleep_for(std::chrono::duration<double>(delay));
                ::kill(::getpid(), SIGKILL);
            }).detach();
        }
        Session session(runner.trial(), workload.start);
        runSteps(workload, session, block, [&](std::size_t) {
            block->unexpected.store(1);
            return false;
        });
    });
}

/// What the next start does with the library: the workload's, or opening its store.
void reopen(const Workload& workload, Session& session) {
    if (workload.reopen) {
        workload.reopen(session);
    } else {
        session.store();
    }
}

/// Opens the store of the trial folder as the next start of the app would,
/// stopped at one of the operations that opening makes (finishing an
/// interrupted restore, removing leftovers, migrating). Returns a description
/// of where, or nothing when the opening makes no operation to stop at.
std::optional<std::string> stopRecovery(Runner& runner, const Workload& workload, SharedBlock& shared, Action action) {
    auto open = [&](Action armed, std::int64_t target) {
        Shared* block = shared.fresh();
        int status = inChild([&] {
            seedPowerLoss(runner.random()());
            arm(armed, target, &block->trace, Counted::changes, runner.exchange());
            Session session(runner.trial(), workload.start);
            reopen(workload, session);
            block->finished.store(1);
        });
        return std::make_pair(status, block);
    };
    // Counted on a copy, so the trial folder itself is opened once, stopped.
    auto probe = runner.trial().parent_path() / "recovery-probe";
    copyTree(runner.trial(), probe);
    std::int64_t operations = 0;
    {
        Shared* block = shared.fresh();
        inChild([&] {
            arm(Action::count, 0, &block->trace, Counted::changes, runner.exchange());
            Session session(probe, workload.start);
            reopen(workload, session);
        });
        operations = block->trace.events.load();
    }
    files::removeRecursively(probe);
    if (operations == 0) return std::nullopt;
    auto target = std::uniform_int_distribution<std::int64_t>(1, operations)(runner.random());
    auto [status, block] = open(action, target);
    std::string where = std::string(action == Action::powerLoss ? "power loss" : "kill") + " before operation " +
                        std::to_string(target) + " of " + std::to_string(operations) + " of the next opening (" +
                        block->trace.hit + ")";
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        runner.violation(where, "the armed stop never came: the opening made fewer operations this time");
    }
    return where;
}

/// Stops one child before each operation of `targets`, then kills `timed`
/// children at random times, and checks the library after each.
Report stopAt(Runner& runner, const Workload& workload, const std::vector<std::int64_t>& targets, int timed, Stop stop) {
    auto& report = runner.report();
    const auto& reference = runner.referenceRun();
    SharedBlock shared;
    auto trial = [&](std::int64_t target, double delay) {
        Shared* block = shared.fresh();
        runner.resetTrial();
        int status = stopChild(runner, workload, block, stop.action, target, delay);
        int completed = block->completedSteps.load();
        std::string how = stop.action == Action::powerLoss ? "power loss" : "kill";
        std::string where = target > 0 ? how + " before operation " + std::to_string(target) + " (" + block->trace.hit + ")"
                                       : "kill after " + std::to_string(delay) + " s";
        where += " in " + runner.stepName(completed);
        bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed && !(WIFEXITED(status) && block->finished.load())) {
            runner.violation(where, std::string("the child ended otherwise: ") + block->message);
        }
        if (target > 0 && !killed) {
            runner.violation(where, "the armed stop never came: the run made " +
                                        std::to_string(block->trace.events.load()) + " operations this time");
        }
        if (block->unexpected.load()) runner.violation(where, std::string("a step failed: ") + block->message);
        if (workload.afterCrash) workload.afterCrash(runner.trial());
        if (stop.duringRecovery) {
            auto recovery = stopRecovery(runner, workload, shared, report.points % 2 == 0 ? Action::kill : Action::powerLoss);
            if (!recovery) return;  // nothing to recover: counted by the loop without recovery
            where += ", then " + *recovery;
        }
        runner.expectStateAround(where, runner.trial(), completed, killed);
        report.points += 1;
        if (target > 0) report.atEvents += 1;
        else report.atRandomTimes += 1;
    };

    for (auto target : targets) trial(target, 0);
    if (stop.duringRecovery) {
        // A point whose opening makes no operation is not counted: draw more
        // until the loop has as many as it was asked for, within four times
        // as many draws (a workload that leaves little to recover has fewer).
        auto wanted = static_cast<int>(targets.size());
        auto draws = targets.size();
        while (report.points < wanted && draws < 4 * targets.size()) {
            auto more = spreadEvents(reference.events, wanted - report.points, runner.random());
            more.resize(std::min(more.size(), 4 * targets.size() - draws));
            if (more.empty()) break;
            for (auto target : more) trial(target, 0);
            draws += more.size();
        }
    }
    for (int i = 0; i < timed; ++i) {
        trial(0, std::uniform_real_distribution<double>(0, reference.seconds * 1.2 + 0.001)(runner.random()));
    }
    return runner.finish();
}

/// The name of a loop that stops `how` before every operation of `share`.
std::string everyOperation(const std::string& how, OperationShare share) {
    std::string name = how + " at every operation";
    if (share.count > 1) {
        name += " k with k % " + std::to_string(share.count) + " = " + std::to_string(share.index);
    }
    return name;
}

/// The numbers of the operations of `share` of the reference run, in order.
std::vector<std::int64_t> operationsOf(Runner& runner, OperationShare share) {
    std::vector<std::int64_t> targets;
    for (std::int64_t k = 1; k <= runner.referenceRun().events; ++k) {
        if (k % share.count == share.index) targets.push_back(k);
    }
    return targets;
}

}  // namespace

Report runKillLoop(const Workload& workload, int points) {
    Runner runner(workload, "kill");
    int timed = points / 5;
    auto targets = sampleEvents(runner.referenceRun().events, points - timed, runner.random());
    return stopAt(runner, workload, targets, points - static_cast<int>(targets.size()), Stop{});
}

Report runKillLoopAtEveryOperation(const Workload& workload, OperationShare share) {
    Runner runner(workload, everyOperation("kill", share));
    return stopAt(runner, workload, operationsOf(runner, share), 0, Stop{});
}

Report runPowerLossLoop(const Workload& workload, int points, bool exchange) {
    Runner runner(workload, exchange ? "power loss" : "power loss without the one-step exchange", exchange);
    // Nothing to fall back from: the loop would repeat the one with the exchange.
    if (!exchange && runner.referenceRun().exchanges == 0) return runner.finish();
    auto targets = spreadEvents(runner.referenceRun().events, points, runner.random());
    return stopAt(runner, workload, targets, 0, Stop{Action::powerLoss});
}

Report runPowerLossAtEveryOperation(const Workload& workload, OperationShare share) {
    Runner runner(workload, everyOperation("power loss", share));
    return stopAt(runner, workload, operationsOf(runner, share), 0, Stop{Action::powerLoss});
}

Report runRecoveryLoop(const Workload& workload, int points) {
    Runner runner(workload, "stopped again while reopening");
    auto targets = spreadEvents(runner.referenceRun().events, points, runner.random());
    return stopAt(runner, workload, targets, 0, Stop{Action::kill, true});
}

Report runFailureLoop(const Workload& workload, int points) {
    Runner runner(workload, "I/O error");
    auto& report = runner.report();
    const auto& reference = runner.referenceRun();
    // A quarter of the points fail a read, an open or a lock of the
    // database, the rest an operation that changes the disk. Every operation
    // twice (a passing error, then a full or failing disk) when the budget
    // allows; otherwise a spread of them, alternating.
    struct Trial {
        std::int64_t target;
        Action action;
        Counted counted;
    };
    std::vector<Trial> trials;
    auto plan = [&](std::int64_t events, int budget, Counted counted) {
        auto targets = sampleEvents(events, static_cast<int>(std::min<std::int64_t>(budget, events)), runner.random());
        std::size_t first = trials.size();
        for (std::size_t i = 0; i < targets.size(); ++i) {
            trials.push_back({targets[i], i % 2 == 0 ? Action::failOnce : Action::fail, counted});
        }
        for (std::size_t i = 0; i < targets.size() && trials.size() - first < static_cast<std::size_t>(budget); ++i) {
            trials.push_back({targets[i], i % 2 == 0 ? Action::fail : Action::failOnce, counted});
        }
    };
    int accessPoints = reference.accesses > 0 ? std::max(1, points / 4) : 0;
    plan(reference.events, points - accessPoints, Counted::changes);
    // A read, open or lock fails once: a disk that fails them all from then
    // on leaves SQLite nothing to clean up with.
    std::size_t accessTrials = trials.size();
    plan(reference.accesses, accessPoints, Counted::accesses);
    for (std::size_t i = accessTrials; i < trials.size(); ++i) trials[i].action = Action::failOnce;

    SharedBlock shared;
    auto atFailure = runner.trial().parent_path() / "at-failure";
    for (auto [target, action, counted] : trials) {
        Shared* block = shared.fresh();
        runner.resetTrial();
        files::removeRecursively(atFailure);
        bool passing = action == Action::failOnce;
        int status = inChild([&] {
            arm(action, target, &block->trace, counted);
            Session session(runner.trial(), workload.start);
            runSteps(workload, session, block, [&](std::size_t i) {
                if (block->failedStep.load() >= 0) {
                    block->unexpected.store(1);  // a second failure, or the retry failed
                    return false;
                }
                block->failedStep.store(static_cast<int>(i));
                if (!passing || !workload.steps[i].atomic) return false;
                // The library as the failure left it, then the same operation
                // once more on the same store.
                copyTree(runner.trial(), atFailure);
                try {
                    workload.steps[i].run(session);
                } catch (...) {
                    block->setMessage(workload.steps[i].name + ": " + exceptionText());
                    block->unexpected.store(1);
                    return false;
                }
                return true;
            });
        });
        bool onAccess = counted == Counted::accesses;
        std::string where = std::string(passing ? "I/O error" : "disk full") + " at " +
                            (onAccess ? "access " : "operation ") + std::to_string(target) + " (" + block->trace.hit + ")";
        if (block->trace.hit[0] == 0) runner.violation(where, "the armed failure never came");
        int failedStep = block->failedStep.load();
        where += " in " + runner.stepName(failedStep >= 0 ? failedStep : block->completedSteps.load());
        if (!WIFEXITED(status)) {
            runner.violation(where, "the child crashed (status " + std::to_string(status) + ")");
        } else if (block->unexpected.load()) {
            runner.violation(where, std::string(passing ? "trying the operation again failed: " : "a second failure: ") +
                                        block->message);
        } else if (failedStep < 0 && !block->finished.load()) {
            runner.violation(where, std::string("the run stopped: ") + block->message);
        }
        if (failedStep >= 0) {
            report.reportedFailures += 1;
            // The failing operation must have changed nothing and left nothing
            // behind; what an earlier step that absorbed the failure left is
            // a leftover like any other.
            bool retried = passing && workload.steps[static_cast<std::size_t>(failedStep)].atomic;
            runner.expectStateAround(where + ", as the failure left it", retried ? atFailure : runner.trial(),
                                     failedStep, false, block->absorbedAt.load() < 0);
            if (passing && workload.steps[static_cast<std::size_t>(failedStep)].atomic)
                runner.expectStateAround(where + ", after trying again", runner.trial(),
                                                  static_cast<int>(workload.steps.size()), false);
        } else if (block->finished.load()) {
            // The failure was absorbed (a clean-up that may fail): every step
            // must still have done all of its work.
            runner.expectStateAround(where + ", absorbed", runner.trial(), static_cast<int>(workload.steps.size()), false);
        }
        report.points += 1;
        report.atEvents += 1;
    }
    return runner.finish();
}

}  // namespace yelk::crash

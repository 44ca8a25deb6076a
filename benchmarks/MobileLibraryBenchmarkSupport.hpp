#pragma once
// What the benchmarks of the app's controller and screens share: a library
// built once into a cache folder beside the program, and a controller
// environment whose delayed work never runs.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "../tests/Store/Probe.hpp"
#include "Library/MobileLibrary.hpp"
#include "Platform/Files.hpp"

namespace yelk::benchmarks {

/// The cache folder `name`: inside $YELK_BENCHMARK_CACHE when set, else beside this program.
inline std::filesystem::path cacheFolder(const char* name) {
    if (const char* configured = std::getenv("YELK_BENCHMARK_CACHE")) return std::filesystem::path(configured) / name;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

/// The positive whole number in the environment variable `name`, else `fallback`.
inline std::size_t configuredCount(const char* name, std::size_t fallback) {
    const char* configured = std::getenv(name);
    const long long parsed = configured ? std::atoll(configured) : 0;
    return parsed > 0 ? static_cast<std::size_t>(parsed) : fallback;
}

/// The application whose event loop takes the results of background work back.
inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "yelk-benchmark";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

/// The library "Local" in `cache`, made once with `count` notes from `make`
/// (given each note's index), written 5,000 at a time and marked as seeded;
/// a cache left unfinished is made again.
inline std::filesystem::path cachedLibrary(const std::filesystem::path& cache, std::size_t count,
                                           const std::function<Note(std::size_t)>& make) {
    const std::filesystem::path folder = cache / "Local";
    const std::filesystem::path complete = cache / "complete-1";
    if (!files::itemExists(complete)) {
        files::removeRecursively(cache);
        NoteRepository store(folder);
        for (std::size_t start = 0; start < count; start += 5000) {
            std::vector<Note> notes;
            for (std::size_t i = start; i < std::min(count, start + 5000); ++i) notes.push_back(make(i));
            NoteRepositoryProbe::writeAll(store, notes, false);
        }
        store.setMetadata("mobile-seeded", Data{0x01});
        files::writeAtomically(complete, std::string("built\n"));
    }
    return folder;
}

/// About one note in six of the mobile library carries a word starting with this prefix.
constexpr const char* mobileCommonPrefix = "kestr";

/// A made-up word of two to four syllables.
inline std::string word(std::mt19937_64& random) {
    static const char* syllables[] = {"ka", "lo", "mi", "ner", "sta", "vel", "qui", "dor", "pha", "tre", "zu", "bri"};
    std::string out;
    for (int i = 0, n = 2 + static_cast<int>(random() % 3); i < n; ++i) out += syllables[random() % std::size(syllables)];
    return out;
}

/// A note of the mobile library: 60 to 300 words with a heading, a task now
/// and then and up to two tags.
inline std::string markdown(std::mt19937_64& random, std::size_t index) {
    static const char* tags[] = {"work", "work/meetings", "home", "ideas/someday", "journal", "reading"};
    std::string text = "# " + word(random) + " " + std::to_string(index) + "\n\n";
    for (int i = 0, n = 60 + static_cast<int>(random() % 240); i < n; ++i) {
        text += word(random);
        text += i % 17 == 16 ? ".\n\n" : " ";
    }
    if (random() % 6 == 0) text += std::string("\n") + mobileCommonPrefix + word(random) + "\n";
    if (random() % 4 == 0) text += "\n- [ ] " + word(random) + "\n";
    for (int i = 0, n = static_cast<int>(random() % 3); i < n; ++i) text += std::string(" #") + tags[random() % 6];
    return text;
}

/// The mobile library of `count` notes (a few pinned, archived or trashed),
/// made once into the cache folder "mobile-library-benchmark-cache-" + count.
inline std::filesystem::path mobileLibrary(std::size_t count) {
    std::mt19937_64 random(20261214);
    const std::string cache = "mobile-library-benchmark-cache-" + std::to_string(count);
    return cachedLibrary(cacheFolder(cache.c_str()), count, [&](std::size_t i) {
        Note note(Uuid::random(), markdown(random, i), Date{700000000.0 + static_cast<double>(i) * 60});
        note.isPinned = i % 500 == 0;
        note.isArchived = i % 50 == 1;
        note.isTrashed = i % 97 == 2;
        note.revision = 1;
        return note;
    });
}

/// Delayed work never runs here.
class IdleScheduler final : public MobileScheduler {
public:
    std::shared_ptr<MobileTask> schedule(double, std::function<void()>) override { return nullptr; }
};

/// A controller environment with preferences in a folder of the run's own,
/// no Application Support, no App Group and idle delayed work.
inline MobileLibraryEnvironment environment() {
    static QTemporaryDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
    return MobileLibraryEnvironment{YelkPreferences::standard(), YelkLaunchArguments{}, std::nullopt,
                                    platform::InfoProperties(), std::make_shared<IdleScheduler>(), Clock::system(),
                                    [](const std::string&) { return std::optional<std::filesystem::path>(); },
                                    nullptr,
                                    {}};
}

}  // namespace yelk::benchmarks

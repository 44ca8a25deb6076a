#pragma once
// The program's command-line flags, read once at start-up and kept for the run.

#include <QString>
#include <QStringList>
#include <optional>

namespace yelk {

struct YelkLaunchArguments {
    /// "--uitesting" was given (exact match).
    bool uiTesting = false;
    /// "--library-path" was given, with or without a value after it.
    bool libraryPathGiven = false;
    /// The argument right after the first "--library-path", when there is one.
    std::optional<QString> libraryPath;
    /// "--quit-after-first-frame": leave with status 0 once the window has drawn
    /// its first frame (the start check of automated runs).
    bool quitAfterFirstFrame = false;
    /// "--help" or "-h": print the usage and leave, opening nothing.
    bool help = false;
    /// "--version": print the version and leave, opening nothing.
    bool version = false;
    /// The files and URLs to open: every argument after the program name that
    /// is no flag ("-" first) and not the value of "--library-path".
    QStringList opened;

    /// Reads the flags out of a full argument list (the program name first).
    static YelkLaunchArguments parse(const QStringList& arguments);
    /// Reads the flags out of the program's own `argv` before the app object
    /// exists, leaving out the window-system options that object takes for
    /// itself ("-platform NAME", "-display HOST:SCREEN" and the like) as it does.
    static YelkLaunchArguments parse(int argc, const char* const* argv);

    /// What "--help" prints.
    static QString usage();
    /// What "--version" prints: "Yelk " and the build label.
    static QString versionLine(const QString& buildLabel);

    /// Either flag makes the run a test run, which leaves the user's own
    /// settings and accounts alone.
    bool isTestRun() const { return uiTesting || libraryPathGiven; }

    /// The flags of this process: what `install` was given, else none.
    static const YelkLaunchArguments& current();
    /// Makes `arguments` the flags of this process; the program entry calls it once.
    static void install(const YelkLaunchArguments& arguments);
};

}  // namespace yelk

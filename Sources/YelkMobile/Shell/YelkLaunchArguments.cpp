/*
 * Turns a command line into YelkLaunchArguments and keeps one copy for the process. The argv
 * overload drops the window-system options and their values, then passes the rest to the list
 * overload. That overload looks for exact flags after the program name, takes the argument after
 * the first "--library-path", and collects every other argument not starting with a dash as a file
 * or URL to open. `install` replaces the stored copy; before it, `current` returns default flags.
 */
#include "Shell/YelkLaunchArguments.hpp"

namespace yelk {

namespace {
// A function-local static, built on first use, that both `current` and `install` go through.
YelkLaunchArguments& installed() {
    static YelkLaunchArguments arguments;
    return arguments;
}
}  // namespace

YelkLaunchArguments YelkLaunchArguments::parse(const QStringList& arguments) {
    // Flags are looked for anywhere after the program name, also where one
    // stands as the value of "--library-path".
    const QStringList flags = arguments.mid(1);
    YelkLaunchArguments parsed;
    parsed.uiTesting = flags.contains(QLatin1String("--uitesting"));
    parsed.quitAfterFirstFrame = flags.contains(QLatin1String("--quit-after-first-frame"));
    parsed.help = flags.contains(QLatin1String("--help")) || flags.contains(QLatin1String("-h"));
    parsed.version = flags.contains(QLatin1String("--version"));
    // Only the first "--library-path" counts; its value is whatever argument follows.
    const qsizetype first = flags.indexOf(QLatin1String("--library-path"));
    if (first >= 0) {
        parsed.libraryPathGiven = true;
        // A trailing "--library-path" with nothing after it still sets libraryPathGiven but leaves
        // libraryPath empty.
        if (first + 1 < flags.size()) {
            parsed.libraryPath = flags[first + 1];
        }
    }
    for (qsizetype i = 0; i < flags.size(); ++i) {
        // Without the `first >= 0` test, a missing flag (first is -1) would skip index 0. With
        // ["yelk","--library-path","-x","a.md"], first is 0, libraryPath is "-x", index 1 is
        // skipped and only "a.md" is opened.
        if (i == first + 1 && first >= 0) continue;
        if (!flags[i].startsWith(QLatin1Char('-'))) parsed.opened << flags[i];
    }
    return parsed;
}

YelkLaunchArguments YelkLaunchArguments::parse(int argc, const char* const* argv) {
    // The window-system options the app object takes out of its arguments,
    // each with the value after it (written with one dash or two).
    static const QStringList windowSystemOptions = {
        "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
        "qwindowtitle", "session", "display", "name", "geometry", "title", "icon"};
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        QString option = argument;
        // Turns "--platform" into "-platform", so the single test below covers both spellings.
        if (option.startsWith(u"--")) option.remove(0, 1);
        // The option is dropped only when a value follows it. For
        // ["yelk","-platform","offscreen","n.md"], only "yelk" and "n.md" are kept.
        if (i > 0 && option.startsWith(u'-') && windowSystemOptions.contains(option.mid(1)) && i + 1 < argc) {
            ++i;
            continue;
        }
        arguments << argument;
    }
    return parse(arguments);
}

QString YelkLaunchArguments::usage() {
    return QStringLiteral(
        "Usage: yelk [OPTION...] [FILE | URL...]\n"
        "Yelk, a local-first Markdown notebook.\n"
        "\n"
        "Each FILE is imported as a note; a \".yelkbackup\" package is offered for\n"
        "restoring; a \"yelk:\" URL takes in the items shared with yelk-share.\n"
        "While Yelk runs, a later start hands its files and URLs to the running\n"
        "window (or only brings it to the front) and ends.\n"
        "\n"
        "Options:\n"
        "  -h, --help                print this help and exit\n"
        "      --version             print the version and exit\n"
        "      --library-path FOLDER open the library in FOLDER (relative to the app's\n"
        "                            data folder), with settings of its own\n"
        "      --uitesting           leave the user's settings and accounts alone\n"
        "      --quit-after-first-frame\n"
        "                            close once the window has drawn\n");
}

QString YelkLaunchArguments::versionLine(const QString& buildLabel) {
    return QStringLiteral("Yelk ") + buildLabel + u'\n';
}

const YelkLaunchArguments& YelkLaunchArguments::current() { return installed(); }

void YelkLaunchArguments::install(const YelkLaunchArguments& arguments) { installed() = arguments; }

}  // namespace yelk

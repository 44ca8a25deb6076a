#include "Shell/YelkLaunchArguments.hpp"

namespace yelk {

namespace {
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
    // Only the first "--library-path" counts; its value is whatever argument follows.
    const qsizetype first = flags.indexOf(QLatin1String("--library-path"));
    if (first >= 0) {
        parsed.libraryPathGiven = true;
        if (first + 1 < flags.size()) {
            parsed.libraryPath = flags[first + 1];
        }
    }
    for (qsizetype i = 0; i < flags.size(); ++i) {
        if (i == first + 1 && first >= 0) continue;
        if (!flags[i].startsWith(QLatin1Char('-'))) parsed.opened << flags[i];
    }
    return parsed;
}

const YelkLaunchArguments& YelkLaunchArguments::current() { return installed(); }

void YelkLaunchArguments::install(const YelkLaunchArguments& arguments) { installed() = arguments; }

}  // namespace yelk

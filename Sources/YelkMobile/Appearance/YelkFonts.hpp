#pragma once
// The fonts the app asks for by name: families the setup installs, so text
// looks the same on every machine that has them, each followed by the
// desktop's own as the fallback where one is missing. What a machine finally
// draws with is its font matcher's business; what is asked for is fixed here.

#include <QFont>
#include <QStringList>

namespace yelk {

struct YelkFonts {
    /// The family code and tables ask for first.
    static constexpr const char* codeFamily = "DejaVu Sans Mono";

    /// The families of the code font in the order asked for: DejaVu Sans
    /// Mono, then the desktop's fixed font (once, when it is another).
    static QStringList codeFamilies();
    /// The font of code, code blocks, tables, task boxes and source mode:
    /// `codeFamilies()`, marked fixed-pitch with the monospace style hint
    /// for a machine that has neither family.
    static QFont code();
};

}  // namespace yelk

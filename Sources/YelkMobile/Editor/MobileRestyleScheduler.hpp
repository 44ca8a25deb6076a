#pragma once
// When an editor restyles its text. A restyle of a new text waits 0.12
// seconds after the last request (each request cancels the pending one),
// then tokenises a copy of the text off the GUI thread and styles with the
// result only when the note, the text and the composition state are still
// those it was started for. A restyle of a text whose tokens are cached (a
// caret move, a theme change), and every restyle in source mode, styles at
// once without tokenising.
//
// Wiring into an editor: give it the editor's hooks, call `request(false)`
// after typing and caret moves, `request(true)` after loading a text or a
// change of theme, source mode, text size, width or preview revision,
// `cancel()` when a composition starts or the note changes, and
// `discardCache()` when the note changes or the view goes away.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/MobileScheduler.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk {

class MobileRestyleScheduler {
public:
    /// The debounce of a restyle that needs new tokens, in seconds.
    static constexpr double delay = 0.12;

    /// What the scheduler asks of the editor; every hook runs on the GUI thread.
    struct Editor {
        /// The text the editor shows; nothing when it has no text view.
        std::function<std::optional<QString>()> text;
        /// Whether an input-method composition is open.
        std::function<bool()> composing;
        /// Whether the editor shows the plain Markdown.
        std::function<bool()> sourceMode;
        /// The note being edited.
        std::function<std::optional<Uuid>()> noteID;
        /// Runs before every restyle is scheduled (the base appearance); may be empty.
        std::function<void()> prepare;
        /// Styles `text` with `tokens` (no tokens in source mode).
        std::function<void(const QString& text, const std::vector<MarkdownToken>& tokens)> style;
    };

    /// Tokenises `text` (UTF-8) somewhere and calls `deliver` with the tokens
    /// on the GUI thread; `deliver` does nothing once the scheduler is gone.
    using Tokenizer =
        std::function<void(std::string text, std::function<void(std::vector<MarkdownToken>)> deliver)>;

    /// Tokenises on the global thread pool and delivers through the GUI thread's event loop.
    static Tokenizer offThreadTokenizer();

    /// `scheduler` runs the delay; `tokenizer` defaults to `offThreadTokenizer()`.
    MobileRestyleScheduler(Editor editor, std::shared_ptr<MobileScheduler> scheduler, Tokenizer tokenizer = {});
    ~MobileRestyleScheduler();
    MobileRestyleScheduler(const MobileRestyleScheduler&) = delete;
    MobileRestyleScheduler& operator=(const MobileRestyleScheduler&) = delete;

    /// Schedules a restyle; `immediately` skips the delay. Does nothing
    /// without a text or while a composition is open.
    void request(bool immediately);
    /// Drops the pending restyle, if any; a result still on its way is ignored.
    void cancel();
    /// Forgets the cached text and tokens.
    void discardCache();
    /// Whether a restyle waits for its delay or its tokens.
    bool isPending() const;

    /// The text the cached tokens belong to.
    const std::optional<QString>& cachedSource() const;
    /// The tokens of `cachedSource()`.
    const std::vector<MarkdownToken>& cachedTokens() const;
    /// The ranges of the cached fenced code blocks when `text` is the cached
    /// text, in token order; nothing otherwise.
    std::optional<std::vector<TextRange>> cachedCodeBlocks(const QString& text) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace yelk

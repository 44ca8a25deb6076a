#pragma once
// When and where an editor restyles its text. A restyle of a new text waits
// 0.12 seconds after the last request (each request cancels the pending
// one); a restyle of a text whose tokens are cached (a caret move, a theme
// change), and every restyle in source mode, starts at once. Either way the
// tokenising (when the tokens are not cached) and the styling pass run off
// the GUI thread on a copy of the text and of what the pass needs, and the
// editor writes the result only when the note, the text and the composition
// state are still those it was started for.
//
// Wiring into an editor: give it the editor's hooks, call `request(false)`
// after typing and caret moves, `request(true)` after loading a text or a
// change of theme, source mode, text size, width or preview revision,
// `cancel()` when a composition starts or the note changes, and
// `discardCache()` when the note changes or the view goes away.

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Editor/MobileMarkdownStyling.hpp"
#include "Library/MobileScheduler.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk {

class MobileRestyleScheduler {
public:
    /// The debounce of a restyle that needs new tokens, in seconds.
    static constexpr double delay = 0.12;

    /// Tokens as the scheduler keeps and hands them on, shared rather than copied.
    using Tokens = std::shared_ptr<const std::vector<MarkdownToken>>;

    /// The styling pass of one restyle: the attributes of a text for its
    /// tokens, made from values the editor took on the GUI thread; runs on any thread.
    using Pass = std::function<MobileStyledText(const QString& text, const std::vector<MarkdownToken>& tokens)>;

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
        /// The styling pass for the editor's appearance, caret and previews as they are now.
        std::function<Pass()> pass;
        /// Writes `styled`, the pass's result for `text` and `tokens` (no tokens in source mode).
        std::function<void(const QString& text, const Tokens& tokens, MobileStyledText styled)> style;
    };

    /// The part of one restyle that runs off the GUI thread.
    struct Work {
        /// The text it styles.
        QString text;
        /// Whether it tokenises the text (its tokens are not cached).
        bool tokenises = false;
        /// Tokenises when it must and runs the styling pass; any thread, once.
        std::function<void()> run;
        /// Hands the result to the editor; on the GUI thread, once, after `run`.
        std::function<void()> finish;
    };
    /// Runs `run` of a work somewhere and then `finish` on the GUI thread.
    using Worker = std::function<void(std::shared_ptr<Work>)>;

    /// Runs works on the global thread pool and finishes them through the GUI thread's event loop.
    static Worker threadPool();

    /// `scheduler` runs the delay; `worker` defaults to `threadPool()`.
    MobileRestyleScheduler(Editor editor, std::shared_ptr<MobileScheduler> scheduler, Worker worker = {});
    ~MobileRestyleScheduler();
    MobileRestyleScheduler(const MobileRestyleScheduler&) = delete;
    MobileRestyleScheduler& operator=(const MobileRestyleScheduler&) = delete;

    /// Schedules a restyle; `immediately` skips the delay. Does nothing
    /// without a text or while a composition is open. A request for the text
    /// already on its way keeps that restyle (and its pause); when its work
    /// has started, the text is styled again at once when it is done.
    void request(bool immediately);
    /// Drops the pending restyle, if any; a result still on its way is ignored.
    void cancel();
    /// Forgets the cached text and tokens.
    void discardCache();
    /// Whether a restyle waits for its delay or its work.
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

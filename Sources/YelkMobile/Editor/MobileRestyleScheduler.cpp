#include "Editor/MobileRestyleScheduler.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace yelk {

// Shared with the closures of pending work, which hold it weakly: work that
// outlives the scheduler finds it gone and does nothing.
struct MobileRestyleScheduler::State : std::enable_shared_from_this<State> {
    // One restyle; cancelled by the next request. The worker writes the
    // tokens and the result before the GUI thread reads them in `finish`.
    struct Job {
        QString text;
        std::optional<Uuid> noteID;
        bool sourceMode = false;
        Tokens tokens;
        MobileStyledText styled;
        std::atomic<bool> cancelled = false;
        std::shared_ptr<MobileTask> delay;
        /// The work is on its way with the caret and appearance it started with.
        bool started = false;
        /// The caret or the appearance changed since: style again once it is done.
        bool again = false;
    };

    Editor editor;
    std::shared_ptr<MobileScheduler> scheduler;
    Worker worker;
    std::shared_ptr<Job> job;
    std::optional<QString> cachedSource;
    Tokens cachedTokens;

    void cancel() {
        if (!job) return;
        job->cancelled = true;
        if (job->delay) job->delay->cancel();
        job.reset();
    }

    void start(const std::shared_ptr<Job>& started) {
        if (started->cancelled || started->started) return;
        if (started->delay) started->delay->cancel();
        started->delay.reset();
        started->started = true;
        // The pass takes the caret and the appearance as they are when the work starts.
        Pass pass = editor.pass ? editor.pass() : Pass();
        auto work = std::make_shared<Work>();
        work->text = started->text;
        work->tokenises = !started->tokens;
        work->run = [started, pass = std::move(pass)] {
            if (started->cancelled) return;
            if (!started->tokens) {
                started->tokens = std::make_shared<const std::vector<MarkdownToken>>(
                    MarkdownEngine::tokens(started->text.toStdString()));
            }
            if (started->cancelled) return;
            if (pass) started->styled = pass(started->text, *started->tokens);
        };
        std::weak_ptr<State> weak = weak_from_this();
        work->finish = [weak, started] {
            if (auto self = weak.lock()) self->finish(started);
        };
        worker(std::move(work));
    }

    void finish(const std::shared_ptr<Job>& finished) {
        if (finished->cancelled || job != finished) return;
        job.reset();
        if (!finished->tokens || editor.noteID() != finished->noteID || editor.composing()) return;
        const auto text = editor.text();
        if (!text || *text != finished->text) return;
        if (!finished->sourceMode) {
            cachedSource = finished->text;
            cachedTokens = finished->tokens;
        }
        editor.style(finished->text, finished->tokens, std::move(finished->styled));
        if (finished->again) request(true);
    }

    void request(bool immediately);
};

MobileRestyleScheduler::Worker MobileRestyleScheduler::threadPool() {
    return [](std::shared_ptr<Work> work) {
        QThreadPool::globalInstance()->start([work = std::move(work)] {
            work->run();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [work] { work->finish(); }, Qt::QueuedConnection);
        });
    };
}

MobileRestyleScheduler::MobileRestyleScheduler(Editor editor, std::shared_ptr<MobileScheduler> scheduler,
                                               Worker worker)
    : state_(std::make_shared<State>()) {
    state_->editor = std::move(editor);
    state_->scheduler = std::move(scheduler);
    state_->worker = worker ? std::move(worker) : threadPool();
}

MobileRestyleScheduler::~MobileRestyleScheduler() { state_->cancel(); }

void MobileRestyleScheduler::request(bool immediately) { state_->request(immediately); }

void MobileRestyleScheduler::State::request(bool immediately) {
    const auto text = editor.text();
    if (!text || editor.composing()) return;
    if (editor.prepare) editor.prepare();
    const bool sourceMode = editor.sourceMode();
    if (job && job->text == *text && job->sourceMode == sourceMode && job->noteID == editor.noteID()) {
        // The same text is on its way: a waiting restyle takes the caret and
        // the appearance as they are when it starts; one already working
        // styles again at once when it is done (its tokens are cached then).
        if (job->started) {
            job->again = true;
        } else if (immediately) {
            start(job);
        }
        return;
    }
    cancel();
    auto next = std::make_shared<Job>();
    next->text = *text;
    next->noteID = editor.noteID();
    next->sourceMode = sourceMode;
    if (sourceMode) {
        next->tokens = std::make_shared<const std::vector<MarkdownToken>>();
    } else if (cachedSource == *text) {
        next->tokens = cachedTokens;
    }
    job = next;
    if (immediately || next->tokens) {
        start(next);
        return;
    }
    std::weak_ptr<State> weak = weak_from_this();
    next->delay = scheduler->schedule(delay, [weak, next] {
        if (auto self = weak.lock()) self->start(next);
    });
}

void MobileRestyleScheduler::cancel() { state_->cancel(); }

void MobileRestyleScheduler::discardCache() {
    state_->cachedSource.reset();
    state_->cachedTokens.reset();
}

bool MobileRestyleScheduler::isPending() const { return state_->job != nullptr; }

const std::optional<QString>& MobileRestyleScheduler::cachedSource() const { return state_->cachedSource; }

const std::vector<MarkdownToken>& MobileRestyleScheduler::cachedTokens() const {
    static const std::vector<MarkdownToken> none;
    return state_->cachedTokens ? *state_->cachedTokens : none;
}

std::optional<std::vector<TextRange>> MobileRestyleScheduler::cachedCodeBlocks(const QString& text) const {
    if (state_->cachedSource != text) return std::nullopt;
    std::vector<TextRange> blocks;
    for (const auto& token : cachedTokens()) {
        if (token.kind.is(MarkdownToken::Kind::Case::codeBlock)) blocks.push_back(token.range);
    }
    return blocks;
}

}  // namespace yelk

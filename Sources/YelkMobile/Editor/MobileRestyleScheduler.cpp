#include "Editor/MobileRestyleScheduler.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace yelk {

// Shared with the closures of pending work, which hold it weakly: work that
// outlives the scheduler finds it gone and does nothing.
struct MobileRestyleScheduler::State : std::enable_shared_from_this<State> {
    // One restyle that needs tokens; cancelled by the next request.
    struct Job {
        QString text;
        std::optional<Uuid> noteID;
        bool cancelled = false;
        std::shared_ptr<MobileTask> delay;
    };

    Editor editor;
    std::shared_ptr<MobileScheduler> scheduler;
    Tokenizer tokenizer;
    std::shared_ptr<Job> job;
    std::optional<QString> cachedSource;
    std::vector<MarkdownToken> cachedTokens;

    void cancel() {
        if (!job) return;
        job->cancelled = true;
        if (job->delay) job->delay->cancel();
        job.reset();
    }

    void tokenise(const std::shared_ptr<Job>& started) {
        if (started->cancelled) return;
        started->delay.reset();
        std::weak_ptr<State> weak = weak_from_this();
        tokenizer(started->text.toStdString(), [weak, started](std::vector<MarkdownToken> tokens) {
            if (auto self = weak.lock()) self->finish(started, std::move(tokens));
        });
    }

    void finish(const std::shared_ptr<Job>& finished, std::vector<MarkdownToken> tokens) {
        if (finished->cancelled || job != finished) return;
        job.reset();
        if (editor.noteID() != finished->noteID || editor.composing()) return;
        const auto text = editor.text();
        if (!text || *text != finished->text) return;
        cachedSource = finished->text;
        cachedTokens = std::move(tokens);
        editor.style(*cachedSource, cachedTokens);
    }
};

MobileRestyleScheduler::Tokenizer MobileRestyleScheduler::offThreadTokenizer() {
    return [](std::string text, std::function<void(std::vector<MarkdownToken>)> deliver) {
        QThreadPool::globalInstance()->start([text = std::move(text), deliver = std::move(deliver)]() mutable {
            auto tokens = MarkdownEngine::tokens(text);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [deliver = std::move(deliver), tokens = std::move(tokens)]() mutable { deliver(std::move(tokens)); },
                Qt::QueuedConnection);
        });
    };
}

MobileRestyleScheduler::MobileRestyleScheduler(Editor editor, std::shared_ptr<MobileScheduler> scheduler,
                                               Tokenizer tokenizer)
    : state_(std::make_shared<State>()) {
    state_->editor = std::move(editor);
    state_->scheduler = std::move(scheduler);
    state_->tokenizer = tokenizer ? std::move(tokenizer) : offThreadTokenizer();
}

MobileRestyleScheduler::~MobileRestyleScheduler() { state_->cancel(); }

void MobileRestyleScheduler::request(bool immediately) {
    auto& state = *state_;
    const auto text = state.editor.text();
    if (!text || state.editor.composing()) return;
    if (state.editor.prepare) state.editor.prepare();
    const bool sourceMode = state.editor.sourceMode();
    if (!sourceMode && state.cachedSource != *text) {
        state.cancel();
        auto job = std::make_shared<State::Job>();
        job->text = *text;
        job->noteID = state.editor.noteID();
        state.job = job;
        if (immediately) {
            state.tokenise(job);
        } else {
            std::weak_ptr<State> weak = state_;
            job->delay = state.scheduler->schedule(delay, [weak, job] {
                if (auto self = weak.lock()) self->tokenise(job);
            });
        }
        return;
    }
    state.cancel();
    static const std::vector<MarkdownToken> none;
    state.editor.style(*text, sourceMode ? none : state.cachedTokens);
}

void MobileRestyleScheduler::cancel() { state_->cancel(); }

void MobileRestyleScheduler::discardCache() {
    state_->cachedSource.reset();
    state_->cachedTokens.clear();
}

bool MobileRestyleScheduler::isPending() const { return state_->job != nullptr; }

const std::optional<QString>& MobileRestyleScheduler::cachedSource() const { return state_->cachedSource; }

const std::vector<MarkdownToken>& MobileRestyleScheduler::cachedTokens() const { return state_->cachedTokens; }

std::optional<std::vector<TextRange>> MobileRestyleScheduler::cachedCodeBlocks(const QString& text) const {
    if (state_->cachedSource != text) return std::nullopt;
    std::vector<TextRange> blocks;
    for (const auto& token : state_->cachedTokens) {
        if (token.kind.is(MarkdownToken::Kind::Case::codeBlock)) blocks.push_back(token.range);
    }
    return blocks;
}

}  // namespace yelk

// When the editor restyles: after the debounce, tokenised and styled
// elsewhere, and only for the note and text the work was started for.

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

#include "Editor/MobileRestyleScheduler.hpp"
#include "YelkMobile/VirtualScheduler.hpp"

namespace yelk {
namespace {

// An editor whose state the test sets, with a worker that holds each work
// until the test delivers it.
struct Fixture {
    // One call of the editor's style callback: the text it styled and how many tokens came with
    // it, so a test can check both which text won and whether it was tokenised.
    struct Styling {
        QString text;
        std::size_t tokens;
    };

    Fixture() : scheduler(std::make_shared<uitest::VirtualScheduler>()) { make(); }

    // Without a worker, the default one only parks each work in pending, so nothing runs until
    // deliverNext. Calling make again replaces the restyler, as the thread pool test does.
    void make(MobileRestyleScheduler::Worker worker = {}) {
        if (!worker) {
            worker = [this](std::shared_ptr<MobileRestyleScheduler::Work> work) { pending.push_back(std::move(work)); };
        }
        // Every callback reads the fixture's fields when it is called, so a test can change the
        // text, note, composing or source mode between a request and its delivery.
        MobileRestyleScheduler::Editor editor;
        editor.text = [this] { return text; };
        editor.composing = [this] { return composing; };
        editor.sourceMode = [this] { return sourceMode; };
        editor.noteID = [this] { return note; };
        // The tests expect one call per request that gets past the composing and text checks, and
        // none otherwise.
        editor.prepare = [this] { ++prepared; };
        // passThread is atomic because a pool thread writes it while the test thread reads it.
        editor.pass = [this] {
            return [this](const QString&, const std::vector<MarkdownToken>&) {
                passThread = QThread::currentThread();
                return MobileStyledText{};
            };
        };
        // tokens is used through a pointer, so its size is the token count; it is 0 in source
        // mode.
        editor.style = [this](const QString& styledText, const MobileRestyleScheduler::Tokens& tokens,
                              MobileStyledText) { styled.push_back({styledText, tokens->size()}); };
        restyler = std::make_unique<MobileRestyleScheduler>(std::move(editor), scheduler, std::move(worker));
    }

    // Runs and finishes the oldest pending work.
    void deliverNext() {
        ASSERT_FALSE(pending.empty());
        // The work leaves pending before it runs, so a follow-up work queued while it runs or
        // finishes lands in the list for the next deliverNext.
        auto next = std::move(pending.front());
        pending.erase(pending.begin());
        next->run();
        next->finish();
    }

    std::shared_ptr<uitest::VirtualScheduler> scheduler;
    std::unique_ptr<MobileRestyleScheduler> restyler;
    // One bold run, which the tests expect to give one token. An empty optional stands for an
    // editor with no text view.
    std::optional<QString> text = QStringLiteral("**a**");
    bool composing = false;
    bool sourceMode = false;
    std::optional<Uuid> note = Uuid::random();
    int prepared = 0;
    std::atomic<QThread*> passThread = nullptr;
    std::vector<std::shared_ptr<MobileRestyleScheduler::Work>> pending;
    std::vector<Styling> styled;
};

// Worked timing: the requests come 0.1 s apart, and each restarts the pause. 0.119 s after the
// last one nothing is queued; at 0.12 s one tokenising work for the last text is.
TEST(RestyleScheduler, TypingQuicklyRestylesOnceAfterTheLastKeystroke) {
    Fixture f;
    for (const char* typed : {"**a", "**ab", "**ab**"}) {
        f.text = QString::fromUtf8(typed);
        f.restyler->request(false);
        f.scheduler->advance(0.1);
    }
    EXPECT_TRUE(f.pending.empty());
    EXPECT_TRUE(f.restyler->isPending());
    f.scheduler->advance(0.019);
    EXPECT_TRUE(f.pending.empty());
    f.scheduler->advance(0.001);
    ASSERT_EQ(f.pending.size(), 1u);
    EXPECT_EQ(f.pending[0]->text, QStringLiteral("**ab**"));
    EXPECT_TRUE(f.pending[0]->tokenises);
    EXPECT_TRUE(f.styled.empty());

    f.deliverNext();
    ASSERT_EQ(f.styled.size(), 1u);
    EXPECT_EQ(f.styled[0].text, "**ab**");
    EXPECT_EQ(f.styled[0].tokens, 1u);
    EXPECT_EQ(f.restyler->cachedSource(), QStringLiteral("**ab**"));
    EXPECT_FALSE(f.restyler->isPending());
    // prepare ran for each of the three requests, though only one work was started.
    EXPECT_EQ(f.prepared, 3);
}

TEST(RestyleScheduler, AnImmediateRequestTokenisesWithoutWaiting) {
    Fixture f;
    f.restyler->request(true);
    ASSERT_EQ(f.pending.size(), 1u);
    f.deliverNext();
    EXPECT_EQ(f.styled.size(), 1u);
}

TEST(RestyleScheduler, CaretMovesAndSourceModeStyleAtOnceWithoutTokenising) {
    Fixture f;
    f.restyler->request(true);
    f.deliverNext();

    // The text equals the cached source, so the cached tokens are reused: there is no pause and no
    // tokenising, and the style still gets the one cached token.
    f.restyler->request(false);  // same text: a caret move
    EXPECT_EQ(f.scheduler->waiting(), 0u) << "no pause";
    ASSERT_EQ(f.pending.size(), 1u);
    EXPECT_FALSE(f.pending[0]->tokenises);
    f.deliverNext();
    ASSERT_EQ(f.styled.size(), 2u);
    EXPECT_EQ(f.styled[1].tokens, 1u);

    // In source mode a changed text is also styled at once without tokenising, and it gets an
    // empty token list.
    f.sourceMode = true;
    f.text = QStringLiteral("**changed**");
    f.restyler->request(false);
    EXPECT_EQ(f.scheduler->waiting(), 0u);
    ASSERT_EQ(f.pending.size(), 1u);
    EXPECT_FALSE(f.pending[0]->tokenises);
    f.deliverNext();
    ASSERT_EQ(f.styled.size(), 3u);
    EXPECT_EQ(f.styled[2].tokens, 0u);
}

TEST(RestyleScheduler, ACaretMoveDuringTheWorkStylesAgainOnceItIsDone) {
    Fixture f;
    f.restyler->request(true);
    ASSERT_EQ(f.pending.size(), 1u);
    // While tokenising work is out, a request is only noted. Finishing that work then queues one
    // restyle that reuses its tokens.
    f.restyler->request(false);  // the caret moved while the text is tokenised
    EXPECT_EQ(f.pending.size(), 1u) << "the work goes on";
    EXPECT_EQ(f.scheduler->waiting(), 0u) << "and no pause starts";
    f.deliverNext();
    ASSERT_EQ(f.styled.size(), 1u);
    ASSERT_EQ(f.pending.size(), 1u) << "then a restyle for the caret where it is now";
    EXPECT_FALSE(f.pending[0]->tokenises);
    f.deliverNext();
    EXPECT_EQ(f.styled.size(), 2u);

    // A caret move while the restyle waits for the typing pause leaves the pause as it is.
    f.text = QStringLiteral("**ab**");
    // Worked timing: the text differs from the cache, so the first request starts the 0.12 s
    // pause. The second request, 0.1 s later, does not restart it: the work is queued at 0.12 s,
    // not at 0.22 s.
    f.restyler->request(false);
    f.scheduler->advance(0.1);
    f.restyler->request(false);
    f.scheduler->advance(0.02);
    ASSERT_EQ(f.pending.size(), 1u);
    EXPECT_TRUE(f.pending[0]->tokenises);
}

struct DropCase {
    const char* name;
    std::function<void(Fixture&)> meanwhile;
};

// Each case changes the editor between the request and the delivery. The finished work must then
// apply nothing and leave no cached source.
TEST(RestyleScheduler, StaleResultsAreDroppedSilently) {
    const std::vector<DropCase> cases = {
        {"the note changed", [](Fixture& f) { f.note = Uuid::random(); }},
        {"the text changed", [](Fixture& f) { f.text = QStringLiteral("**b**"); }},
        {"the text view went away", [](Fixture& f) { f.text.reset(); }},
        {"a composition opened", [](Fixture& f) { f.composing = true; }},
        {"the restyle was cancelled", [](Fixture& f) { f.restyler->cancel(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.restyler->request(true);
        c.meanwhile(f);
        f.deliverNext();
        EXPECT_TRUE(f.styled.empty());
        EXPECT_EQ(f.restyler->cachedSource(), std::nullopt);
    }
}

// Both works stay queued. The older one's result is dropped on delivery because a newer request
// replaced it, and only the second one styles.
TEST(RestyleScheduler, ANewRequestReplacesTheOneWaitingForItsTokens) {
    Fixture f;
    f.restyler->request(true);
    f.text = QStringLiteral("*b*");
    f.restyler->request(true);
    ASSERT_EQ(f.pending.size(), 2u);
    f.deliverNext();
    EXPECT_TRUE(f.styled.empty());
    f.deliverNext();
    ASSERT_EQ(f.styled.size(), 1u);
    EXPECT_EQ(f.styled[0].text, "*b*");
}

// After cancel and discardCache the pause ends without queueing anything, so a second later
// nothing is pending, styled or waiting.
TEST(RestyleScheduler, ANoteSwitchDuringTheWaitDropsThePendingRestyle) {
    Fixture f;
    f.restyler->request(false);
    f.restyler->cancel();
    f.restyler->discardCache();
    f.note = Uuid::random();
    f.scheduler->advance(1);
    EXPECT_TRUE(f.pending.empty());
    EXPECT_TRUE(f.styled.empty());
    EXPECT_EQ(f.scheduler->waiting(), 0u);
}

// Both guards come before prepare: a composing editor and an editor without text each stop at
// once, leaving prepared at 0.
TEST(RestyleScheduler, NothingHappensWhileComposingOrWithoutAText) {
    Fixture f;
    f.composing = true;
    f.restyler->request(true);
    f.composing = false;
    f.text.reset();
    f.restyler->request(true);
    f.scheduler->advance(1);
    EXPECT_TRUE(f.pending.empty());
    EXPECT_TRUE(f.styled.empty());
    EXPECT_EQ(f.prepared, 0);
}

// pending still owns the work after the restyler is destroyed, and finishing it must not reach the
// editor that is gone.
TEST(RestyleScheduler, ResultsArrivingAfterTheEditorIsGoneAreIgnored) {
    Fixture f;
    f.restyler->request(true);
    f.restyler.reset();
    f.deliverNext();
    EXPECT_TRUE(f.styled.empty());
}

TEST(RestyleScheduler, CachedCodeBlocksBelongToTheCachedTextOnly) {
    Fixture f;
    f.text = QStringLiteral("a\n```\ncode\n```\n- item");
    f.restyler->request(true);
    f.deliverNext();
    const auto blocks = f.restyler->cachedCodeBlocks(*f.text);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 1u);
    // Worked offset: the fence follows "a\n", which is two UTF-16 units, so the one code block
    // starts at 2.
    EXPECT_EQ((*blocks)[0].location, 2);
    // Blocks come back only for the exact cached text. Any other text, or any text after
    // discardCache, gets an empty optional.
    EXPECT_FALSE(f.restyler->cachedCodeBlocks(QStringLiteral("other")));
    f.restyler->discardCache();
    EXPECT_FALSE(f.restyler->cachedCodeBlocks(*f.text));
}

TEST(RestyleScheduler, TheDefaultWorkerTokenisesAndStylesOffTheGuiThreadAndFinishesOnIt) {
    Fixture f;
    f.make(MobileRestyleScheduler::threadPool());
    f.text = QStringLiteral("# Heading\n**bold** and [[wiki]]");
    f.restyler->request(true);
    EXPECT_TRUE(f.styled.empty());
    // Polls in 10 ms steps for up to 5 s. qWait lets events run, so the finish that comes back to
    // this thread can style.
    for (int waited = 0; waited < 5000 && f.styled.empty(); waited += 10) QTest::qWait(10);
    ASSERT_EQ(f.styled.size(), 1u);
    EXPECT_NE(f.passThread.load(), nullptr);
    EXPECT_NE(f.passThread.load(), QCoreApplication::instance()->thread());
    // The token count and the cached tokens must match tokenising the same text directly.
    EXPECT_EQ(f.styled[0].tokens, MarkdownEngine::tokens(f.text->toStdString()).size());
    EXPECT_EQ(f.restyler->cachedTokens(), MarkdownEngine::tokens(f.text->toStdString()));
}

}  // namespace
}  // namespace yelk

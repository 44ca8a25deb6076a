// Restyling a 100 KB note: tokenising (the engine's own cost, the floor) and
// the styling pass, which run off the GUI thread, and writing the formats
// into a laid-out QTextDocument, the GUI thread's part: for the first restyle
// of a note (everything), after one typed character and after a caret move
// (only what changed since the last restyle). A bare one-format pass over
// the whole document is the floor of the document writes.

#include <QFile>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <benchmark/benchmark.h>
#include <memory>

#include "Editor/MobileMarkdownStyling.hpp"

namespace {

using namespace yelk;

// A note of at least 100 KB: the note with every kind of Markdown the
// app's tests use, repeated.
const QString& note() {
    static const QString text = [] {
        QFile file(QStringLiteral(YELK_STYLING_SAMPLE));
        if (!file.open(QIODevice::ReadOnly)) qFatal("The sample note %s cannot be read", YELK_STYLING_SAMPLE);
        const QString section = QString::fromUtf8(file.readAll()) + u'\n';
        QString out;
        while (out.toUtf8().size() < 100 * 1024) out += section;
        return out;
    }();
    return text;
}

MobileStylingOptions caretAt(int position) {
    MobileStylingOptions options;
    options.selection = {position, 0};
    options.viewWidth = 390;
    return options;
}

/// A document with a layout, as an editor's is, holding `text`.
std::unique_ptr<QTextDocument> documentOf(const QString& text) {
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setTextWidth(390);
    QTextCursor(document.get()).insertText(text);
    document->size();
    return document;
}

void Tokenise(benchmark::State& state) {
    const std::string utf8 = note().toStdString();
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownEngine::tokens(utf8));
    state.counters["bytes"] = double(utf8.size());
}
BENCHMARK(Tokenise)->Unit(benchmark::kMillisecond);

void StylingPass(benchmark::State& state) {
    const auto tokens = MarkdownEngine::tokens(note().toStdString());
    for (auto _ : state) benchmark::DoNotOptimize(MobileMarkdownStyling::style(note(), tokens, caretAt(note().size() / 2)));
}
BENCHMARK(StylingPass)->Unit(benchmark::kMillisecond);

void BareFormatOverWholeDocument(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto document = documentOf(note());
        state.ResumeTiming();
        QTextCursor cursor(document.get());
        cursor.select(QTextCursor::Document);
        QTextCharFormat format;
        format.setFontWeight(QFont::Bold);
        cursor.setCharFormat(format);
    }
}
BENCHMARK(BareFormatOverWholeDocument)->Unit(benchmark::kMillisecond);

// Everything a restyle of a freshly loaded note does.
void FirstRestyle(benchmark::State& state) {
    const std::string utf8 = note().toStdString();
    for (auto _ : state) {
        state.PauseTiming();
        auto document = documentOf(note());
        state.ResumeTiming();
        const auto tokens = MarkdownEngine::tokens(utf8);
        MobileMarkdownStyling::apply(*document, note(), MobileMarkdownStyling::style(note(), tokens, caretAt(0)));
    }
}
BENCHMARK(FirstRestyle)->Unit(benchmark::kMillisecond);

// One character typed in the middle and deleted again, in turn: writing the
// new styling into a document that holds the previous one.
void WriteAfterTyping(benchmark::State& state) {
    const int middle = note().indexOf(u'\n', note().size() / 2);
    QString texts[2] = {note(), note()};
    texts[1].insert(middle, u'x');
    MobileStyledText styled[2];
    for (int i = 0; i < 2; ++i) {
        styled[i] = MobileMarkdownStyling::style(texts[i], MarkdownEngine::tokens(texts[i].toStdString()),
                                                 caretAt(middle + i));
    }
    auto document = documentOf(texts[0]);
    MobileMarkdownStyling::apply(*document, texts[0], styled[0]);
    int current = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int next = 1 - current;
        QTextCursor cursor(document.get());
        cursor.setPosition(middle);
        if (next == 1) {
            cursor.insertText(QStringLiteral("x"));
        } else {
            cursor.setPosition(middle + 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        const qsizetype length = texts[current].size();
        state.ResumeTiming();
        MobileMarkdownStyling::apply(*document, texts[next], styled[next], &styled[current],
                                     {middle, length - middle - current});
        current = next;
    }
}
BENCHMARK(WriteAfterTyping)->Unit(benchmark::kMillisecond);

// The caret moves between two lines; the text stays.
void WriteForCaretMove(benchmark::State& state) {
    const auto tokens = MarkdownEngine::tokens(note().toStdString());
    const int lines[2] = {static_cast<int>(note().size() / 3), static_cast<int>(note().size() / 3 * 2)};
    const MobileStyledText styled[2] = {MobileMarkdownStyling::style(note(), tokens, caretAt(lines[0])),
                                        MobileMarkdownStyling::style(note(), tokens, caretAt(lines[1]))};
    auto document = documentOf(note());
    MobileMarkdownStyling::apply(*document, note(), styled[0]);
    int turn = 0;
    for (auto _ : state) {
        const int next = 1 - turn;
        MobileMarkdownStyling::apply(*document, note(), styled[next], &styled[turn], {note().size(), note().size()});
        turn = next;
    }
}
BENCHMARK(WriteForCaretMove)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

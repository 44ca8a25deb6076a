// Restyling a 100 KB note, which has to fit in the 0.12-second pause after
// the last keystroke: tokenising (the engine's own cost, the floor), the
// styling pass, and writing the formats into a QTextDocument, for the first
// restyle of a note, a restyle after one typed character, and a caret move
// (cached tokens). A bare one-format pass over the whole document is the
// floor of the document writes.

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

std::unique_ptr<QTextDocument> documentOf(const QString& text) {
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    QTextCursor(document.get()).insertText(text);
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

// One character typed in the middle: tokenise the new text and restyle a
// document that holds the previous styling.
void RestyleAfterTyping(benchmark::State& state) {
    const int middle = note().indexOf(u'\n', note().size() / 2);
    QString texts[2] = {note(), note()};
    texts[1].insert(middle, u'x');
    auto document = documentOf(texts[0]);
    MobileMarkdownStyling::apply(*document, texts[0],
                                 MobileMarkdownStyling::style(texts[0], MarkdownEngine::tokens(texts[0].toStdString()),
                                                              caretAt(middle)));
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
        current = next;
        state.ResumeTiming();
        const auto tokens = MarkdownEngine::tokens(texts[current].toStdString());
        MobileMarkdownStyling::apply(*document, texts[current],
                                     MobileMarkdownStyling::style(texts[current], tokens, caretAt(middle + 1)));
    }
}
BENCHMARK(RestyleAfterTyping)->Unit(benchmark::kMillisecond);

// The caret moves between two lines; the tokens are cached.
void RestyleForCaretMove(benchmark::State& state) {
    const auto tokens = MarkdownEngine::tokens(note().toStdString());
    auto document = documentOf(note());
    const int lines[2] = {static_cast<int>(note().size() / 3), static_cast<int>(note().size() / 3 * 2)};
    int turn = 0;
    for (auto _ : state) {
        turn = 1 - turn;
        MobileMarkdownStyling::apply(*document, note(), MobileMarkdownStyling::style(note(), tokens, caretAt(lines[turn])));
    }
}
BENCHMARK(RestyleForCaretMove)->Unit(benchmark::kMillisecond);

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

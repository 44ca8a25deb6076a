// The note list over a library of 10,000 notes, drawn headless with the
// software renderer (the slowest the app can draw with):
// - opening the library until the list model holds every listed note;
// - the list model alone taking 10,000 notes, beside copying the same notes;
// - the list's first frame in a window;
// - one frame of scrolling by a screen's height, through the whole list.
// A frame within 16.7 ms keeps scrolling smooth at 60 frames a second.
//
// The library is built once into a cache folder beside this program
// ("note-list-benchmark-cache", or that folder inside $YELK_BENCHMARK_CACHE).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "HeadlessWindowMain.hpp"
#include "MobileLibraryBenchmarkSupport.hpp"

Q_IMPORT_QML_PLUGIN(YelkMobilePlugin)

namespace {

namespace fs = std::filesystem;
using namespace yelk;

constexpr std::size_t libraryNotes = 10000;

/// A note of a title and two to six sentences, a tag now and then.
std::string markdown(std::mt19937_64& random, std::size_t index) {
    static const char* words[] = {"river", "budget", "garden", "letter", "quiet", "morning", "printer", "tulips",
                                  "meeting", "winter", "recipe", "draft", "orbit", "lantern", "harbour", "maple"};
    static const char* tags[] = {"work", "work/meetings", "home", "ideas/someday", "journal", "reading"};
    std::string text = "# " + std::string(words[random() % 16]) + " " + std::to_string(index) + "\n\n";
    for (int s = 0, n = 2 + static_cast<int>(random() % 5); s < n; ++s) {
        for (int w = 0, m = 6 + static_cast<int>(random() % 10); w < m; ++w) text += std::string(words[random() % 16]) + " ";
        text += ".\n";
    }
    if (random() % 3 == 0) text += std::string("#") + tags[random() % 6] + "\n";
    return text;
}

const fs::path& library() {
    static const fs::path root = [] {
        std::mt19937_64 random(20261214);
        return benchmarks::cachedLibrary(benchmarks::cacheFolder("note-list-benchmark-cache"), libraryNotes,
                                         [&](std::size_t i) {
                                             Note note(Uuid::random(), markdown(random, i),
                                                       Date{700000000.0 + static_cast<double>(i) * 3600});
                                             note.isPinned = i % 500 == 0;
                                             note.revision = 1;
                                             return note;
                                         });
    }();
    return root;
}

using benchmarks::environment;

/// The note list in a window of a phone's width, drawn once.
struct ListWindow {
    explicit ListWindow(MobileLibrary& library) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent state(&engine);
        state.setData("import QtQuick\nQtObject { property string selection: \"\"; property bool showSearch; "
                      "property bool searchFocused; property bool showCapture; property bool showTemplates; "
                      "property bool showImport; property bool showSettings; property var searchToEdit: null }",
                      QUrl());
        rootState.reset(state.create());
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/YelkMobile/MobileNoteList.qml")));
        root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{"library", QVariant::fromValue<QObject*>(&library)},
             {"rootState", QVariant::fromValue<QObject*>(rootState.get())}})));
        if (!root) return;
        window.resize(390, 844);
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(390, 844));
        window.show();
        window.grabWindow();
        view = root->findChild<QQuickItem*>(QStringLiteral("mobile.note.list"));
    }
    QQmlEngine engine;
    std::unique_ptr<QObject> rootState;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QQuickItem* view = nullptr;
};

void OpenUntilTheListModelIsFull(benchmark::State& state) {
    const fs::path& root = library();
    for (auto _ : state) {
        MobileLibrary controller(environment(), root, false);
        state.counters["notes"] = static_cast<double>(controller.notesModel()->count());
    }
}
BENCHMARK(OpenUntilTheListModelIsFull)->Unit(benchmark::kMillisecond)->Iterations(3);

void ListModelTakesAllNotes(benchmark::State& state) {
    const std::vector<Note> notes = NoteRepository(library()).notes(LibraryFilter::all(), "");
    for (auto _ : state) {
        MobileNoteListModel model;
        model.setNotes(notes);
        benchmark::DoNotOptimize(model.count());
    }
}
BENCHMARK(ListModelTakesAllNotes)->Unit(benchmark::kMillisecond)->Iterations(5);

void CopyingTheSameNotes(benchmark::State& state) {
    const std::vector<Note> notes = NoteRepository(library()).notes(LibraryFilter::all(), "");
    for (auto _ : state) {
        std::vector<Note> copy = notes;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(CopyingTheSameNotes)->Unit(benchmark::kMillisecond)->Iterations(5);

void FirstFrameOfTheList(benchmark::State& state) {
    MobileLibrary controller(environment(), library(), false);
    for (auto _ : state) {
        ListWindow list(controller);
        if (!list.view) state.SkipWithError("the note list did not load");
    }
}
BENCHMARK(FirstFrameOfTheList)->Unit(benchmark::kMillisecond)->Iterations(5);

/// Scrolls the list by `step` points a frame, back to the top at the end.
void scroll(benchmark::State& state, qreal step) {
    MobileLibrary controller(environment(), library(), false);
    ListWindow list(controller);
    if (!list.view) {
        state.SkipWithError("the note list did not load");
        return;
    }
    qreal y = 0;
    for (auto _ : state) {
        y += step;
        const qreal end = list.view->property("contentHeight").toDouble() - list.view->height();
        if (y > end) y = 0;
        list.view->setProperty("contentY", y);
        list.window.grabWindow();
    }
}

void ScrollFortyPointsPerFrame(benchmark::State& state) { scroll(state, 40); }
BENCHMARK(ScrollFortyPointsPerFrame)->Unit(benchmark::kMillisecond)->Iterations(600);

void ScrollOneScreenPerFrame(benchmark::State& state) { scroll(state, 700); }
BENCHMARK(ScrollOneScreenPerFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

/// The floor beneath scrolling: drawing the same list again without moving it.
void DrawTheListUnmoved(benchmark::State& state) { scroll(state, 0); }
BENCHMARK(DrawTheListUnmoved)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) { return yelk::benchmarks::runHeadless(argc, argv); }

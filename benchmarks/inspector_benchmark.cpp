// The "Inside this note" sheet on a 100 KB note with 200 headings and 200
// tasks, drawn headless with the software renderer:
// - the sheet's lists worked out from the draft and the store;
// - showing the sheet until its first frame is drawn (the lists included),
//   beside drawing the window without it.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "Editor/MobileInspector.hpp"
#include "HeadlessWindowMain.hpp"
#include "MobileLibraryBenchmarkSupport.hpp"

Q_IMPORT_QML_PLUGIN(YelkMobilePlugin)

namespace {

using namespace yelk;

/// About 100 KB: 200 sections, each a heading, a task and a paragraph.
std::string note() {
    std::string text = "# Inspector\n\n";
    for (int section = 0; section < 200; ++section) {
        text += "## Section " + std::to_string(section) + "\n\n- [ ] task " + std::to_string(section) + "\n\n";
        while (text.size() < static_cast<std::size_t>(section + 1) * 512) {
            text += "A paragraph with **bold**, *italic* and a [[Wiki link]] to read through.\n";
        }
    }
    return text;
}

/// A library holding the note, which the controller opens.
struct OpenNote {
    OpenNote() {
        const std::filesystem::path root = std::filesystem::path(folder.path().toStdString()) / "Local";
        Note stored(Uuid::random(), note(), Date{700000000.0});
        {
            NoteRepository store(root);
            stored = store.save(stored, false);
            store.setMetadata("mobile-seeded", Data{0x01});
        }
        library = std::make_unique<MobileLibrary>(benchmarks::environment(), root, false);
        library->select(stored.id);
    }
    QTemporaryDir folder;
    std::unique_ptr<MobileLibrary> library;
};

/// The sheet in a window of a tablet's size, closed.
struct SheetWindow {
    explicit SheetWindow(MobileLibrary& library) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        window.resize(1024, 768);
        window.show();
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/YelkMobile/MobileInspectorSheet.qml")));
        sheet.reset(component.createWithInitialProperties(
            {{"library", QVariant::fromValue<QObject*>(&library)},
             {"colors", QVariant::fromValue(library.colors())},
             {"parent", QVariant::fromValue<QObject*>(window.contentItem())}}));
        window.grabWindow();
    }
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> sheet;
};

void ListsOfTheNote(benchmark::State& state) {
    OpenNote open;
    MobileInspector inspector;
    inspector.setLibrary(open.library.get());
    for (auto _ : state) {
        inspector.setActive(true);
        benchmark::DoNotOptimize(inspector.tasks().size());
        state.PauseTiming();
        inspector.setActive(false);
        state.ResumeTiming();
    }
    inspector.setActive(true);
    state.counters["headings"] = static_cast<double>(inspector.headings().size());
    state.counters["tasks"] = static_cast<double>(inspector.tasks().size());
}
BENCHMARK(ListsOfTheNote)->Unit(benchmark::kMillisecond)->Iterations(20);

void ShowTheSheetUntilItsFirstFrame(benchmark::State& state) {
    OpenNote open;
    SheetWindow shown(*open.library);
    if (!shown.sheet) {
        state.SkipWithError("the sheet did not load");
        return;
    }
    for (auto _ : state) {
        shown.sheet->setProperty("shown", true);
        shown.window.grabWindow();
        state.PauseTiming();
        shown.sheet->setProperty("shown", false);
        shown.window.grabWindow();
        state.ResumeTiming();
    }
}
BENCHMARK(ShowTheSheetUntilItsFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

/// The floor: a frame of the same window without the sheet.
void DrawTheWindowWithoutTheSheet(benchmark::State& state) {
    OpenNote open;
    SheetWindow shown(*open.library);
    for (auto _ : state) {
        shown.window.contentItem()->update();
        shown.window.grabWindow();
    }
}
BENCHMARK(DrawTheWindowWithoutTheSheet)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return yelk::benchmarks::runHeadless(argc, argv); }

// Typing and opening in the note screen as the app shows it: a 1024 x 768
// window drawn with the software scene graph (the slowest the app can draw
// with), over a library holding realistic notes of 2 KB, 100 KB and 1 MB.
// Beside each, in the same run, the floor beneath it: a plain QML TextEdit
// in a Flickable holding the same text, given through TextEdit.text.
//
// - Echo: a key until the next frame is drawn, 50 keys typed into the middle
//   of the note at a typist's uneven pace (so restyles land between keys);
//   reported as the median and 90th percentile in milliseconds.
// - Restyle: from the arrival of its work (tokens and styling made off the
//   GUI thread) on the GUI thread until the restyled text is drawn, for
//   every restyle that ran while typing ("restyle_"), and the GUI thread's
//   work before that frame ("restyle_gui_").
// - Open: showing the note in the screen until its styled text is drawn;
//   for the floor, a TextEdit created, given the text and drawn.
// - Open/Window: the same note opened as a user opens it, in the app's whole
//   window over a large library (the mobile library of 100,000 notes,
//   $YELK_BENCHMARK_NOTES for another size, and the text-heavy library of
//   10,000 notes), chosen through the window's navigation, with its floor
//   measured in the same iterations ("ours_ms", "floor_ms", "x"). The
//   libraries are made once into cache folders beside this program (inside
//   $YELK_BENCHMARK_CACHE when set).
//
// The window's thread has 16 ms per frame at 60 frames a second.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>

#include "Editor/MobileMarkdownEditorHost.hpp"
#include "Editor/MobileNoteView.hpp"
#include "HeadlessAppWindow.hpp"
#include "Keyboard/MobileKeyboardRouter.hpp"
#include "MobileLibraryBenchmarkSupport.hpp"
#include "TextHeavyLibrary.hpp"

Q_IMPORT_QML_PLUGIN(YelkMobilePlugin)

namespace {

using namespace yelk;
using Clock = std::chrono::steady_clock;

constexpr int typedKeys = 50;
/// Milliseconds from one key to the next, in turn: quick runs and pauses
/// long enough for a restyle (0.12 s after the last key) to run between keys.
constexpr int pace[] = {45, 70, 180, 55, 260, 90, 40, 150};

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

/// Realistic Markdown of at least `bytes` UTF-8 bytes: sections with prose
/// paragraphs, emphasis, links, wiki links and tags, lists and tasks, quotes,
/// code blocks and a table now and then.
std::string realisticNote(std::size_t bytes) {
    static const char* words[] = {"the",     "garden",  "letter",  "river",    "budget", "quiet",  "morning",
                                  "printer", "meeting", "winter",  "recipe",   "draft",  "orbit",  "lantern",
                                  "harbour", "maple",   "and",     "with",     "a",      "for",    "review",
                                  "notes",   "station", "planned", "tomorrow", "ideas",  "across", "small"};
    std::mt19937 random(1554);
    auto word = [&] { return std::string(words[random() % std::size(words)]); };
    auto sentence = [&] {
        std::string s = word();
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        for (int i = 0, n = 6 + static_cast<int>(random() % 10); i < n; ++i) {
            switch (random() % 24) {
                case 0: s += " **" + word() + " " + word() + "**"; break;
                case 1: s += " *" + word() + "*"; break;
                case 2: s += " `" + word() + "()`"; break;
                case 3: s += " [" + word() + "](https://example.com/" + word() + ")"; break;
                case 4: s += " [[" + word() + " " + word() + "]]"; break;
                case 5: s += " #" + word(); break;
                default: s += " " + word();
            }
        }
        return s + ".";
    };
    std::string text = "# Field notes\n\n";
    for (int section = 1; text.size() < bytes; ++section) {
        text += "## " + sentence() + "\n\n";
        for (int p = 0, n = 1 + static_cast<int>(random() % 3); p < n; ++p) {
            text += sentence() + " " + sentence() + "\n\n";
        }
        switch (section % 5) {
            case 0:
                for (int i = 0; i < 4; ++i) text += std::string(i % 2 ? "- [x] " : "- [ ] ") + sentence() + "\n";
                break;
            case 1:
                for (int i = 0; i < 5; ++i) text += "- " + sentence() + "\n";
                break;
            case 2: text += "> " + sentence() + "\n> " + sentence() + "\n"; break;
            case 3:
                text += "```\nlet total = \"" + word() + "\" // " + word() + "\nreturn total\n```\n";
                break;
            default:
                text += "| Item | Qty |\n|------|-----|\n| " + word() + " | 2 |\n| " + word() + " | 7 |\n";
        }
        text += "\n";
    }
    return text;
}

struct Sizes {
    const char* name;
    std::size_t bytes;
};
constexpr Sizes sizes[] = {{"2KB", 2 * 1024}, {"100KB", 100 * 1024}, {"1MB", 1024 * 1024}};

const std::string& noteText(std::size_t bytes) {
    static std::map<std::size_t, std::string> texts;
    auto& text = texts[bytes];
    if (text.empty()) text = realisticNote(bytes);
    return text;
}

/// Spins the event loop for `ms` milliseconds (at least once).
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(std::max(ms, 0), &loop, &QEventLoop::quit);
    loop.exec();
}

/// Runs the event loop until `window` has drawn a frame, at most `timeoutMs`; false on time-out.
bool waitForFrame(QQuickWindow& window, int timeoutMs = 10000) {
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
    window.update();
    return loop.exec() == 0;
}

/// Spins the event loop until `done`, at most `timeoutMs`; false on time-out.
template <class Done>
bool waitUntil(Done done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void press(QQuickWindow& window, int key, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&window, &up);
}

/// The median and the 90th percentile of `samples`, into the benchmark's counters.
void report(benchmark::State& state, std::vector<double> samples, const std::string& prefix) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
    state.counters[prefix + "median_ms"] = at(0.5);
    state.counters[prefix + "p90_ms"] = at(0.9);
    state.counters[prefix + "max_ms"] = samples.back();
}

/// A window of 1024 x 768 with `root` in it, shown and drawn once.
struct Window {
    explicit Window(QQuickItem* item) : root(item) {
        window.resize(1024, 768);
        if (!root) return;
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(1024, 768));
        window.show();
        window.requestActivate();
        waitForFrame(window);
    }
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

/// A library in a folder of its own holding one small note and one note of each size.
struct Library {
    Library() {
        const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "Local";
        {
            NoteRepository store(folder);
            small = store.save(Note(Uuid::random(), "# Small\n\nA short note.\n", Date{700000000.0}), false).id;
            for (const Sizes& size : sizes) {
                notes[size.bytes] =
                    store.save(Note(Uuid::random(), noteText(size.bytes), Date{700000000.0}), false).id;
            }
        }
        controller = std::make_unique<MobileLibrary>(benchmarks::environment(), folder, false);
    }
    QTemporaryDir dir;
    Uuid small;
    std::map<std::size_t, Uuid> notes;
    std::unique_ptr<MobileLibrary> controller;
};

std::unique_ptr<Library> sharedLibrary;

/// The library of the run, made at first use and closed before the application ends.
Library& library() {
    if (!sharedLibrary) sharedLibrary = std::make_unique<Library>();
    return *sharedLibrary;
}

QString idText(const Uuid& id) { return QString::fromStdString(id.string()); }

/// What a note screen item shows: its view model, its editor and whether
/// the editor's text is styled.
struct ShownNote {
    QQuickItem* screen = nullptr;

    MobileNoteView* view() const { return screen ? screen->property("view").value<MobileNoteView*>() : nullptr; }
    MobileTextView* textView() const {
        MobileNoteView* shown = view();
        return shown && shown->editor() ? shown->editor()->textView() : nullptr;
    }
    MobileMarkdownEditorHost* host() const {
        auto* content = screen ? screen->findChild<QObject*>(QStringLiteral("mobile.note.content")) : nullptr;
        auto* editor = content ? content->property("item").value<QObject*>() : nullptr;
        return editor ? editor->property("host").value<MobileMarkdownEditorHost*>() : nullptr;
    }
    /// The text the editor shows is styled.
    bool styled() const {
        MobileMarkdownEditorHost* editor = host();
        MobileTextView* text = textView();
        return editor && text && editor->coordinator() && editor->coordinator()->cachedSource == text->text();
    }
    /// The screen shows the note `id` in full, styled.
    bool shows(const Uuid& id) const {
        MobileNoteView* shown = view();
        MobileTextView* text = textView();
        return shown && shown->hasCurrent() && QUuid(shown->noteID()) == QUuid(idText(id)) && text &&
               text->length() > 0 && text->text() == shown->text() && styled();
    }
};

/// The app's note screen in a window, showing the small note first.
struct NoteScreen {
    NoteScreen() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/YelkMobile/MobileNoteScreen.qml")));
        window = std::make_unique<Window>(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{"library", QVariant::fromValue<QObject*>(library().controller.get())},
             {"keyboard", QVariant::fromValue<QObject*>(&router)},
             {"noteID", idText(library().small)}})));
        if (!window->root) qFatal("The note screen did not load: %s", qPrintable(component.errorString()));
        view = window->root->property("view").value<MobileNoteView*>();
    }
    ~NoteScreen() { window.reset(); }

    ShownNote shown() const { return {window->root.get()}; }
    MobileTextView* textView() const { return view->editor()->textView(); }
    MobileMarkdownEditorHost* host() const { return shown().host(); }
    bool styled() const { return shown().styled(); }
    /// Shows the note `id` and waits until its styled text is drawn.
    bool open(const Uuid& id) {
        window->root->setProperty("noteID", idText(id));
        return waitUntil([&] { return shown().shows(id); }) && waitForFrame(window->window);
    }

    QQmlEngine engine;
    MobileKeyboardRouter router;
    std::unique_ptr<Window> window;
    MobileNoteView* view = nullptr;
};

/// A plain TextEdit in a Flickable, as wide as the editor's text column.
std::unique_ptr<Window> plainTextEdit(QQmlEngine& engine, const QString& text) {
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        Flickable {
            id: flick
            property alias text: edit.text
            property alias edit: edit
            contentWidth: width; contentHeight: edit.height; clip: true
            TextEdit {
                id: edit
                width: flick.width
                height: Math.max(implicitHeight, flick.height)
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                leftPadding: 152; rightPadding: 152; topPadding: 24; bottomPadding: 64
                font.family: "DejaVu Sans"; font.pixelSize: 17
                onCursorRectangleChanged: {
                    const r = cursorRectangle
                    if (r.y < flick.contentY) flick.contentY = r.y
                    else if (r.y + r.height > flick.contentY + flick.height)
                        flick.contentY = r.y + r.height - flick.height
                }
            }
        })",
                      QUrl());
    return std::make_unique<Window>(
        qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"text", text}})));
}

/// Where typing goes: the end of a prose line in the middle of `text`.
int middleOf(const QString& text) {
    const int middle = static_cast<int>(text.indexOf(u"\n\n", text.size() / 2));
    return middle < 0 ? static_cast<int>(text.size()) : middle;
}

/// Types the benchmark's keys into `window`, each timed until the next frame.
void typeKeys(benchmark::State& state, QQuickWindow& window) {
    static const QString letters = QStringLiteral("typing at the speed of a plain field ");
    std::vector<double> echoes;
    int key = 0;
    for (auto _ : state) {
        const QChar letter = letters[key % letters.size()];
        const Clock::time_point start = Clock::now();
        press(window, letter == u' ' ? Qt::Key_Space : Qt::Key_A + (letter.unicode() - u'a'), QString(letter));
        if (!waitForFrame(window)) state.SkipWithError("no frame after a key");
        const double echo = milliseconds(Clock::now() - start);
        echoes.push_back(echo);
        state.SetIterationTime(echo / 1000);
        idle(pace[key % std::size(pace)] - static_cast<int>(echo));
        ++key;
    }
    report(state, echoes, "");
}

void EchoInTheNoteScreen(benchmark::State& state, std::size_t bytes) {
    NoteScreen screen;
    if (!screen.open(library().notes.at(bytes))) {
        state.SkipWithError("the note was not styled");
        return;
    }
    MobileMarkdownEditorHost* host = screen.host();
    // Restyles: the arrival of their work until the restyled text is drawn.
    std::vector<double> restyles;
    std::vector<double> writes;
    std::optional<Clock::time_point> delivered;
    QMetaObject::Connection frames =
        QObject::connect(&screen.window->window, &QQuickWindow::frameSwapped, [&] {
            if (delivered) restyles.push_back(milliseconds(Clock::now() - *delivered));
            delivered.reset();
        });
    // Work still on its way when the measuring ends finishes unmeasured.
    const auto measuring = std::make_shared<bool>(true);
    int finished = 0;
    host->setStylingClock(MobileScheduler::continuous(), [&, measuring](std::shared_ptr<MobileRestyleScheduler::Work> work) {
        work->finish = [&, measuring, finish = work->finish] {
            if (!*measuring) return finish();
            ++finished;
            const Clock::time_point arrived = Clock::now();
            finish();
            // A result for a text typed on meanwhile is dropped: no restyle.
            if (!screen.styled()) return;
            delivered = arrived;
            writes.push_back(milliseconds(Clock::now() - arrived));
        };
        MobileRestyleScheduler::threadPool()(std::move(work));
    });
    // The new clock restyles the whole note at once; typing starts after it.
    waitUntil([&] { return finished > 0 && screen.styled(); });
    screen.view->editor()->focus();
    const int caret = middleOf(screen.textView()->text());
    screen.textView()->setSelectedRange({caret, 0});
    screen.textView()->scrollRangeToVisible({caret, 0});
    idle(300);
    restyles.clear();
    writes.clear();
    typeKeys(state, screen.window->window);
    idle(400);
    *measuring = false;
    QObject::disconnect(frames);
    report(state, restyles, "restyle_");
    report(state, writes, "restyle_gui_");
    // Back to the small note, which saves the typed keys into the note.
    screen.open(library().small);
}

void EchoInAPlainTextEdit(benchmark::State& state, std::size_t bytes) {
    QQmlEngine engine;
    auto window = plainTextEdit(engine, QString::fromStdString(noteText(bytes)));
    QQuickItem* edit = window->root->property("edit").value<QQuickItem*>();
    edit->forceActiveFocus();
    edit->setProperty("cursorPosition", middleOf(window->root->property("text").toString()));
    idle(300);
    typeKeys(state, window->window);
}

void OpenInTheNoteScreen(benchmark::State& state, std::size_t bytes) {
    NoteScreen screen;
    for (auto _ : state) {
        state.PauseTiming();
        screen.open(library().small);
        idle(50);
        state.ResumeTiming();
        if (!screen.open(library().notes.at(bytes))) state.SkipWithError("the note was not styled");
    }
}

void OpenInAPlainTextEdit(benchmark::State& state, std::size_t bytes) {
    QQmlEngine engine;
    const QString text = QString::fromStdString(noteText(bytes));
    for (auto _ : state) {
        auto window = plainTextEdit(engine, text);
        if (!window->root) state.SkipWithError("the TextEdit did not load");
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}

// --- Opening through the window ---------------------------------------------------------

/// The libraries a note is opened in through the window.
enum class Shelf { mobile, textHeavy };

/// The notes of the mobile library ($YELK_BENCHMARK_NOTES, 100,000 by default).
std::size_t mobileNotes() {
    static const std::size_t count = benchmarks::configuredCount("YELK_BENCHMARK_NOTES", 100000);
    return count;
}

/// A copy of a shelf's library in a folder of its own, with a small note and
/// the notes of 100 KB and 1 MB added (pinned, so the list shows them on top).
struct WindowLibrary {
    explicit WindowLibrary(Shelf shelf) {
        const std::filesystem::path built =
            shelf == Shelf::mobile ? benchmarks::mobileLibrary(mobileNotes())
                                   : benchmarks::textHeavyLibrary(benchmarks::cacheFolder("editor-window-benchmark-cache"));
        folder = std::filesystem::path(dir.path().toStdString()) / "Local";
        benchmarks::copyTextHeavyLibrary(built, folder);
        NoteRepository store(folder);
        const auto pinned = [](std::string text) {
            Note note(Uuid::random(), std::move(text), Date{800000000.0});
            note.isPinned = true;
            return note;
        };
        small = store.save(pinned("# Small\n\nA short note.\n"), true).id;
        for (const Sizes& size : sizes) notes[size.bytes] = store.save(pinned(noteText(size.bytes)), true).id;
    }
    QTemporaryDir dir;
    std::filesystem::path folder;
    Uuid small;
    std::map<std::size_t, Uuid> notes;
};

WindowLibrary& windowLibrary(Shelf shelf) {
    static std::map<Shelf, std::unique_ptr<WindowLibrary>> made;
    auto& library = made[shelf];
    if (!library) library = std::make_unique<WindowLibrary>(shelf);
    return *library;
}

/// Opens a note as a user does: the app's whole window over `shelf`'s
/// library, the note chosen through the window's navigation (the call a
/// click in the note list makes), from another note on view, timed until the
/// frame that shows its styled text. Beside it in each iteration, the floor:
/// a plain TextEdit created, given the same text and drawn.
void OpenThroughTheWindow(benchmark::State& state, Shelf shelf, std::size_t bytes) {
    WindowLibrary& shelved = windowLibrary(shelf);
    benchmarks::HeadlessAppWindow app(shelved.folder, MobileScheduler::continuous());
    if (!app.shown()) return state.SkipWithError("the window did not load");
    if (!waitUntil([&] { return app.library().generation() > 0 && app.navigation(); }, 120000)) {
        const std::string why = "the lists were not read (" + app.library().errorMessage().toStdString() +
                                (app.navigation() ? ")" : ", no navigation)");
        return state.SkipWithError(why.c_str());
    }
    MobileRootNavigation& navigation = *app.navigation();
    const auto open = [&](const Uuid& id) {
        if (!navigation.openNote(idText(id))) return false;
        return waitUntil([&] { return ShownNote{app.find(QStringLiteral("noteScreen"))}.shows(id); }) &&
               waitForFrame(app.window());
    };
    QQmlEngine engine;
    const QString text = QString::fromStdString(noteText(bytes));
    double ours = 0, floor = 0;
    for (auto _ : state) {
        if (!open(shelved.small)) return state.SkipWithError("the small note was not shown");
        idle(50);
        Clock::time_point start = Clock::now();
        if (!open(shelved.notes.at(bytes))) return state.SkipWithError("the note was not styled");
        const double opened = milliseconds(Clock::now() - start);
        ours += opened;
        state.SetIterationTime(opened / 1000);
        start = Clock::now();
        auto plain = plainTextEdit(engine, text);
        if (!plain->root) return state.SkipWithError("the TextEdit did not load");
        floor += milliseconds(Clock::now() - start);
        plain.reset();
        idle(50);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["x"] = ours / floor;
    state.counters["notes"] = static_cast<double>(app.library().allNotes().size());
}

void registerAll() {
    for (const Sizes& size : sizes) {
        const std::size_t bytes = size.bytes;
        benchmark::RegisterBenchmark((std::string("Echo/NoteScreen/") + size.name).c_str(),
                                     [bytes](benchmark::State& s) { EchoInTheNoteScreen(s, bytes); })
            ->Iterations(typedKeys)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Echo/PlainTextEdit/") + size.name).c_str(),
                                     [bytes](benchmark::State& s) { EchoInAPlainTextEdit(s, bytes); })
            ->Iterations(typedKeys)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const Sizes& size : sizes) {
        const std::size_t bytes = size.bytes;
        benchmark::RegisterBenchmark((std::string("Open/NoteScreen/") + size.name).c_str(),
                                     [bytes](benchmark::State& s) { OpenInTheNoteScreen(s, bytes); })
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Open/PlainTextEdit/") + size.name).c_str(),
                                     [bytes](benchmark::State& s) { OpenInAPlainTextEdit(s, bytes); })
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto& [shelf, shelfName] : {std::pair{Shelf::mobile, "MobileLibrary"}, std::pair{Shelf::textHeavy, "TextHeavyLibrary"}}) {
        for (const Sizes& size : sizes) {
            const std::size_t bytes = size.bytes;
            if (bytes < 100 * 1024) continue;
            benchmark::RegisterBenchmark((std::string("Open/Window/") + shelfName + "/" + size.name).c_str(),
                                         [shelf, bytes](benchmark::State& s) { OpenThroughTheWindow(s, shelf, bytes); })
                ->Iterations(5)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sharedLibrary.reset();
    return 0;
}

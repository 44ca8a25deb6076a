/*
 * Turns the library's current draft and store into the lists an inspector sheet shows. refresh
 * runs on each connected library signal and on activation; it snapshots the draft, its headings
 * and task tokens, and the selected note's attachments and backlinks. The getters turn those
 * snapshots into QVariantMap rows. rows() flattens sections, hints and items into one ordered list
 * whose item indices match what toggleTask, showHeading and asset take back. toggleTask edits only
 * while the library's draft still equals the snapshot, since the task ranges were found in that
 * text.
 */
#include "Editor/MobileInspector.hpp"

#include <algorithm>

#include "Platform/Regex.hpp"
#include "Platform/UniformType.hpp"

namespace yelk {

namespace {

// The task fits the text it was found in.
bool fits(const QString& text, const MarkdownToken& task) {
    // Location and length are also checked on their own, so a negative range fails as well as one
    // past the text's end.
    return task.range.location >= 0 && task.range.length >= 0 && task.range.end() <= text.size();
}

// Line feed, carriage return and the three other Unicode line and paragraph breaks end a line.
bool isLineEnd(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029);
}

}  // namespace

MobileInspector::MobileInspector(QObject* parent) : QObject(parent) {}

void MobileInspector::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    library_ = library;
    // Drops the old library's connections before making new ones, so a replaced library stops
    // triggering refresh.
    connectLibrary();
    emit libraryChanged();
    refresh();
}

void MobileInspector::setEditor(MobileEditorController* editor) {
    if (editor_ == editor) return;
    editor_ = editor;
    emit editorChanged();
}

void MobileInspector::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    emit activeChanged();
    // Going inactive also refreshes, which empties every list because refresh fills them only
    // while active.
    refresh();
}

void MobileInspector::connectLibrary() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    if (!library_) return;
    for (const auto signal : {&MobileLibrary::draftChanged, &MobileLibrary::selectedIDChanged,
                              &MobileLibrary::repositoryChanged, &MobileLibrary::generationChanged})
        connections_ << connect(library_, signal, this, &MobileInspector::refresh);
}

void MobileInspector::refresh() {
    // Every list is emptied first, so listsChanged still fires, with empty lists, when the sheet
    // is inactive or has no library.
    draft_.clear();
    headings_.clear();
    tasks_.clear();
    assets_.clear();
    backlinks_.clear();
    if (active_ && library_) {
        // draft_ keeps the exact text the task ranges were found in; taskTitle reads it and
        // toggleTask compares against it.
        draft_ = library_->draft();
        const std::string text = draft_.toStdString();
        headings_ = MarkdownEngine::headings(text);
        for (auto& token : MarkdownEngine::tokens(text)) {
            if (token.kind.is(MarkdownToken::Kind::Case::task)) tasks_.push_back(std::move(token));
        }
        // Without a selected note the store would list every attachment of
        // the library, protected notes' file names included: none are shown.
        const auto& selected = library_->selectedID();
        if (const NoteRepository* repository = library_->repository(); repository && selected) {
            try {
                // Separate try blocks: a failing attachment lookup still lets the backlinks load,
                // and the other way round.
                assets_ = repository->attachments(selected);
            } catch (const std::exception&) {
                assets_.clear();  // the section shows its hint
            }
            try {
                backlinks_ = repository->backlinks(*selected);
            } catch (const std::exception&) {
                backlinks_.clear();
            }
        }
    }
    emit listsChanged();
}

QVariantList MobileInspector::headings() const {
    QVariantList rows;
    for (const auto& heading : headings_) {
        // indent is 12 per level below the first: level 1 gives 0, level 3 gives 24, and level 0
        // or less is clamped to 0.
        rows << QVariantMap{{"title", QString::fromStdString(heading.title)},
                            {"level", heading.level},
                            {"indent", 12 * std::max(0, heading.level - 1)}};
    }
    return rows;
}

QVariantList MobileInspector::tasks() const {
    QVariantList rows;
    for (const auto& task : tasks_) {
        rows << QVariantMap{{"title", taskTitle(draft_, task)}, {"done", task.kind.isDone()}};
    }
    return rows;
}

QVariantList MobileInspector::assets() const {
    QVariantList rows;
    for (const auto& asset : assets_) {
        rows << QVariantMap{{"name", QString::fromStdString(asset.name)}, {"symbol", assetSymbol(asset.contentType)}};
    }
    return rows;
}

QVariantList MobileInspector::backlinks() const {
    QVariantList rows;
    for (const auto& note : backlinks_) {
        rows << QVariantMap{{"title", QString::fromStdString(note.title)},
                            {"noteID", QString::fromStdString(note.id.string())}};
    }
    return rows;
}

QVariantList MobileInspector::rows() const {
    QVariantList all;
    const auto section = [&](const QString& name, const QString& title) {
        all << QVariantMap{{"kind", "section"}, {"object", "inspector." + name}, {"title", title}};
    };
    const auto hint = [&](const QString& name, const QString& text) {
        all << QVariantMap{{"kind", "hint"}, {"object", "inspector." + name + ".hint"}, {"title", text}};
    };
    const auto list = [&](const QString& kind, const QVariantList& rows) {
        // index counts within one list, matching what toggleTask, showHeading and asset expect:
        // the third task row gets index 2 and object inspector.task.2.
        for (qsizetype index = 0; index < rows.size(); ++index) {
            QVariantMap row = rows[index].toMap();
            row.insert("kind", kind);
            row.insert("object", QStringLiteral("inspector.%1.%2").arg(kind).arg(index));
            row.insert("index", index);
            all << row;
        }
    };
    section("outline", "Outline");
    if (headings_.empty()) hint("outline", "Add a heading with # to make an outline.");
    list("heading", headings());
    // Tasks get a section only when some exist and never a hint; the other three sections always
    // show.
    if (!tasks_.empty()) section("tasks", "Tasks");
    list("task", tasks());
    section("attachments", "Attachments");
    if (assets_.empty()) hint("attachments", "Add a file or photo from the note actions menu.");
    list("asset", assets());
    section("backlinks", "Backlinks");
    if (backlinks_.empty()) hint("backlinks", "Notes that link here will appear here.");
    list("backlink", backlinks());
    return all;
}

QString MobileInspector::taskTitle(const QString& draft, const MarkdownToken& task) {
    if (!fits(draft, task)) return QStringLiteral("Task");
    // Widens the task's range to its whole line, back to the previous line end and forward to the
    // next.
    auto start = task.range.location;
    while (start > 0 && !isLineEnd(draft.at(start - 1))) --start;
    auto end = task.range.end();
    while (end < draft.size() && !isLineEnd(draft.at(end))) ++end;
    // The line terminator belongs to the line ("\r\n" as one).
    if (end < draft.size()) end += draft.at(end) == u'\r' && end + 1 < draft.size() && draft.at(end + 1) == u'\n' ? 2 : 1;
    QString line = draft.mid(start, end - start);
    // Compiled once; it matches leading space, a -, * or + bullet, a space, a box holding space, x
    // or X, and the space after. Example: "  - [x] Buy milk\n" loses its marker, and trimming
    // removes the terminator, leaving "Buy milk".
    static const auto marker = regex::Pattern::compile(uR"re(^\s*[-*+] \[[ xX]\]\s*)re");
    if (marker) {
        if (auto match = marker->firstMatch(line.toStdU16String()); match && match->range.location == 0)
            line.remove(0, static_cast<qsizetype>(match->range.length));
    }
    line = line.trimmed();
    return line.isEmpty() ? QStringLiteral("Untitled task") : line;
}

QString MobileInspector::assetSymbol(const std::string& contentType) {
    const auto type = platform::UniformType::forIdentifier(contentType);
    return type && type->isImage ? QStringLiteral("photo") : QStringLiteral("doc");
}

void MobileInspector::toggleTask(int index) {
    if (!library_ || library_->isLocked() || index < 0 || index >= static_cast<int>(tasks_.size())) return;
    const MarkdownToken& task = tasks_[static_cast<std::size_t>(index)];
    QString text = library_->draft();
    // A draft that changed since the last refresh means the stored range may point at other text,
    // so nothing is edited.
    if (text != draft_ || !fits(text, task)) return;
    static const auto box = regex::Pattern::compile(uR"re(\[[ xX]\])re");
    if (!box) return;
    const auto match = box->firstMatch(
        text.mid(static_cast<qsizetype>(task.range.location), static_cast<qsizetype>(task.range.length))
            .toStdU16String());
    if (!match) return;
    // Offsets add up from the draft start: a task at 10 whose box is matched at 2 has its inner
    // character at 10 + 2 + 1 = 13, set to a space when done and x otherwise.
    text[static_cast<qsizetype>(task.range.location + match->range.location + 1)] =
        task.kind.isDone() ? u' ' : u'x';
    library_->edit(text);
    library_->flush();
}

void MobileInspector::showHeading(int index) {
    if (index < 0 || index >= static_cast<int>(headings_.size()) || !editor_) return;
    MobileTextView* view = editor_->textView();
    if (!view) return;
    const MarkdownHeading& heading = headings_[static_cast<std::size_t>(index)];
    // A zero-length selection at the heading's start places the caret; the whole heading range is
    // then scrolled into view.
    view->setSelectedRange(TextRange{heading.range.location, 0});
    view->scrollRangeToVisible(heading.range);
}

QVariant MobileInspector::asset(int index) const {
    // An index out of range gives a null QVariant.
    if (index < 0 || index >= static_cast<int>(assets_.size())) return {};
    return QVariant::fromValue(assets_[static_cast<std::size_t>(index)]);
}

}  // namespace yelk

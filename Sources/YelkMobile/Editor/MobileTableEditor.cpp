/*
 * Keeps an optional working copy of one table draft and exposes it to QML as counts, lists and
 * per-field getters and setters. Header and cell setters write straight into the copy and emit
 * nothing. Alignment, row and column changes go through change(), which runs a lambda on the copy
 * and then emits gridChanged. setDraft replaces the copy, clears the error and emits both
 * draftChanged and gridChanged. save hands the copy to the controller's applyTable and then either
 * closes the sheet through setDraft(std::nullopt) or shows the stale message and keeps the copy.
 */
#include "Editor/MobileTableEditor.hpp"

#include <algorithm>

namespace yelk {

namespace {

using Alignment = MarkdownTableDraft::Alignment;

// True only for 0 <= index < count; the sign is checked before the cast, so a negative index never
// becomes a huge size_t that could pass the size test.
bool within(int index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

QString qstring(const std::string& text) { return QString::fromStdString(text); }

/// The text of a header or cell as typed, its tabs spaces: a tab would break the table it is written into.
std::string fieldText(const QString& text) {
    std::string result = text.toStdString();
    std::ranges::replace(result, '\t', ' ');
    return result;
}

}  // namespace

MobileTableEditor::MobileTableEditor(MobileEditorController* editor, QObject* parent)
    : QObject(parent), editor_(editor) {}

void MobileTableEditor::setDraft(std::optional<MarkdownTableDraft> draft) {
    // Only the step from no draft to no draft is skipped, so cancel on a closed sheet emits
    // nothing; any other call, even one with an equal draft, emits both signals.
    if (!draft_ && !draft) return;
    draft_ = std::move(draft);
    // Clearing here means a refused save's message lasts only until the sheet closes or another
    // draft is opened.
    setError(QString());
    emit draftChanged();
    emit gridChanged();
}

QString MobileTableEditor::title() const {
    return draft_ && draft_->isInsertion() ? QStringLiteral("Insert table") : QStringLiteral("Edit table");
}

QString MobileTableEditor::saveText() const {
    return draft_ && draft_->isInsertion() ? QStringLiteral("Insert") : QStringLiteral("Save");
}

int MobileTableEditor::columnCount() const { return draft_ ? static_cast<int>(draft_->headers.size()) : 0; }

int MobileTableEditor::rowCount() const { return draft_ ? static_cast<int>(draft_->rows.size()) : 0; }

QStringList MobileTableEditor::headers() const {
    QStringList list;
    if (draft_) {
        for (const auto& header : draft_->headers) list << qstring(header);
    }
    return list;
}

QVariantList MobileTableEditor::rows() const {
    QVariantList list;
    if (!draft_) return list;
    for (const auto& row : draft_->rows) {
        QStringList cells;
        for (const auto& cell : row) cells << qstring(cell);
        list << QVariant(cells);
    }
    return list;
}

QStringList MobileTableEditor::alignmentTitles() const {
    QStringList list;
    if (draft_) {
        for (const auto alignment : draft_->alignments) list << qstring(MarkdownTableDraft::title(alignment));
    }
    return list;
}

QStringList MobileTableEditor::allAlignmentTitles() {
    QStringList list;
    for (const auto alignment : MarkdownTableDraft::allAlignments) list << qstring(MarkdownTableDraft::title(alignment));
    return list;
}

QString MobileTableEditor::header(int column) const {
    return draft_ && within(column, draft_->headers.size()) ? qstring(draft_->headers[static_cast<std::size_t>(column)])
                                                             : QString();
}

void MobileTableEditor::setHeader(int column, const QString& text) {
    if (!draft_ || !within(column, draft_->headers.size())) return;
    // Typing changes one field: the grid is not redrawn under it.
    draft_->headers[static_cast<std::size_t>(column)] = fieldText(text);
}

QString MobileTableEditor::cell(int row, int column) const {
    // A row outside the draft gives an empty string, and so does a column past the end of a
    // shorter row.
    if (!draft_ || !within(row, draft_->rows.size())) return {};
    const auto& cells = draft_->rows[static_cast<std::size_t>(row)];
    return within(column, cells.size()) ? qstring(cells[static_cast<std::size_t>(column)]) : QString();
}

void MobileTableEditor::setCell(int row, int column, const QString& text) {
    if (!draft_ || !within(row, draft_->rows.size())) return;
    auto& cells = draft_->rows[static_cast<std::size_t>(row)];
    // A column outside this row is ignored without a signal, like the row check above.
    if (within(column, cells.size())) cells[static_cast<std::size_t>(column)] = fieldText(text);
}

int MobileTableEditor::alignment(int column) const {
    // Returns the enum value cast to int; 0 when there is no draft or the column is out of range.
    if (!draft_ || !within(column, draft_->alignments.size())) return 0;
    return static_cast<int>(draft_->alignments[static_cast<std::size_t>(column)]);
}

void MobileTableEditor::setAlignment(int column, int index) {
    // Both the column and the alignment index are checked first, so an invalid call never reaches
    // change() and emits no gridChanged.
    if (!draft_ || !within(column, draft_->alignments.size()) ||
        !within(index, MarkdownTableDraft::allAlignments.size()))
        return;
    change([&](MarkdownTableDraft& draft) {
        draft.alignments[static_cast<std::size_t>(column)] =
            MarkdownTableDraft::allAlignments[static_cast<std::size_t>(index)];
    });
}

template <class Change>
void MobileTableEditor::change(Change&& change) {
    // Without a draft the lambda never runs and no signal is sent.
    if (!draft_) return;
    change(*draft_);
    emit gridChanged();
}

void MobileTableEditor::addRow() {
    change([](MarkdownTableDraft& draft) { draft.addRow(); });
}

void MobileTableEditor::addColumn() {
    change([](MarkdownTableDraft& draft) { draft.addColumn(); });
}

void MobileTableEditor::removeRow(int row) {
    // The row index is passed on unchecked; bounds and the only-row rule are left to
    // MarkdownTableDraft::removeRow, and gridChanged is emitted either way.
    change([row](MarkdownTableDraft& draft) { draft.removeRow(row); });
}

void MobileTableEditor::removeColumn(int column) {
    change([column](MarkdownTableDraft& draft) { draft.removeColumn(column); });
}

void MobileTableEditor::save() {
    if (!draft_) return;
    // editor_ is a QPointer, so once the controller is gone it reads null and the save takes the
    // error branch; a false applyTable does the same, keeping the copy so the user can cancel.
    if (editor_ && editor_->applyTable(*draft_)) {
        setDraft(std::nullopt);
    } else {
        setError(QString::fromLatin1(staleMessage));
    }
}

void MobileTableEditor::setError(const QString& error) {
    // An equal message emits nothing, so repeated refused saves send errorChanged only once.
    if (error_ == error) return;
    error_ = error;
    emit errorChanged();
}

}  // namespace yelk

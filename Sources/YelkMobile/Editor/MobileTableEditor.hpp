#pragma once
// The table sheet's working copy of one table draft: the grid's headers,
// cells and alignments, rows and columns added and removed, and the save that
// writes the table into the editor only while the note text is still the one
// the draft was made from. Nothing reaches the note before the save.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQmlIntegration>
#include <optional>

#include "Editor/MobileEditorController.hpp"
#include "YelkCore/Markdown/MarkdownEditing.hpp"

namespace yelk {

class MobileTableEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note screen owns its table editor")
    /// A draft is being edited: the sheet is shown.
    Q_PROPERTY(bool hasDraft READ hasDraft NOTIFY draftChanged)
    /// "Insert table" for a new table, else "Edit table".
    Q_PROPERTY(QString title READ title NOTIFY draftChanged)
    /// "Insert" for a new table, else "Save".
    Q_PROPERTY(QString saveText READ saveText NOTIFY draftChanged)
    Q_PROPERTY(int columnCount READ columnCount NOTIFY gridChanged)
    Q_PROPERTY(int rowCount READ rowCount NOTIFY gridChanged)
    Q_PROPERTY(QStringList headers READ headers NOTIFY gridChanged)
    /// Each row's cells, a list of texts each.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY gridChanged)
    /// Each column's alignment title ("None", "Left", "Center", "Right").
    Q_PROPERTY(QStringList alignmentTitles READ alignmentTitles NOTIFY gridChanged)
    /// The four alignments' titles, in order.
    Q_PROPERTY(QStringList allAlignmentTitles READ allAlignmentTitles CONSTANT)
    /// The message of a refused save; stays until the sheet closes.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
public:
    explicit MobileTableEditor(MobileEditorController* editor, QObject* parent = nullptr);

    bool hasDraft() const { return draft_.has_value(); }
    /// The working copy, while there is one.
    const std::optional<MarkdownTableDraft>& draft() const { return draft_; }
    /// Edits a copy of `draft` (none closes the sheet); the message is cleared.
    void setDraft(std::optional<MarkdownTableDraft> draft);

    QString title() const;
    QString saveText() const;
    int columnCount() const;
    int rowCount() const;
    QStringList headers() const;
    QVariantList rows() const;
    QStringList alignmentTitles() const;
    static QStringList allAlignmentTitles();
    const QString& error() const { return error_; }

    /// Header `column`; "" outside the draft.
    Q_INVOKABLE QString header(int column) const;
    /// Sets header `column`, a tab as a space; ignored outside the draft.
    Q_INVOKABLE void setHeader(int column, const QString& text);
    /// The cell at `row`, `column`; "" outside the draft.
    Q_INVOKABLE QString cell(int row, int column) const;
    /// Sets the cell at `row`, `column`, a tab as a space; ignored outside the draft.
    Q_INVOKABLE void setCell(int row, int column, const QString& text);
    /// The index of column `column`'s alignment in the four; 0 (none) outside the draft.
    Q_INVOKABLE int alignment(int column) const;
    /// Sets column `column`'s alignment to the `index`th of the four; ignored outside them.
    Q_INVOKABLE void setAlignment(int column, int index);

    Q_INVOKABLE void addRow();
    Q_INVOKABLE void addColumn();
    /// Removes row `row` unless it is the only one.
    Q_INVOKABLE void removeRow(int row);
    /// Removes column `column` unless it is the only one.
    Q_INVOKABLE void removeColumn(int column);

    /// Writes the table into the editor and closes the sheet; when the editor
    /// refuses (the note changed), shows the message and keeps the copy.
    Q_INVOKABLE void save();
    /// Drops the working copy, closing the sheet.
    Q_INVOKABLE void cancel() { setDraft(std::nullopt); }

    static constexpr const char* staleMessage =
        "This note changed while the table was open. Cancel and reopen the table to edit the latest version.";

signals:
    void draftChanged();
    void gridChanged();
    void errorChanged();

private:
    /// Applies `change` to the working copy and redraws the grid.
    template <class Change>
    void change(Change&& change);
    void setError(const QString& error);

    QPointer<MobileEditorController> editor_;
    std::optional<MarkdownTableDraft> draft_;
    QString error_;
};

}  // namespace yelk

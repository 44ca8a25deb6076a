#pragma once
// The text source of an editor view under test: it keeps the text as the note
// screen keeps its draft, and counts the changes the editor hands it.

#include <QString>
#include <utility>

#include "Editor/MobileEditorText.hpp"

namespace yelk::editortest {

class EditorTextSource final : public MobileEditorText {
public:
    explicit EditorTextSource(QString text = {}) : text_(std::move(text)) {}

    QString text() const override { return text_; }
    void edit(const QString& text) override {
        text_ = text;
        ++edits;
    }
    /// Replaces the text as a change elsewhere would, announcing it.
    void replace(const QString& text) {
        text_ = text;
        emit textChanged();
    }

    /// How many changes the editor handed over.
    int edits = 0;

private:
    QString text_;
};

}  // namespace yelk::editortest

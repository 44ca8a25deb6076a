#pragma once
// The texts the note list shows and speaks for a note: the row's date, the
// row's accessibility value, the header's count line, and a title as every
// place that may shorten it shows it. Dates follow the user's locale and time
// zone.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>
#include <string>
#include <vector>

#include "YelkCore/Store/Models.hpp"

namespace yelk {

class MobileNoteText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit MobileNoteText(QObject* parent = nullptr) : QObject(parent) {}

    /// The fields of a note that its spoken value is made of.
    struct Details {
        bool isPinned = false;
        bool isProtected = false;
        std::string excerpt;
        bool isArchived = false;
        bool isTrashed = false;
        Date modifiedAt;
        std::vector<std::string> tags;
    };

    /// The row's date: the long date style without the time ("June 3, 2026").
    static std::string rowDate(Date date);
    /// The spoken value of a note's row: "Pinned", "Protected note" or the
    /// excerpt when not empty, "Archived", "In Trash", "Modified " and the
    /// medium date, "Tags: " and every tag; the parts present, joined by ". ".
    static std::string accessibilityDetails(const Details& details);
    static std::string accessibilityDetails(const Note& note);
    /// "1 note · <status>" or "<count> notes · <status>"; the count ungrouped.
    static std::string countLine(long long count, const std::string& status);

    /// `title` as a place that shortens a title too long for it shows it:
    /// the title itself, then, for a title that ends in the words of a note
    /// that came back (MarkdownEngine::cameBackWords), ever shorter forms
    /// that cut the text before the words and keep the words whole, each
    /// after U+009C, so that the place shows the longest that fits and the
    /// note is told from its original however narrow the place.
    static QString shownTitle(const QString& title);
    Q_INVOKABLE QString titleText(const QString& title) const { return shownTitle(title); }

    /// `rowDate` for a modification time in seconds since 1970, as the list model gives it.
    Q_INVOKABLE QString rowDateText(double unixSeconds) const;
    /// `accessibilityDetails` from the list model's values of one note.
    Q_INVOKABLE QString accessibilityValue(bool isPinned, bool isProtected, const QString& excerpt, bool isArchived,
                                           bool isTrashed, double unixSeconds, const QStringList& tags) const;
    /// `countLine` for screens.
    Q_INVOKABLE QString countText(int count, const QString& status) const;
    /// A fresh random id in upper-case UUID text, for a value the list makes (a saved search).
    Q_INVOKABLE QString freshID() const;
};

}  // namespace yelk

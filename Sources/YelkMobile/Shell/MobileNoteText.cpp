/*
 * Builds the strings the note list shows and speaks: row dates, a spoken row value, the header's
 * count line, and a title followed by shorter fallback forms. The static members take core types
 * and do the work. The Q_INVOKABLE wrappers convert QML's QString, QStringList and seconds since
 * 1970 into those types and convert the results back.
 */
#include "Shell/MobileNoteText.hpp"

#include <algorithm>

#include "Platform/DateFormatting.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk {

namespace {

// Date counts seconds from its own reference, so subtracting Date::referenceOffset moves a time
// based on 1970 onto it.
Date fromUnix(double unixSeconds) { return Date{unixSeconds - Date::referenceOffset}; }

}  // namespace

std::string MobileNoteText::rowDate(Date date) { return platform::longDate(date); }

std::string MobileNoteText::accessibilityDetails(const Details& details) {
    std::vector<std::string> parts;
    if (details.isPinned) parts.emplace_back("Pinned");
    // A protected note never speaks its excerpt, even when one is passed in.
    if (details.isProtected) {
        parts.emplace_back("Protected note");
    } else if (!details.excerpt.empty()) {
        parts.push_back(details.excerpt);
    }
    if (details.isArchived) parts.emplace_back("Archived");
    if (details.isTrashed) parts.emplace_back("In Trash");
    // The modified date is always added, so the result is never empty.
    parts.push_back("Modified " + platform::mediumDate(details.modifiedAt));
    if (!details.tags.empty()) {
        std::string tags = "Tags: ";
        for (std::size_t i = 0; i < details.tags.size(); ++i) {
            if (i > 0) tags += ", ";
            tags += details.tags[i];
        }
        parts.push_back(std::move(tags));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ". ";
        out += parts[i];
    }
    return out;
}

std::string MobileNoteText::accessibilityDetails(const Note& note) {
    // A protected note's excerpt is never read: its text is sealed.
    return accessibilityDetails(Details{note.isPinned, note.isProtected(),
                                        note.isProtected() ? std::string() : note.excerpt(), note.isArchived,
                                        note.isTrashed, note.modifiedAt, note.tags});
}

std::string MobileNoteText::countLine(long long count, const std::string& status) {
    // A count of 1 gives "1 note · <status>"; 0 and every other count take the plural.
    return std::to_string(count) + (count == 1 ? " note" : " notes") + " \u00B7 " + status;
}

QString MobileNoteText::shownTitle(const QString& title) {
    const QByteArray utf8 = title.toUtf8();
    // The result is used as a byte offset into the UTF-8 text where the trailing words start; with
    // no result the title has no shorter forms.
    const auto words = MarkdownEngine::cameBackWords(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!words) return title;
    const QString kept = QString::fromUtf8(utf8.mid(static_cast<qsizetype>(*words)));
    // kept goes back to UTF-16 so that before, the text ahead of the words, is measured in the
    // same units as title.
    const QString before = title.left(title.size() - kept.size());
    // About forty forms from the whole text down to none of it.
    const qsizetype step = std::max<qsizetype>(1, before.size() / 40);
    QString shown = title;
    QString last = title;
    for (qsizetype length = before.size() - step; length > -step; length -= step) {
        qsizetype cut = std::max<qsizetype>(0, length);
        // Cutting between the halves of a surrogate pair would leave a lone high surrogate, so the
        // cut moves back by one.
        if (cut > 0 && before[cut].isLowSurrogate()) --cut;
        const QString form = before.left(cut).trimmed() + QChar(0x2026) + kept;
        // Forms no shorter than the last one kept are skipped. With step 1 the first form cuts one
        // character and adds the ellipsis, so it has the title's own length, and trimming can make
        // neighbouring forms equal.
        if (form.size() >= last.size()) continue;
        shown += QChar(0x9C) + form;
        last = form;
    }
    return shown;
}

QString MobileNoteText::rowDateText(double unixSeconds) const {
    return QString::fromStdString(rowDate(fromUnix(unixSeconds)));
}

QString MobileNoteText::accessibilityValue(bool isPinned, bool isProtected, const QString& excerpt, bool isArchived,
                                           bool isTrashed, double unixSeconds, const QStringList& tags) const {
    // The excerpt is dropped for a protected note here too, before Details is built.
    Details details{isPinned, isProtected, isProtected ? std::string() : excerpt.toStdString(), isArchived, isTrashed,
                    fromUnix(unixSeconds), {}};
    // The tags start empty in the initializer and are converted and added one by one here.
    for (const QString& tag : tags) details.tags.push_back(tag.toStdString());
    return QString::fromStdString(accessibilityDetails(details));
}

QString MobileNoteText::countText(int count, const QString& status) const {
    return QString::fromStdString(countLine(count, status.toStdString()));
}

QString MobileNoteText::freshID() const { return QString::fromStdString(Uuid::random().string()); }

}  // namespace yelk

/*
 * Routes tapped links of a note by prefix to a wiki note, a tag filter, an attachment or an
 * outside URL. It also manages two presentations: the chooser, shown while ambiguous_ holds
 * several wiki targets, and the link picker, whose rows come from the library's list filtered by
 * filter_. Both read the library through the owning screen each time, so a screen without a
 * library yields empty rows and takes no action. setAmbiguous and setShowLinks emit
 * presentationsChanged, and closeAll resets both presentations.
 */
#include "Editor/MobileNoteLinks.hpp"

#include <QUrl>
#include <algorithm>

#include "Editor/MobileNoteView.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/Text.hpp"
#include "Workflow/MobileFiles.hpp"

namespace yelk {

namespace {

const QString wikiPrefix = QStringLiteral("yelk-wiki:");
const QString tagPrefix = QStringLiteral("yelk-tag:");
const QString assetPrefix = QStringLiteral("yelk-asset://");

QVariantMap row(const Note& note, const QString& title) {
    return {{QStringLiteral("id"), QString::fromStdString(note.id.string())}, {QStringLiteral("title"), title}};
}

}  // namespace

MobileNoteLinks::MobileNoteLinks(MobileNoteView& screen) : QObject(&screen), screen_(screen) {}

void MobileNoteLinks::setLibrary(MobileLibrary* library) {
    // Drops the connection to any earlier library, so only the current one refreshes the picker.
    disconnect(notesChanged_);
    if (library) {
        notesChanged_ = connect(library, &MobileLibrary::allNotesChanged, this, [this] {
            // Changes to the library refresh the choices only while the picker is open.
            if (showLinks_) emit linkChoicesChanged();
        });
    }
    emit linkChoicesChanged();
}

QString MobileNoteLinks::linkName(const QString& encoded) {
    // Decodes the bytes first and checks UTF-8 separately. For example, "a%20b" becomes "a b",
    // while a malformed escape or an invalid byte sequence returns the input unchanged.
    const auto decoded = text::percentDecoded(encoded.toStdString());
    if (!decoded || !text::isValidUtf8(*decoded)) return encoded;
    return QString::fromStdString(*decoded);
}

void MobileNoteLinks::route(const QString& link) {
    MobileLibrary* library = screen_.library();
    if (link.startsWith(wikiPrefix)) return routeWiki(linkName(link.mid(wikiPrefix.size())));
    if (link.startsWith(tagPrefix)) {
        if (library) library->setFilter(LibraryFilter::tag(linkName(link.mid(tagPrefix.size())).toStdString()));
        emit dismiss();
        return;
    }
    if (link.startsWith(assetPrefix)) return screen_.openAsset(link);
    // A link that matches no prefix must parse as a strict URL. The scheme is lowercased so
    // "HTTPS" passes, and any other scheme is ignored without a message.
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid()) return;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("mailto")) {
        MobileFiles::open(url);
    }
}

void MobileNoteLinks::routeWiki(const QString& name) {
    MobileLibrary* library = screen_.library();
    if (!library) return;
    std::vector<Note> targets;
    try {
        targets = library->linkTargets(name.toStdString());
    } catch (const std::exception& error) {
        return library->report(error);
    }
    // No match sets an error message, a single match opens directly, and several matches fill the
    // chooser.
    if (targets.empty()) {
        library->setErrorMessage(QStringLiteral("No note named \u2018") + name +
                                 QStringLiteral("\u2019 exists yet. Use Link a note to choose a thought."));
    } else if (targets.size() == 1) {
        emit openNote(QString::fromStdString(targets.front().id.string()));
    } else {
        setAmbiguous(std::move(targets));
    }
}

QVariantList MobileNoteLinks::ambiguousValue() const {
    QVariantList rows;
    for (const Note& note : ambiguous_) {
        rows << row(note, QString::fromStdString(note.title) + QStringLiteral(" \u00B7 ") +
                              QString::fromStdString(platform::mediumDateShortTime(note.createdAt)));
    }
    return rows;
}

void MobileNoteLinks::setAmbiguous(std::vector<Note> notes) {
    // Skips the signal when the chooser is already closed and is staying closed.
    if (ambiguous_.empty() && notes.empty()) return;
    ambiguous_ = std::move(notes);
    emit presentationsChanged();
}

void MobileNoteLinks::choose(const QString& id) {
    const auto chosen = std::find_if(ambiguous_.begin(), ambiguous_.end(), [&](const Note& note) {
        return QString::fromStdString(note.id.string()).compare(id, Qt::CaseInsensitive) == 0;
    });
    // The note is copied before setAmbiguous replaces the vector that the iterator points into.
    const std::optional<Note> note = chosen == ambiguous_.end() ? std::nullopt : std::optional<Note>(*chosen);
    setAmbiguous({});
    MobileLibrary* library = screen_.library();
    // The chooser is already closed at this point, so a failed lookup or a screen without a
    // current note simply ends the choice.
    if (!note || !library || !screen_.hasCurrent()) return;
    try {
        library->bindLink(*note);
    } catch (const std::exception& error) {
        return library->report(error);
    }
    emit openNote(QString::fromStdString(note->id.string()));
}

void MobileNoteLinks::chooserClosed() { setAmbiguous({}); }

void MobileNoteLinks::setShowLinks(bool shown) {
    if (showLinks_ == shown) return;
    showLinks_ = shown;
    filter_.clear();
    emit presentationsChanged();
    emit linkChoicesChanged();
}

void MobileNoteLinks::setFilter(const QString& filter) {
    if (filter_ == filter) return;
    filter_ = filter;
    emit linkChoicesChanged();
}

QVariantList MobileNoteLinks::linkChoices() const {
    QVariantList rows;
    const MobileLibrary* library = screen_.library();
    if (!showLinks_ || !library) return rows;
    const QString own = screen_.noteID();
    // The filter is trimmed, and an empty filter matches every title.
    const QString wanted = filter_.trimmed();
    for (const Note& note : library->allNotes()) {
        const QString id = QString::fromStdString(note.id.string());
        if (note.isTrashed || note.isDeleted || id.compare(own, Qt::CaseInsensitive) == 0) continue;
        const QString title = QString::fromStdString(note.title);
        if (!title.contains(wanted, Qt::CaseInsensitive)) continue;
        rows << row(note, title);
    }
    return rows;
}

std::optional<Note> MobileNoteLinks::listed(const QString& id) const {
    const MobileLibrary* library = screen_.library();
    // An id that does not parse as a Uuid finds nothing.
    const auto uuid = Uuid::parse(id.toStdString());
    if (!library || !uuid) return std::nullopt;
    if (const auto note = library->listedNote(*uuid)) return *note;
    return std::nullopt;
}

void MobileNoteLinks::linkNote(const QString& id) {
    MobileLibrary* library = screen_.library();
    const auto note = listed(id);
    if (note && library && screen_.hasCurrent() && !screen_.isLocked()) {
        screen_.editor()->insert(QStringLiteral("[[") + QString::fromStdString(note->title) + QStringLiteral("]]"));
        // The draft holding the new "[[title]]" is flushed before the binding is made. A failed
        // binding is reported, but the typed text is not removed.
        library->flush();
        try {
            library->bindLink(*note);
        } catch (const std::exception& error) {
            library->report(error);
        }
    }
    // The picker closes whether or not anything was linked.
    setShowLinks(false);
}

void MobileNoteLinks::closeAll() {
    setShowLinks(false);
    setAmbiguous({});
}

}  // namespace yelk

// The notes of a damaged library, set aside by the restore that replaced it
// or by a recovery that put a new library in its place, on their way back
// into the library in its place, and what the notice says.

#include "Library/MobileLibrary.hpp"
#include "Platform/Progress.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

/// What reading back every waiting damaged library gave.
struct DamagedNotesOutcome {
    // Totals for every waiting file, added with += as each file finishes; a file that throws adds
    // nothing here, and the sum feeds damagedNotesNotice.
    DamagedLibraryNotes::BroughtBack back;
    // One entry per file that threw, holding its quoted file name and the error text; each entry
    // becomes its own sentence in the notice.
    QStringList failures;
    /// The controller ended while reading: nothing to tell.
    bool stopped = false;
};

/// "a", "a and b", "a, b and c".
QString inWords(const QStringList& items) {
    // An empty list gives an empty string, because value(0) falls back to a default, and one item
    // gives itself unchanged.
    if (items.size() < 2) return items.value(0);
    // For example, ["a","b","c"] becomes "a, b" from mid(0, 2), then " and " and "c".
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

}  // namespace

// Lists the damaged library files waiting beside the open repository, leaves out the one
// recoverNotes already read, waits while another operation runs, then reads them as a background
// step and posts one notice if the same store is still open.
void MobileLibrary::bringBackDamagedNotes() {
    if (!repository_) return;
    std::vector<std::filesystem::path> waiting;
    try {
        waiting = DamagedLibraryNotes::waiting(*repository_);
    } catch (const std::exception&) {
        return;  // looked for again at the next opening
    }
    // std::exchange clears readAtRecovery_, so only this call skips that file; recoverNotes has
    // already told its notes in a notice of its own.
    if (const auto read = std::exchange(readAtRecovery_, std::nullopt)) std::erase(waiting, *read);
    if (waiting.empty()) return;
    // The shared_ptr keeps the connection alive inside the lambda so it can disconnect itself, and
    // the call then starts over, checking the repository and the waiting files again.
    if (operations_.busy()) {
        // After the operation that runs now (the restore itself, say).
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(&operations_, &MobileOperations::busyChanged, this, [this, once] {
            if (operations_.busy()) return;
            disconnect(*once);
            bringBackDamagedNotes();
        });
        return;
    }
    if (!operations_.begin({QString::fromUtf8(bringingBackDamagedLabel), std::nullopt})) return;
    // The mark lets the completion step tell, through stillOpen, whether a different store was
    // opened while the files were being read.
    const StoreMark store = storeMark();
    operations_.step<DamagedNotesOutcome>(
        [waiting, repository = repository_, ending = ending_](MobileProgress& progress) {
            // Each file is read, then its notes stored batch by batch: about
            // twice its bytes.
            std::vector<std::uint64_t> sizes;
            // Each weight is twice the file's bytes, plus 1 so that no weight is zero, even for an
            // empty file; a 10-byte file weighs 21.
            for (const auto& database : waiting) sizes.push_back(2 * MobileProgress::bytesOf(database) + 1);
            progress::Parts parts(&progress, sizes);
            DamagedNotesOutcome outcome;
            // ending_ is shared with the controller, and bringBackFromDamaged polls this callback
            // so it can throw Stopped partway through a file.
            const auto stopped = [ending] { return ending->load(); };
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                const auto& database = waiting[i];
                try {
                    // Progress reported inside this scope counts toward part i only.
                    const progress::Scope measured(parts.part(i));
                    const auto back = DamagedLibraryNotes::bringBackFromDamaged(
                        database, DamagedLibraryNotes::setAsideAttachments(database), *repository, stopped);
                    outcome.back += back;
                } catch (const DamagedLibraryReader::Stopped&) {
                    // The controller ends; the next opening reads the rest.
                    outcome.stopped = true;
                    // The files left after this one stay unread, and `stopped` keeps the
                    // completion step from posting a partial notice.
                    break;
                } catch (const std::exception& error) {
                    // Tried again at the next opening.
                    outcome.failures << QStringLiteral("\u201C%1\u201D: %2")
                                            .arg(QString::fromStdString(database.filename().string()),
                                                 QString::fromUtf8(error.what()));
                }
                // This also runs after a caught failure, so progress moves past a file that
                // failed, but a Stopped break skips it.
                parts.end(i);
            }
            return outcome;
        },
        [this, store](DamagedNotesOutcome&& outcome) {
            // recovered_ is cleared only when a notice is actually posted, so the recovery wording
            // is used once, for the first notice after recoverNotes.
            if (stillOpen(store) && !outcome.stopped) {
                addNotice(damagedNotesNotice(outcome.back, outcome.failures, std::exchange(recovered_, false)));
                // Only stored notes, last-version notes, versions or tags start a refresh; copies
                // and historyFiles do not enter this sum.
                if (outcome.back.notes + outcome.back.fromLastVersion + outcome.back.versions + outcome.back.tags > 0) {
                    refreshInBackground();
                }
            }
            // finish runs whether or not a notice was posted, so the operation always ends.
            operations_.finish([](std::exception_ptr) {});
        },
        [](std::exception_ptr) {});
}

// Gathers the sentences and joins them with spaces; when every count is zero and there are no
// failures, the result is an empty string.
QString MobileLibrary::damagedNotesNotice(const DamagedLibraryNotes::BroughtBack& back, const QStringList& failures,
                                          bool recovered) {
    QStringList sentences;
    const std::size_t broughtBack = back.notes;
    const std::size_t copies = back.copies;
    // Only the first branch that matches writes the opening sentence: with notes 0 and
    // fromLastVersion 2, nothing is written here and the last-version sentence below takes its
    // place.
    if (broughtBack == 0 && back.fromLastVersion > 0) {
        // Told below.
    } else if (recovered && broughtBack == 0 && back.unreadable == 0 && failures.isEmpty()) {
        // No backup holds them: nothing of the damaged file could be read.
        sentences << QStringLiteral("No note of the damaged library could be read.");
    } else if (broughtBack == 1) {
        sentences << QStringLiteral("1 note came back from the damaged library.");
    } else if (broughtBack > 1) {
        sentences << QStringLiteral("%1 notes came back from the damaged library.").arg(broughtBack);
    } else if (back.unreadable > 0) {
        sentences << QStringLiteral("No note came back from the damaged library.");
    } else if (back.held > 0) {
        sentences << QStringLiteral("No note came back from the damaged library: the restored library holds every "
                                    "note of it.");
    }
    // The copies sentence says "of them" and so refers back to the notes counted in the opening
    // sentence.
    if (copies > 0) {
        // The suffix is trimmed so that the quotation shows it without its surrounding whitespace.
        const QString suffix = QString::fromUtf8(DamagedLibraryNotes::copySuffix.data(),
                                                 static_cast<qsizetype>(DamagedLibraryNotes::copySuffix.size()))
                                   .trimmed();
        // Without a backup the library's own versions are those read back
        // before from another damaged file.
        const QString theirs = recovered ? QStringLiteral("this library's") : QStringLiteral("the backup's");
        sentences << (copies == 1 ? QStringLiteral("1 of them is newer than %1 version of it and is kept beside it, "
                                                   "its title ending in \u201C%2\u201D.")
                                        .arg(theirs, suffix)
                                  : QStringLiteral("%1 of them are newer than %2 versions of them and are kept beside "
                                                   "them, their titles ending in \u201C%3\u201D.")
                                        .arg(copies)
                                        .arg(theirs, suffix));
    }
    if (back.fromLastVersion > 0) {
        const QString suffix = QString::fromUtf8(DamagedLibraryNotes::lastVersionSuffix.data(),
                                                 static_cast<qsizetype>(DamagedLibraryNotes::lastVersionSuffix.size()))
                                   .trimmed();
        // Notes rebuilt from their last version have their own sentence, naming the title suffix
        // they were given.
        sentences << (back.fromLastVersion == 1
                          ? QStringLiteral("1 note whose own record was lost came back from its last version, "
                                           "its title ending in \u201C%1\u201D.")
                                .arg(suffix)
                          : QStringLiteral("%1 notes whose own records were lost came back from their last "
                                           "versions, their titles ending in \u201C%2\u201D.")
                                .arg(back.fromLastVersion)
                                .arg(suffix));
    }
    // The history and the tag settings, counted as stored.
    QStringList alongside;
    // A count of zero adds nothing, so only the kinds that were actually stored get listed.
    const auto counted = [&](std::size_t count, const char* one, const char* many) {
        if (count == 1) alongside << QString::fromUtf8(one);
        if (count > 1) alongside << QString::fromUtf8(many).arg(count);
    };
    counted(back.versions, "1 earlier version of a note", "%1 earlier versions of notes");
    counted(back.historyFiles, "1 attachment file of earlier versions", "%1 attachment files of earlier versions");
    counted(back.tags, "1 tag setting", "%1 tag settings");
    if (!alongside.isEmpty()) {
        sentences << QStringLiteral("%1 came back from the damaged library.").arg(inWords(alongside));
    }
    // Only the notes the restored library lacks count as lost, named (the
    // first few) where the damaged file still holds their titles.
    if (back.unreadable > 0) {
        // At most 10 titles are named: with 14 unreadable notes and 12 titles, ten are quoted and
        // then "4 more" is added, and inWords joins them.
        constexpr std::size_t mostNamed = 10;
        QStringList named;
        for (const auto& title : back.unreadableTitles) {
            if (static_cast<std::size_t>(named.size()) == mostNamed) break;
            named << QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(title));
        }
        // The std::min keeps the subtraction from wrapping if more titles were named than
        // unreadable notes were counted.
        const std::size_t others = back.unreadable - std::min<std::size_t>(back.unreadable, named.size());
        // When no title is known, the sentence carries only the count and no list.
        if (!named.isEmpty() && others > 0) named << QStringLiteral("%1 more").arg(others);
        QString list;
        if (!named.isEmpty()) {
            list = QStringLiteral(": ") + inWords(named);
        }
        // Recovered, nothing was restored that could hold them.
        sentences << (recovered ? (back.unreadable == 1
                                       ? QStringLiteral("1 note of the damaged library could not be read%1.").arg(list)
                                       : QStringLiteral("%1 notes of the damaged library could not be read%2.")
                                             .arg(back.unreadable)
                                             .arg(list))
                      : back.unreadable == 1
                          ? QStringLiteral("1 note of the damaged library could not be read and is not in the "
                                           "restored library%1.")
                                .arg(list)
                          : QStringLiteral("%1 notes of the damaged library could not be read and are not in the "
                                           "restored library%2.")
                                .arg(back.unreadable)
                                .arg(list));
    }
    // The other rows the library lacks, as counted once every note was in
    // (the notes among them are told above).
    QStringList lacking;
    // Only these three tables are named; any other table in back.lacking is left out of this
    // sentence but still triggers the keep-and-reread sentence below.
    const auto lacked = [&](const char* table, const char* one, const char* many) {
        const auto found = back.lacking.find(table);
        if (found == back.lacking.end()) return;
        lacking << (found->second == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many).arg(found->second));
    };
    lacked("attachments", "1 attachment record", "%1 attachment records");
    lacked("noteHistory", "1 earlier version of a note", "%1 earlier versions of notes");
    lacked("tagPreferences", "1 tag setting", "%1 tag settings");
    if (!lacking.isEmpty()) {
        sentences << QStringLiteral("%1 of the damaged library could not be brought into this library.")
                         .arg(inWords(lacking));
    }
    // This is said for any lacking table, including tables that are not named above.
    if (!back.lacking.empty()) {
        sentences << QStringLiteral("Yelk keeps the damaged library and reads it again when the library next opens.");
    }
    // Each file that failed to read gets its own sentence, in the order the files were read.
    for (const auto& failure : failures) {
        sentences << QStringLiteral("Couldn't read the damaged library %1. Yelk tries again when the library next "
                                    "opens.")
                         .arg(failure);
    }
    return sentences.join(QLatin1Char(' '));
}

}  // namespace yelk

namespace yelk {

void MobileLibrary::recoverNotes() {
    // Recovery runs only while the library is closed as damaged and no repository is open.
    if (!damage_.libraryDamaged() || repository_) return;
    if (!operations_.begin({QString::fromUtf8(recoveringLabel), std::nullopt, true})) {
        // When another operation holds operations_, the user sees the busy message and nothing
        // starts.
        return setErrorMessage(QString::fromUtf8(MobileOperations::busyMessage));
    }
    onceStoreLetGo([this] {
        operations_.relabel(QString::fromUtf8(recoveringLabel));
        operations_.step<ImportExportService::SetAside>(
            [root = root_, clock = environment_.clock, ending = ending_](MobileProgress& progress) {
                // The damaged database is read for its digest, then for its
                // records, which are then stored: about three times its bytes.
                const std::uint64_t bytes = MobileProgress::bytesOf(root / NoteRepository::databaseFileName);
                // There is a single part of three times the database's bytes, plus 1 so it is
                // never zero.
                progress::Parts parts(&progress, {3 * bytes + 1});
                const progress::Scope measured(parts.part(0));
                return ImportExportService(clock).recoverDamagedLibrary(root, [ending] { return ending->load(); });
            },
            [this, beside = newestBackupDate()](ImportExportService::SetAside&& aside) {
                // This is set before the opening so that a later bringBackDamagedNotes skips the
                // file whose notes this step reports itself.
                if (aside.broughtBack) readAtRecovery_ = aside.database;
                if (openInPlaceOfDamaged()) {
                    addNotice(recoveredNotice(aside, beside));
                    // When recovery already brought the notes back, they are told now with the
                    // recovery wording; otherwise recovered_ gives that wording to the notice
                    // posted after the later read.
                    if (aside.broughtBack) {
                        addNotice(damagedNotesNotice(*aside.broughtBack, {}, true));
                    } else {
                        // Read when the library opens, and told then.
                        recovered_ = true;
                    }
                } else {
                    // If the opening failed, the mark is cleared so the file is not skipped when
                    // it is looked for again.
                    readAtRecovery_.reset();
                }
                // This runs on both branches, whether or not the new library opened.
                finishReplacingDamaged([](std::exception_ptr) {});
            },
            [library = QPointer<MobileLibrary>(this)](std::exception_ptr error) {
                // The QPointer stops the error from being set on a library that no longer exists.
                if (library && error) library->setErrorMessage(MobileOperations::messageOf(error));
            });
    });
}

// With no backup date, the sentence ends after "new library"; otherwise it points the user to the
// automatic backup of that date, which was taken when recovery began.
QString MobileLibrary::recoveredNotice(const ImportExportService::SetAside& aside, const QString& backupDate) {
    const QString opened = QStringLiteral("Yelk opened a new library in place of the damaged one, which is kept in its "
                                          "folder as %1. The notes it still holds come back into the new library")
                               .arg(setAsideNames(aside));
    if (backupDate.isEmpty()) return opened + QLatin1Char('.');
    return opened + QStringLiteral("; what it no longer holds may be in its automatic backup of %1, which stays where "
                                   "it is.")
                        .arg(backupDate);
}

}  // namespace yelk

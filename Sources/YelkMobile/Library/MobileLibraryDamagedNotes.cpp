// The notes of a damaged library, set aside by the restore that replaced it
// or by a recovery that put a new library in its place, on their way back
// into the library in its place, and what the notice says.

#include "Library/MobileLibrary.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

/// What reading back every waiting damaged library gave.
struct DamagedNotesOutcome {
    DamagedLibraryNotes::BroughtBack back;
    QStringList failures;
    /// The controller ended while reading: nothing to tell.
    bool stopped = false;
};

}  // namespace

void MobileLibrary::bringBackDamagedNotes() {
    if (!repository_) return;
    std::vector<std::filesystem::path> waiting;
    try {
        waiting = DamagedLibraryNotes::waiting(*repository_);
    } catch (const std::exception&) {
        return;  // looked for again at the next opening
    }
    if (waiting.empty()) return;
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
    const StoreMark store = storeMark();
    operations_.step<DamagedNotesOutcome>(
        [waiting, repository = repository_, ending = ending_](MobileProgress& progress) {
            progress.measureUnits(waiting.size());
            DamagedNotesOutcome outcome;
            const auto stopped = [ending] { return ending->load(); };
            for (const auto& database : waiting) {
                try {
                    const auto back = DamagedLibraryNotes::bringBackFromDamaged(
                        database, DamagedLibraryNotes::setAsideAttachments(database), *repository, stopped);
                    outcome.back.notes += back.notes;
                    outcome.back.copies += back.copies;
                    outcome.back.unreadable += back.unreadable;
                    outcome.back.held += back.held;
                    outcome.back.unreadableTitles.insert(outcome.back.unreadableTitles.end(),
                                                         back.unreadableTitles.begin(), back.unreadableTitles.end());
                } catch (const DamagedLibraryReader::Stopped&) {
                    // The controller ends; the next opening reads the rest.
                    outcome.stopped = true;
                    break;
                } catch (const std::exception& error) {
                    // Tried again at the next opening.
                    outcome.failures << QStringLiteral("\u201C%1\u201D: %2")
                                            .arg(QString::fromStdString(database.filename().string()),
                                                 QString::fromUtf8(error.what()));
                }
                progress.advance();
            }
            return outcome;
        },
        [this, store](DamagedNotesOutcome&& outcome) {
            if (stillOpen(store) && !outcome.stopped) {
                addNotice(damagedNotesNotice(outcome.back, outcome.failures, std::exchange(recovered_, false)));
                if (outcome.back.notes > 0) refreshInBackground();
            }
            operations_.finish([](std::exception_ptr) {});
        },
        [](std::exception_ptr) {});
}

QString MobileLibrary::damagedNotesNotice(const DamagedLibraryNotes::BroughtBack& back, const QStringList& failures,
                                          bool recovered) {
    QStringList sentences;
    const std::size_t broughtBack = back.notes;
    const std::size_t copies = back.copies;
    if (recovered && broughtBack == 0 && back.unreadable == 0 && failures.isEmpty()) {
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
    if (copies > 0) {
        const QString suffix = QString::fromUtf8(DamagedLibraryNotes::copySuffix.data(),
                                                 static_cast<qsizetype>(DamagedLibraryNotes::copySuffix.size()))
                                   .trimmed();
        sentences << (copies == 1 ? QStringLiteral("1 of them is newer than the backup's version of it and is kept "
                                                   "beside it, its title ending in \u201C%1\u201D.")
                                        .arg(suffix)
                                  : QStringLiteral("%1 of them are newer than the backup's versions of them and are "
                                                   "kept beside them, their titles ending in \u201C%2\u201D.")
                                        .arg(copies)
                                        .arg(suffix));
    }
    // Only the notes the restored library lacks count as lost, named (the
    // first few) where the damaged file still holds their titles.
    if (back.unreadable > 0) {
        constexpr std::size_t mostNamed = 10;
        QStringList named;
        for (const auto& title : back.unreadableTitles) {
            if (static_cast<std::size_t>(named.size()) == mostNamed) break;
            named << QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(title));
        }
        const std::size_t others = back.unreadable - std::min<std::size_t>(back.unreadable, named.size());
        if (!named.isEmpty() && others > 0) named << QStringLiteral("%1 more").arg(others);
        QString list;
        if (!named.isEmpty()) {
            list = QStringLiteral(": ") + (named.size() > 1 ? named.mid(0, named.size() - 1).join(QStringLiteral(", ")) +
                                                                  QStringLiteral(" and ") + named.last()
                                                            : named.first());
        }
        sentences << (back.unreadable == 1
                          ? QStringLiteral("1 note of the damaged library could not be read and is not in the "
                                           "restored library%1.")
                                .arg(list)
                          : QStringLiteral("%1 notes of the damaged library could not be read and are not in the "
                                           "restored library%2.")
                                .arg(back.unreadable)
                                .arg(list));
    }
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
    if (!damage_.libraryDamaged() || repository_) return;
    if (!operations_.begin({QString::fromUtf8(recoveringLabel), std::nullopt, true})) {
        return setErrorMessage(QString::fromUtf8(MobileOperations::busyMessage));
    }
    operations_.step<ImportExportService::SetAside>(
        [root = root_, clock = environment_.clock](MobileProgress&) {
            return ImportExportService(clock).recoverDamagedLibrary(root);
        },
        [this](ImportExportService::SetAside&& aside) {
            if (openInPlaceOfDamaged()) {
                addNotice(recoveredNotice(aside));
                recovered_ = true;
            }
            finishReplacingDamaged([](std::exception_ptr) {});
        },
        [library = QPointer<MobileLibrary>(this)](std::exception_ptr error) {
            if (library && error) library->setErrorMessage(MobileOperations::messageOf(error));
        });
}

QString MobileLibrary::recoveredNotice(const ImportExportService::SetAside& aside) {
    return QStringLiteral("Yelk opened a new library in place of the damaged one, which is kept in its folder as %1. "
                          "The notes it still holds come back into the new library.")
        .arg(setAsideNames(aside));
}

}  // namespace yelk

// The notes of a damaged library, set aside by the restore that replaced it
// or by a recovery that put a new library in its place, on their way back
// into the library in its place, and what the notice says.

#include "Library/MobileLibrary.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

/// What reading back every waiting damaged library gave.
struct DamagedNotesOutcome {
    std::size_t notes = 0;
    std::size_t copies = 0;
    std::size_t unreadable = 0;
    QStringList failures;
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
        [waiting, repository = repository_](MobileProgress& progress) {
            progress.measureUnits(waiting.size());
            DamagedNotesOutcome outcome;
            for (const auto& database : waiting) {
                try {
                    const auto back = DamagedLibraryNotes::bringBackFromDamaged(
                        database, DamagedLibraryNotes::setAsideAttachments(database), *repository);
                    outcome.notes += back.notes;
                    outcome.copies += back.copies;
                    outcome.unreadable += back.unreadable;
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
            if (stillOpen(store)) {
                addNotice(damagedNotesNotice(outcome.notes, outcome.copies, outcome.unreadable, outcome.failures,
                                             std::exchange(recovered_, false)));
                if (outcome.notes > 0) refreshInBackground();
            }
            operations_.finish([](std::exception_ptr) {});
        },
        [](std::exception_ptr) {});
}

QString MobileLibrary::damagedNotesNotice(std::size_t broughtBack, std::size_t copies, std::size_t unreadable,
                                          const QStringList& failures, bool recovered) {
    QStringList sentences;
    if (recovered && broughtBack == 0 && failures.isEmpty()) {
        // No backup holds them: nothing of the damaged file could be read.
        sentences << QStringLiteral("No note of the damaged library could be read.");
    } else if (broughtBack == 1) {
        sentences << QStringLiteral("1 note came back from the damaged library.");
    } else if (broughtBack > 1) {
        sentences << QStringLiteral("%1 notes came back from the damaged library.").arg(broughtBack);
    } else if (unreadable > 0) {
        sentences << QStringLiteral("No note came back from the damaged library: the backup holds every note of it "
                                    "that could be read.");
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
    if (unreadable == 1) {
        sentences << QStringLiteral("1 note of the damaged library could not be read.");
    } else if (unreadable > 1) {
        sentences << QStringLiteral("%1 notes of the damaged library could not be read.").arg(unreadable);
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
    if (!damaged_ || repository_) return;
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

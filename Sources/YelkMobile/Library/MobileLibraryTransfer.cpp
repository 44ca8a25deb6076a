// Notes in and out of the library: importing files, exporting the open note
// (PDF drawn here, every other format by the import/export service), manual
// backup packages and restoring one. Each is a library operation: the files
// are read and written on the worker, and what it finds is applied on the
// GUI thread only while the library (and note) it was started for is open.

#include "Library/MobileLibrary.hpp"
#include "Library/MobileSaveFailure.hpp"
#include "Library/MobileTextPDFRenderer.hpp"
#include "Platform/StorageFailure.hpp"
#include "Library/MobileUnsavedChanges.hpp"
#include "Platform/AppFolders.hpp"
#include "Platform/Database.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/Files.hpp"
#include "Workflow/MobileFiles.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

std::string extension(ImportExportService::Format format) {
    switch (format) {
        case ImportExportService::Format::markdown: return "md";
        case ImportExportService::Format::text: return "txt";
        case ImportExportService::Format::textBundle: return "textbundle";
        case ImportExportService::Format::html: return "html";
        case ImportExportService::Format::pdf: return "pdf";
    }
    return "md";
}

}  // namespace

/// What an import has yet to do and what it did so far.
struct MobileLibrary::ImportRun {
    std::vector<std::filesystem::path> urls;
    /// The first file the next step imports.
    std::size_t next = 0;
    /// The store the import was started on, which it goes on writing into.
    std::shared_ptr<NoteRepository> store;
    StoreMark mark;
    std::optional<Uuid> lastImported;
    /// Where the app keeps unsaved changes, and those it brought back at this start.
    UnsavedChanges::LibraryPlaces keptPlaces = {};
    std::map<std::filesystem::path, Uuid> broughtBack = {};
    /// A file that was not imported, by its name, and why.
    struct Failure {
        std::string name;
        std::string reason;
    };
    std::vector<Failure> failures = {};

    /// One message for every file left out: the reason alone when a single
    /// file was handed over, else each file named with its reason.
    std::string failureMessage() const {
        if (urls.size() == 1 && failures.size() == 1) return failures.front().reason;
        std::string message = std::to_string(failures.size()) + " of " + std::to_string(urls.size()) +
                              " files weren\u2019t imported:";
        for (const auto& failure : failures) {
            // Most reasons name their file already.
            const bool named = failure.reason.find("\"" + failure.name + "\"") != std::string::npos;
            message += "\n\u2022 " + (named ? failure.reason : "\u201C" + failure.name + "\u201D: " + failure.reason);
        }
        return message;
    }
};

/// The note the kept changes `file` handed over come back as: brought back
/// now (the file removed once back when the app kept it), or the note they
/// became when this start brought them back already.
Uuid MobileLibrary::bringBackHanded(const ImportRun& run, const std::filesystem::path& file, Date now) {
    const auto earlier = run.broughtBack.find(file.lexically_normal());
    if (earlier != run.broughtBack.end() && !files::itemExists(file)) return earlier->second;
    // The kept file itself goes once back, whichever name it was handed by.
    const auto kept = MobileUnsavedChanges::keptFile(file, run.keptPlaces);
    return MobileUnsavedChanges::bringBack(kept.value_or(file), *run.store, now, kept.has_value()).note.id;
}

void MobileLibrary::importNotes(const std::vector<std::filesystem::path>& urls, std::function<void()> done) {
    const auto end = [done] {
        if (done) done();
    };
    if (!flush() || !repository_) {
        return end();
    }
    if (!operations_.begin({QString::fromUtf8(importingLabel), std::nullopt})) {
        setErrorMessage(QString::fromUtf8(MobileOperations::busyMessage));
        return end();
    }
    importStep(std::make_shared<ImportRun>(ImportRun{urls, 0, repository_, storeMark(), std::nullopt,
                                                     keptPlaces(), broughtBack_}),
               std::move(done));
}

void MobileLibrary::importStep(const std::shared_ptr<ImportRun>& run, std::function<void()> done) {
    /// What one step imported: its last note and the files it left out.
    struct Step {
        std::optional<Uuid> lastImported;
        std::vector<ImportRun::Failure> failures;
    };
    const auto end = [done](std::exception_ptr) {
        if (done) done();
    };
    operations_.step<Step>(
        [run, clock = environment_.clock](MobileProgress& progress) {
            if (run->next == 0) progress.measureUnits(run->urls.size());
            const ImportExportService service(clock);
            Step step;
            for (const std::size_t last = std::min(run->urls.size(), run->next + importBatchSize); run->next < last;
                 ++run->next) {
                const auto& url = run->urls[run->next];
                try {
                    step.lastImported = MobileUnsavedChanges::isKeptName(url.filename().string())
                                              ? bringBackHanded(*run, url, clock->now())
                                                           : service.importFile(url, *run->store).id;
                } catch (const std::exception& error) {
                    const auto named = url.has_filename() ? url : url.parent_path();
                    step.failures.push_back({named.filename().string(), error.what()});
                }
                progress.advance();
            }
            return step;
        },
        [this, run, done, end](Step&& step) {
            const bool current = stillOpen(run->mark);
            if (step.lastImported) run->lastImported = step.lastImported;
            run->failures.insert(run->failures.end(), step.failures.begin(), step.failures.end());
            if (run->next < run->urls.size()) {
                // The notes imported so far show while the next files are read.
                if (current) refreshInBackground();
                return importStep(run, done);
            }
            if (current) {
                refresh();
                if (run->lastImported) select(*run->lastImported);
            }
            if (!run->failures.empty()) {
                setErrorMessage(QString::fromStdString(run->failureMessage()));
            }
            operations_.finish(end);
        },
        end);
}

void MobileLibrary::exportNote(ImportExportService::Format format, Returning<std::filesystem::path> done) {
    if (const auto failed = saveForCompletion("The note wasn\u2019t exported")) return done(failed, std::nullopt);
    if (!repository_ || !selectedNote_ || isLocked()) {
        return done(std::make_exception_ptr(YelkError::lockedNote()), std::nullopt);
    }
    const Note note = *selectedNote_;
    std::string text;
    try {
        text = source(note);
    } catch (...) {
        return done(std::current_exception(), std::nullopt);
    }
    if (!operations_.begin({QString::fromUtf8(exportingLabel), note.id})) {
        return done(std::make_exception_ptr(YelkError::unavailable(MobileOperations::busyMessage)), std::nullopt);
    }
    const StoreMark store = storeMark();
    const quint64 locks = lockGeneration_;
    const auto key = sessionKey(note.id);
    // Read here, on the GUI thread: the user's text size at the time of the export.
    const QFont font = MobileTextPDFRenderer::bodyFont();
    operations_.step<std::filesystem::path>(
        [format, note, text, key, font, repository = repository_, clock = environment_.clock](MobileProgress&) {
            const auto file = exportDirectory() / (MobileFiles::fileName(note.title) + "." + extension(format));
            if (format == ImportExportService::Format::pdf) {
                const QByteArray pdf = MobileTextPDFRenderer::render(
                    QString::fromStdString(MarkdownEngine::plainText(text)), font);
                files::writeAtomically(file,
                                       std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())));
            } else {
                ImportExportService(clock).exportNote(note, format, file, *repository, text, key);
            }
            return file;
        },
        [this, note, store, locks, done](std::filesystem::path&& file) {
            // The file is handed over only for the note that is still open,
            // and a protected note's text only while it is still unlocked.
            if (!stillOpen(store, note.id) || (note.isProtected() && lockGeneration_ != locks)) {
                throw YelkError::unavailable(exportDroppedMessage);
            }
            operations_.finish([done, file](std::exception_ptr error) { done(error, file); });
        },
        failing(done));
}

void MobileLibrary::backup(Returning<std::filesystem::path> done) {
    if (damage_.libraryDamaged() && !repository_) {
        return done(std::make_exception_ptr(YelkError::unavailable(damagedBackupMessage)), std::nullopt);
    }
    if (const auto failed = saveForCompletion("The backup wasn\u2019t created")) return done(failed, std::nullopt);
    if (!repository_) {
        return done(std::make_exception_ptr(YelkError::unavailable("Open the library before creating a backup.")),
                    std::nullopt);
    }
    if (!operations_.begin({QString::fromUtf8(backingUpLabel), std::nullopt})) {
        return done(std::make_exception_ptr(YelkError::unavailable(MobileOperations::busyMessage)), std::nullopt);
    }
    LibraryWorkflow::open(repository_->root())->flush();
    const StoreMark store = storeMark();
    operations_.step<std::pair<std::filesystem::path, std::string>>(
        [repository = repository_, clock = environment_.clock](MobileProgress& progress) {
            // Each attachment file is read once as it is copied and hashed.
            progress.measureBytes(MobileProgress::bytesIn(repository->assetsURL()));
            const auto package = exportDirectory() / "Yelk Library.yelkbackup";
            const auto report = ImportExportService(clock).backup(*repository, package);
            return std::make_pair(package, report.message());
        },
        [this, store, done](std::pair<std::filesystem::path, std::string>&& written) {
            if (!stillOpen(store)) throw YelkError::unavailable(backupDroppedMessage);
            // What the package left out of the library's damaged history.
            if (!written.second.empty()) setErrorMessage(QString::fromStdString(written.second));
            operations_.finish([done, package = written.first](std::exception_ptr error) { done(error, package); });
        },
        failing(done));
}

void MobileLibrary::restore(const std::filesystem::path& package, Completion done) {
    if (damage_.libraryDamaged() && !repository_) return restoreDamaged(package, std::move(done));
    done = tellingRefusal(package, false, std::move(done));
    // A library whose file is damaged is set aside whole in place of a
    // safety backup, which could not read it: its draft is kept outside it.
    const bool damagedFile = repository_ && (damage_.recordsDamaged() || repository_->refusesWrites());
    if (const auto failed = damagedFile ? nullptr : draftSaveFailure()) {
        try {
            std::rethrow_exception(failed);
        } catch (const std::exception& error) {
            if (platform::storageFailure(error) != platform::StorageFailure::damaged) {
                return done(std::make_exception_ptr(YelkError::unavailable(
                    waitsMessage(QStringLiteral("The backup wasn\u2019t restored"), error).toStdString())));
            }
        }
        return closeAndRestoreDamaged(package, std::move(done));
    }
    if (damagedFile) return closeAndRestoreDamaged(package, std::move(done));
    if (!repository_) {
        return done(std::make_exception_ptr(YelkError::unavailable("Open the library before restoring.")));
    }
    if (!operations_.begin({QString::fromUtf8(restoringLabel), std::nullopt, true})) {
        return done(std::make_exception_ptr(YelkError::unavailable(MobileOperations::busyMessage)));
    }
    const StoreMark store = storeMark();
    operations_.step<std::string>(
        [package, repository = repository_, clock = environment_.clock](MobileProgress& progress) {
            // A first measure, until the restore tells its own: the package
            // read once, the library's own files once for the safety backup.
            progress.measureBytes(MobileProgress::bytesIn(package) + MobileProgress::bytesIn(repository->assetsURL()));
            ImportExportService::BackupReport safetyBackup;
            ImportExportService(clock).restore(*repository, package, &safetyBackup);
            return safetyBackup.restoreMessage();
        },
        [this, store, done](std::string&& notice) {
            // What the safety backup left out of the library's damaged history.
            if (!notice.empty()) setErrorMessage(QString::fromStdString(notice));
            // The restore is done in the library it was started for; what the
            // window shows follows only while that library is open.
            if (stillOpen(store)) {
                LibraryWorkflow::open(repository_->root())->reload();
                endAllSessions();
                setSelectedID(std::nullopt);
                setSelectedNote(std::nullopt);
                setDraft(QString());
                refreshInBackground();
            }
            operations_.finish(done);
        },
        done);
}

void MobileLibrary::closeAndRestoreDamaged(const std::filesystem::path& package, Completion done) {
    closeDamagedLibrary();
    // Still open: the window asks what becomes of the draft no place kept,
    // and nothing of the library is set aside before it is answered.
    if (repository_) {
        return done(std::make_exception_ptr(YelkError::unavailable(
            waitsMessage(QStringLiteral("The backup wasn\u2019t restored"),
                         db::DatabaseError::damagedFile(root_ / NoteRepository::databaseFileName, "Couldn't save"))
                .toStdString())));
    }
    restoreDamaged(package, std::move(done));
}

void MobileLibrary::restoreDamaged(const std::filesystem::path& package, Completion done) {
    done = tellingRefusal(package, true, std::move(done));
    if (!operations_.begin({QString::fromUtf8(restoringLabel), std::nullopt, true})) {
        return done(std::make_exception_ptr(YelkError::unavailable(MobileOperations::busyMessage)));
    }
    onceStoreLetGo([this, package, done] {
        operations_.relabel(QString::fromUtf8(restoringLabel));
        operations_.step<ImportExportService::SetAside>(
            [package, root = root_, clock = environment_.clock](MobileProgress& progress) {
                // A first measure, until the restore tells its own: the package read once.
                progress.measureBytes(MobileProgress::bytesIn(package));
                return ImportExportService(clock).restoreDamagedLibrary(root, package);
            },
            [this, package, done, newest = damage_.offeredBackup()](ImportExportService::SetAside&& aside) {
                if (openInPlaceOfDamaged()) {
                    // The newest automatic backup is told by its date, the one the offer showed.
                    const bool offered = newest && newest->package == package;
                    addNotice(
                        restoredNotice(offered ? std::optional<Date>(newest->writtenAt) : std::nullopt, package, aside));
                }
                finishReplacingDamaged(done);
            },
            done);
    });
}

bool MobileLibrary::openInPlaceOfDamaged() {
    // The library is the one put in place now: it opens as at start.
    if (errorMessage() == openFailure_) setErrorMessage(QString());
    openFailure_.clear();
    damage_.replaced();
    emit damagedChanged();
    if (!openStore(true)) return false;
    LibraryWorkflow::open(repository_->root())->reload();
    return true;
}

void MobileLibrary::finishReplacingDamaged(Completion done) {
    // The draft kept when the damage was found comes back, as every kept
    // text does, and so do the notes the damaged library still holds,
    // beside those of the library in its place.
    operations_.finish([this, done](std::exception_ptr error) {
        if (repository_) bringBackAfterOpening();
        done(error);
    });
}

MobileLibrary::Completion MobileLibrary::tellingRefusal(const std::filesystem::path& package, bool damaged,
                                                        Completion done) {
    return [this, library = QPointer<MobileLibrary>(this), package, damaged, done](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const YelkError& refusal) {
            if (library && refusal.kind() == YelkError::Kind::invalidArchive) {
                const auto& newest = damage_.offeredBackup();
                const bool offered = newest && newest->package == package;
                const QString message = refusedBackupMessage(
                    package, refusal, offered ? std::optional<Date>(newest->writtenAt) : std::nullopt, damaged);
                if (damaged && damage_.libraryDamaged()) {
                    // The next newest is offered in its place.
                    damage_.backupRefused(package);
                    damage_.offer(offeredBackup());
                    emit damagedChanged();
                }
                error = std::make_exception_ptr(YelkError::unavailable(message.toStdString()));
            }
        } catch (...) {
            // Told as it is.
        }
        done(error);
    };
}

QString MobileLibrary::refusedBackupMessage(const std::filesystem::path& package, const YelkError& refusal,
                                            std::optional<Date> offered, bool damaged) {
    const auto named = package.has_filename() ? package : package.parent_path();
    const QString backup =
        offered ? QStringLiteral("The automatic backup of %1")
                      .arg(QString::fromStdString(platform::mediumDateShortTime(*offered)))
                : QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(named.filename().string()));
    return QStringLiteral("%1 can\u2019t be restored: %2 %3")
        .arg(backup, QString::fromStdString(refusal.detail()),
             damaged ? QStringLiteral("Nothing was set aside: your library is as it was, and another backup or "
                                      "Recover Notes can take its place.")
                     : QStringLiteral("Your library is as it was."));
}

QString MobileLibrary::waitsMessage(const QString& notDone, const std::exception& error) const {
    const std::string title = selectedNote_ ? selectedNote_->title : std::string();
    // A full or read-only disk is told with what to do; any other cause says it itself.
    const QString why = platform::storageFailure(error) ? MobileSaveFailure::reason(error)
                                                        : QStringLiteral(". ") + QString::fromUtf8(error.what());
    return QStringLiteral("%1, because the latest text of \u201C%2\u201D isn\u2019t saved%3")
        .arg(notDone, QString::fromStdString(title.empty() ? std::string("Untitled") : title), why);
}

QString MobileLibrary::setAsideNames(const ImportExportService::SetAside& aside) {
    const auto named = [](const std::filesystem::path& item) {
        return QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(item.filename().string()));
    };
    QStringList kept{named(aside.database)};
    if (aside.attachments) kept << named(*aside.attachments);
    if (aside.workflow) kept << named(*aside.workflow);
    return kept.size() == 1 ? kept.front()
                            : QStringList(kept.mid(0, kept.size() - 1)).join(QStringLiteral(", ")) +
                                  QStringLiteral(" and ") + kept.back();
}

QString MobileLibrary::restoredNotice(std::optional<Date> automaticBackup, const std::filesystem::path& package,
                                      const ImportExportService::SetAside& aside) {
    const auto named = [](const std::filesystem::path& item) {
        return QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(item.filename().string()));
    };
    const QString list = setAsideNames(aside);
    const QString source =
        automaticBackup
            ? QStringLiteral("its automatic backup of %1")
                  .arg(QString::fromStdString(platform::mediumDateShortTime(*automaticBackup)))
            : named(package.has_filename() ? package : package.parent_path());
    QString notice = QStringLiteral("Your library was restored from %1. The damaged library is kept in its folder as %2.")
                         .arg(source, list);
    // Items that were links are set aside as links, never followed: what
    // they point to is where it was.
    for (const auto& [name, moved] : aside.links) {
        notice += QStringLiteral(" \u201C%1\u201D was a link to a place outside the library; the link is kept as %2, "
                                 "and what it points to is as it was.")
                      .arg(QString::fromStdString(name), named(moved));
    }
    return notice;
}

std::filesystem::path MobileLibrary::exportsFolder() { return platform::AppFolders::privateTemporary() / "YelkExports"; }

std::filesystem::path MobileLibrary::exportDirectory() {
    const auto folder = exportsFolder() / Uuid::random().string();
    files::createFolders(folder, 0700);
    return folder;
}

void MobileLibrary::clearExports() {
    try {
        files::removeRecursively(exportsFolder());
    } catch (const std::exception&) {
        // Left for the next start; nothing depends on it being gone.
    }
}

}  // namespace yelk

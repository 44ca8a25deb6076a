// The library's file found damaged while it is open: whatever operation met
// the damage, the store refuses every write at once, and the controller has
// the file checked. What the store builds from the notes is rebuilt in place;
// damaged records leave the notes working; anything else closes the library,
// its unsaved draft kept outside it, and the window offers a backup in its
// place. A draft no place outside the library can keep stays on screen, and
// the window asks what becomes of it.

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <utility>

#include "Library/MobileLibrary.hpp"
#include "Platform/Database.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/StorageFailure.hpp"

namespace yelk {

namespace {

/// How the notice names a derived or record table.
QString tableWords(const std::string& table) {
    if (table == "search") return QStringLiteral("the search index");
    if (table == "links") return QStringLiteral("the links between notes");
    if (table == "noteHistory" || table == "historyAssets" || table == "historyReferences" ||
        table.rfind("history_references_", 0) == 0) {
        return QStringLiteral("the history of notes");
    }
    if (table == "attachments") return QStringLiteral("the records of attachments");
    if (table == "retiredAssets") return QStringLiteral("the records of removed attachments");
    if (table == "tagPreferences") return QStringLiteral("the tag settings");
    // Mended in place only where their tree went astray: every row is kept.
    if (table == "notes") return QStringLiteral("the notes");
    if (table == "pending") return QStringLiteral("the changes waiting to sync");
    if (table == "metadata") return QStringLiteral("the library\u2019s settings");
    if (table == LibraryIntegrity::freeList) return QStringLiteral("the file\u2019s free space");
    return QStringLiteral("an index");
}

/// A title in quotation marks.
QString quoted(const std::string& title) { return QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(title)); }

/// "a", "a and b", "a, b and c".
QString joined(const QStringList& items) {
    if (items.size() < 2) return items.join(QString());
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           items.back();
}

/// "a", "a and b", "a, b and c", each named once.
QString listed(const std::set<std::string>& tables) {
    QStringList words;
    for (const auto& table : tables) {
        const QString named = tableWords(table);
        if (!words.contains(named)) words << named;
    }
    return joined(words);
}

/// How the notice names the backup to restore.
QString backupWords(const QString& newestBackupDate) {
    return newestBackupDate.isEmpty()
               ? QStringLiteral("a backup")
               : QStringLiteral("a backup (the newest automatic one is from %1)").arg(newestBackupDate);
}

}  // namespace

QString MobileLibrary::rebuiltNotice(const std::set<std::string>& rebuilt, bool unreadable, bool unreadableUnused,
                                     bool besideMended) {
    std::set<std::string> fromNotes = rebuilt;
    QStringList said;
    // The header is put right as it was, not built from the notes.
    const bool header = fromNotes.erase(LibraryIntegrity::header) > 0;
    // Pages that nothing uses beside a part built again or mended are the
    // ones its damaged pages led to: that part is named, not the free space.
    if (besideMended || fromNotes.size() > 1) fromNotes.erase(LibraryIntegrity::freeList);
    if (fromNotes == std::set<std::string>{LibraryIntegrity::freeList}) {
        // Free space holds nothing of the library: the file is written afresh without it.
        said << (unreadable ? QStringLiteral("The disk couldn\u2019t read part of the library\u2019s file")
                            : QStringLiteral("Part of your library\u2019s file was damaged")) +
                    QStringLiteral(": the file\u2019s free space, which holds nothing of your library. Yelk "
                                   "wrote the file afresh without it; nothing was lost.");
    } else if (!fromNotes.empty()) {
        said << (unreadable ? QStringLiteral("The disk couldn\u2019t read part of the library\u2019s file: %1.")
                            : QStringLiteral("Part of your library\u2019s file was damaged: %1."))
                        .arg(listed(fromNotes)) +
                    QStringLiteral(" Yelk built it again from your notes; nothing was lost.");
    } else if (unreadableUnused) {
        said << QStringLiteral("The disk couldn\u2019t read part of the library\u2019s file, which holds nothing of "
                               "your library now; nothing was lost.");
    }
    if (header) {
        said << QStringLiteral("Part of your library\u2019s file header was damaged. Yelk put it right in place; "
                               "nothing was lost.");
    }
    return said.join(QLatin1Char(' '));
}

QString MobileLibrary::stoppedRepairNotice(platform::StorageFailure failure) {
    return QStringLiteral("Yelk couldn\u2019t mend the damaged part of your library\u2019s file: %1.")
        .arg(QString::fromStdString(platform::describe(failure)));
}

QString MobileLibrary::damagedRecordsNotice(const std::set<std::string>& tables, const QString& newestBackupDate,
                                            bool unreadable, std::optional<platform::StorageFailure> stopped) {
    if (tables.empty()) return {};
    const QString damaged =
        QStringLiteral("Part of your library\u2019s file is damaged: %1%2 can\u2019t all be read. Your notes work.")
            .arg(unreadable ? QStringLiteral("the disk couldn\u2019t read part of the library\u2019s file, so ")
                            : QString(),
                 listed(tables));
    // A restore would lose what a mend keeps: the mend is waited for.
    if (stopped) {
        return damaged + QStringLiteral(" Yelk couldn\u2019t mend it in place because %1; it mends it the next time "
                                        "the library opens.")
                             .arg(QString::fromStdString(platform::describe(*stopped)));
    }
    return damaged + QStringLiteral(" To get back what is lost, restore %1 with Restore library backup in Settings; "
                                    "the damaged library is then set aside whole in its folder.")
                         .arg(backupWords(newestBackupDate));
}

QString MobileLibrary::mendedRecordsNotice(const std::set<std::string>& tables,
                                           const std::set<std::string>& losingRows,
                                           const std::filesystem::path& keptCopy,
                                           const std::vector<std::uint32_t>& unreadablePages,
                                           const QString& newestBackupDate) {
    if (tables.empty()) return {};
    // Told apart: what could not all be kept, and what was mended whole.
    std::set<std::string> losing, whole;
    for (const auto& table : tables) (losingRows.count(table) ? losing : whole).insert(table);
    QString disk;
    if (!unreadablePages.empty()) {
        QStringList pages;
        for (const auto page : unreadablePages) pages << QString::number(page);
        disk = QStringLiteral("the disk couldn\u2019t read part of the library\u2019s file (%1 %2)")
                   .arg(pages.size() == 1 ? QStringLiteral("page") : QStringLiteral("pages"), joined(pages));
    }
    const QString damaged = QStringLiteral("Part of your library\u2019s file was damaged: ");
    QStringList said;
    if (!losing.empty()) {
        said << damaged + (disk.isEmpty() ? QString() : disk + QStringLiteral(", so ")) +
                    QStringLiteral("%1 couldn\u2019t all be read. Yelk mended it in place from what could be read; "
                                   "your notes work.")
                        .arg(listed(losing));
    }
    if (!whole.empty() && !losing.empty()) {
        said << QStringLiteral("Yelk mended %1 in place too; nothing of it was lost.").arg(listed(whole));
    } else if (!whole.empty()) {
        said << (disk.isEmpty() ? damaged + QStringLiteral("%1. Yelk mended it in place; nothing was lost.")
                                : damaged + disk + QStringLiteral(". Yelk mended %1 in place; nothing was lost."))
                    .arg(listed(whole));
    }
    const QString copy = QString::fromStdString(keptCopy.filename().string());
    said << (unreadablePages.empty()
                 ? QStringLiteral("The damaged file is kept whole in the library\u2019s folder as \u201C%1\u201D.")
                 : QStringLiteral("The damaged file is kept in the library\u2019s folder as \u201C%1\u201D, with the "
                                  "part the disk couldn\u2019t read left blank."))
                .arg(copy);
    // What is lost may still be in a backup: the newest is named.
    if (!losing.empty() && !newestBackupDate.isEmpty()) {
        said << QStringLiteral("What couldn\u2019t be read may be in the newest automatic backup, from %1: restore "
                               "it with Restore library backup in Settings; the damaged library is then set aside "
                               "whole in its folder.")
                    .arg(newestBackupDate);
    }
    return said.join(QLatin1Char(' '));
}

QString MobileLibrary::undecodableRecordsNotice(const std::vector<UndecodableRecord>& records,
                                                const QString& newestBackupDate) {
    QStringList titles;
    int untitled = 0;
    std::set<std::string> tables;
    // The notes whose text came back as notes of their own: by their titles, and what they came back as.
    QStringList recovered;
    QStringList recoveredAs;
    for (const auto& record : records) {
        if (record.table != "notes") {
            tables.insert(record.table);
        } else if (!record.recoveredAs.empty()) {
            recovered << quoted(record.title.empty() ? std::string("Untitled") : record.title);
            recoveredAs << quoted(record.recoveredAs);
        } else if (record.title.empty()) {
            ++untitled;
        } else {
            titles << quoted(record.title);
        }
    }
    QStringList named;
    if (!titles.isEmpty()) {
        named << (titles.size() == 1 ? QStringLiteral("the note ") : QStringLiteral("the notes ")) + joined(titles);
    }
    if (untitled == 1) named << QStringLiteral("an untitled note");
    if (untitled > 1) named << QStringLiteral("%1 untitled notes").arg(untitled);
    if (!tables.empty()) named << QStringLiteral("part of ") + listed(tables);
    // A note whose text is back needs no backup: no advice is given for it.
    QString back;
    if (!recovered.isEmpty()) {
        back = recovered.size() == 1
                   ? QStringLiteral("The stored note %1 can\u2019t be read as it was, so its text is back as a note "
                                    "of its own, %2.")
                         .arg(recovered.front(), recoveredAs.front())
                   : QStringLiteral("The stored notes %1 can\u2019t be read as they were, so their text is back as "
                                    "notes of their own, %2.")
                         .arg(joined(recovered), joined(recoveredAs));
    }
    if (named.isEmpty()) {
        if (back.isEmpty()) return {};
        return QStringLiteral("Part of your library\u2019s file is damaged. %1 Everything else works.").arg(back);
    }
    const std::size_t lost = records.size() - static_cast<std::size_t>(recovered.size());
    QString notice =
        QStringLiteral("Part of your library\u2019s file is damaged: Yelk can\u2019t read %1, so %2 left out of "
                       "your lists. Everything else works. To get back what is lost, restore %3 with Restore "
                       "library backup in Settings; the damaged library is then set aside whole in its folder.")
            .arg(named.join(QStringLiteral(" and ")), lost == 1 ? QStringLiteral("it is") : QStringLiteral("they are"),
                 backupWords(newestBackupDate));
    if (!back.isEmpty()) notice += QStringLiteral(" ") + back;
    return notice;
}

void MobileLibrary::recordsUndecodable(const std::vector<UndecodableRecord>& records) {
    RecordNames named;
    for (const auto& record : records) named.emplace(record.table, record.id);
    const bool wasDamaged = damage_.recordsDamaged();
    if (!damage_.undecodable(named)) return;
    // Told once: a record the notice named at an earlier start (its text
    // back as a note of its own, that note trashed since, say) is not told
    // again; one found since is.
    RecordNames told = toldUndecodable();
    std::vector<UndecodableRecord> untold;
    for (const auto& record : records) {
        if (!told.count({record.table, record.id})) untold.push_back(record);
    }
    if (!untold.empty()) {
        addNotice(undecodableRecordsNotice(untold, ownNewestBackupDate()));
        told.insert(named.begin(), named.end());
        storeToldUndecodable(told);
    }
    // A restore sets the library aside whole, its undecodable records as they are.
    if (!wasDamaged) emit damagedChanged();
}

MobileLibrary::RecordNames MobileLibrary::toldUndecodable() const {
    RecordNames told;
    try {
        if (const auto bytes = repository_ ? repository_->metadata(toldUndecodableKey) : std::nullopt) {
            const QByteArray text(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
            for (const auto& pair : QJsonDocument::fromJson(text).array()) {
                const QJsonArray names = pair.toArray();
                if (names.size() == 2) told.emplace(names[0].toString().toStdString(), names[1].toString().toStdString());
            }
        }
    } catch (const std::exception&) {
        // Nothing told that this run knows of.
    }
    return told;
}

void MobileLibrary::storeToldUndecodable(const RecordNames& told) {
    if (!repository_) return;
    QJsonArray pairs;
    for (const auto& [table, id] : told) {
        pairs.append(QJsonArray{QString::fromStdString(table), QString::fromStdString(id)});
    }
    const QByteArray text = QJsonDocument(pairs).toJson(QJsonDocument::Compact);
    try {
        repository_->setMetadata(toldUndecodableKey, Data(text.begin(), text.end()));
    } catch (const std::exception&) {
        // Told this run all the same; the next start tells it again.
    }
}

QString MobileLibrary::damagedRecordsMessage(StoppedByDamage operation, const std::set<std::string>& tables) {
    struct Words {
        const char* notDone;
        const char* needs;
        const char* again;
    };
    const Words words = [&]() -> Words {
        switch (operation) {
            case StoppedByDamage::attaching:
                return {"The file wasn\u2019t attached", "attaching writes there", "attach files"};
            case StoppedByDamage::renamingTag:
                return {"The tag wasn\u2019t renamed", "renaming a tag writes there", "rename tags"};
            case StoppedByDamage::restoringVersion:
                return {"The version wasn\u2019t restored", "restoring a version reads there", "restore versions"};
            case StoppedByDamage::protecting:
                return {"The note wasn\u2019t protected", "protecting a note seals its history there", "protect notes"};
        }
        return {"It wasn\u2019t done", "this needs it", "do this"};
    }();
    if (tables.empty()) {
        return QStringLiteral("%1: part of your library\u2019s file \u201CLibrary.sqlite\u201D is damaged. Yelk checks "
                              "the file now and says what is damaged and what to do.")
            .arg(QString::fromUtf8(words.notDone));
    }
    return QStringLiteral("%1: part of your library\u2019s file is damaged (%2), and %3. Your notes work. To %4 again, "
                          "restore a backup with Restore library backup in Settings; the damaged library is then set "
                          "aside whole in its folder.")
        .arg(QString::fromUtf8(words.notDone), listed(tables), QString::fromUtf8(words.needs),
             QString::fromUtf8(words.again));
}

std::exception_ptr MobileLibrary::tellingDamage(std::exception_ptr error, StoppedByDamage operation) const {
    if (!error || !repository_) return error;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        if (platform::storageFailure(failure) == platform::StorageFailure::damaged) {
            return std::make_exception_ptr(
                YelkError::unavailable(damagedRecordsMessage(operation, damage_.damagedRecords()).toStdString()));
        }
    } catch (...) {
    }
    return error;
}

void MobileLibrary::watchDamage() {
    if (!repository_) return;
    const StoreMark store = storeMark();
    // Told on the thread of the operation that met it; handled here.
    repository_->onDamage([library = QPointer<MobileLibrary>(this), store] {
        if (!library) return;
        QMetaObject::invokeMethod(
            library.data(),
            [library, store] {
                if (library) library->damageMet(store);
            },
            Qt::QueuedConnection);
    });
    // Damage met before anything watched (while the store opened) is acted
    // on as any other: the store refuses writes until a check.
    if (repository_->refusesWrites()) {
        QMetaObject::invokeMethod(
            this,
            [library = QPointer<MobileLibrary>(this), store] {
                if (library) library->damageMet(store);
            },
            Qt::QueuedConnection);
    }
}

void MobileLibrary::damageMet(const StoreMark& store) {
    if (stillOpen(store) && damage_.met()) checkDamage(store);
}

void MobileLibrary::checkDamage(const StoreMark& store) {
    // Checked whole, off the GUI thread when there is a background runner.
    auto check = [library = QPointer<MobileLibrary>(this), repository = repository_, store] {
        std::optional<LibraryIntegrity::Finding> finding;
        try {
            finding = repository->checkIntegrity(true);
        } catch (const std::exception&) {
            // A file that cannot even be checked is closed as damaged (the
            // disk's own state ends the check with a finding that says so).
        }
        if (!library) return;
        QMetaObject::invokeMethod(
            library.data(),
            [library, store, finding] {
                if (library) library->damageChecked(store, finding);
            },
            Qt::QueuedConnection);
    };
    if (environment_.runInBackground) {
        environment_.runInBackground(std::move(check));
    } else {
        check();
    }
}

void MobileLibrary::damageChecked(const StoreMark& store, std::optional<LibraryIntegrity::Finding> finding) {
    // Closed or waiting for the draft meanwhile: what it found changes nothing.
    if (!stillOpen(store) || !damage_.checking()) return;
    const bool wasDamaged = damage_.recordsDamaged();
    const auto outcome = damage_.checked(finding);
    using Next = MobileLibraryDamageState::Next;
    if (outcome.next == Next::close) return closeDamagedLibrary();
    // Writes stay refused until a check that began after the damage.
    if (outcome.next == Next::checkAgain) return checkDamage(store);
    // No more checks for what this one found: it stands for the damage met
    // while it ran, and writes are allowed as it allows them. Damage met
    // since it ended, the next check looks for.
    const bool refused = !repository_->settleDamage();
    // What a check built again is told, and read afresh, each time.
    const bool rebuilt = !finding->rebuilt.empty();
    addNotice(rebuiltNotice(finding->rebuilt, finding->unreadable,
                            finding->unreadableUnused && finding->mend.tables.empty() && !finding->damaged(),
                            !finding->mend.tables.empty()));
    if (outcome.tellStopped) addNotice(stoppedRepairNotice(*outcome.tellStopped));
    addNotice(mendedRecordsNotice(finding->mend.tables, finding->mend.losingRows(), finding->mend.keptCopy,
                                  finding->mend.keptCopyUnreadable, ownNewestBackupDate()));
    // Records made again hold no text read from their files where no backup kept it.
    if (finding->mend.tables.count("attachments")) extractMissingText(repository_);
    if (!outcome.newlyDamagedRecords.empty() && !wasDamaged) {
        emit damagedChanged();
        addNotice(damagedRecordsNotice(damage_.damagedRecords(), ownNewestBackupDate(), finding->unreadable,
                                       finding->stopped));
    }
    if (repository_->versionsLeftOut() > 0 && damage_.tellVersionsLeftOut()) {
        addNotice(QString::fromUtf8(versionsLeftOutNotice));
    }
    // A finding acted on before is not acted on again.
    if (outcome.fresh || rebuilt) refreshInBackground();
    if (refused) return damageMet(store);
    // A draft the refused write left unsaved is saved now.
    if (dirty_ && damage_.saveDraftAgain(outcome, edits_)) saveOrRetry();
}

QString MobileLibrary::ownNewestBackupDate() const {
    const auto newest = AutomaticBackupService::newestBackup(root_);
    return newest ? QString::fromStdString(platform::mediumDateShortTime(newest->writtenAt)) : QString();
}

std::optional<AutomaticBackupService::Found> MobileLibrary::offeredBackup() const {
    for (auto& backup : AutomaticBackupService::backups(root_)) {
        if (!damage_.refusedBackups().contains(backup.package)) return std::move(backup);
    }
    return std::nullopt;
}

void MobileLibrary::closeDamagedLibrary() {
    const bool kept = dirty_ && keepUnsavedChanges().has_value();
    // As at quitting, a text no place would keep is not dropped unasked.
    if (dirty_ && !kept) return askAboutUnkeptDraft();
    setUnkeptDraftQuestion(QString());
    // Kept: nothing tries to save it into the damaged file again.
    discardUnsavedChanges();
    endAllSessions();
    setSelectedID(std::nullopt);
    setSelectedNote(std::nullopt);
    setDraft(QString());
    if (sync_) retire(std::move(sync_), {});
    openFailure_ = QString::fromUtf8(damagedWhileOpenMessage) + (kept ? QString::fromUtf8(keptDraftSentence) : QString());
    damage_.closedWhileOpen(offeredBackup());
    repository_->onDamage({});
    // Work off the window's thread may hold it a while yet: a restore waits for it.
    closedStore_ = repository_;
    repository_.reset();
    emit repositoryChanged();
    emit damagedChanged();
    setErrorMessage(openFailure_);
}

std::shared_ptr<NoteRepository> MobileLibrary::heardStore(std::unique_ptr<NoteRepository> store) {
    return std::shared_ptr<NoteRepository>(store.release(), [library = QPointer<MobileLibrary>(this)](NoteRepository* let) {
        // Its connections close here, on whichever thread let it go last.
        delete let;
        if (!library) return;
        QMetaObject::invokeMethod(
            library.data(),
            [library] {
                if (library) library->storeLetGo();
            },
            Qt::QueuedConnection);
    });
}

void MobileLibrary::onceStoreLetGo(std::function<void()> then) {
    // A connection closed beside the restore's own reads of the file (its
    // digest, its copy) would leave SQLite's locks dropped beneath it.
    if (closedStore_.expired()) return then();
    operations_.relabel(QString::fromUtf8(waitingForLibraryLabel));
    afterStoreLetGo_ = std::move(then);
}

void MobileLibrary::storeLetGo() {
    if (!afterStoreLetGo_ || !closedStore_.expired()) return;
    std::exchange(afterStoreLetGo_, {})();
}

void MobileLibrary::askAboutUnkeptDraft() {
    // The store refuses every write meanwhile; nothing syncs into it.
    damage_.waitForDraft();
    if (sync_) retire(std::move(sync_), {});
    if (saveTask_) saveTask_->cancel();
    saveRetry_.settle();
    if (!saveRetry_.failure()) {
        // The status says why the text is not saved, as after a save the damage refused.
        saveRetry_.failed(std::make_exception_ptr(db::DatabaseError::damagedFile(root_ / NoteRepository::databaseFileName,
                                                                                "Couldn't save")),
                          SaveTelling::byCaller);
    }
    const std::string title = selectedNote_ && !selectedNote_->title.empty() ? selectedNote_->title : "Untitled";
    setUnkeptDraftQuestion(QStringLiteral("%1 Your latest changes to \u201C%2\u201D couldn\u2019t be kept outside the "
                                          "library either, so they are still on screen. Copy your text to keep it, "
                                          "or close the library without keeping it.")
                               .arg(QString::fromUtf8(damagedWhileOpenMessage), QString::fromStdString(title)));
}

void MobileLibrary::setUnkeptDraftQuestion(const QString& question) {
    if (unkeptDraftQuestion_ != question) {
        unkeptDraftQuestion_ = question;
        emit unkeptDraftQuestionChanged();
    }
}

void MobileLibrary::keepUnkeptDraftAgain() {
    if (damage_.waitingForDraft()) closeDamagedLibrary();
}

void MobileLibrary::closeWithoutKeepingDraft() {
    if (!damage_.waitingForDraft()) return;
    discardUnsavedChanges();
    closeDamagedLibrary();
}

void MobileLibrary::cancelUnkeptDraftQuestion() { setUnkeptDraftQuestion(QString()); }

}  // namespace yelk

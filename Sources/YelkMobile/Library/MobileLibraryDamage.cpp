// The library's file found damaged while it is open: whatever operation met
// the damage, the store refuses every write at once, and the controller has
// the file checked. What the store builds from the notes is rebuilt in place;
// damaged records leave the notes working; anything else closes the library,
// its unsaved draft kept outside it, and the window offers a backup in its
// place. A draft no place outside the library can keep stays on screen, and
// the window asks what becomes of it.

#include <QPointer>

#include "Library/MobileLibrary.hpp"
#include "Platform/Database.hpp"
#include "Platform/DateFormatting.hpp"

namespace yelk {

namespace {

/// How the notice names a derived or record table.
QString tableWords(const std::string& table) {
    if (table == "search") return QStringLiteral("the search index");
    if (table == "links") return QStringLiteral("the links between notes");
    if (table == "noteHistory" || table == "historyAssets" || table == "historyReferences") {
        return QStringLiteral("the history of notes");
    }
    if (table == "attachments") return QStringLiteral("the records of attachments");
    if (table == "tagPreferences") return QStringLiteral("the tag settings");
    if (table == LibraryIntegrity::freeList) return QStringLiteral("the file\u2019s free space");
    return QStringLiteral("an index");
}

/// "a", "a and b", "a, b and c", each named once.
QString listed(const std::set<std::string>& tables) {
    QStringList words;
    for (const auto& table : tables) {
        const QString named = tableWords(table);
        if (!words.contains(named)) words << named;
    }
    if (words.size() < 2) return words.join(QString());
    return QStringList(words.mid(0, words.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           words.back();
}

/// How the notice names the backup to restore.
QString backupWords(const QString& newestBackupDate) {
    return newestBackupDate.isEmpty()
               ? QStringLiteral("a backup")
               : QStringLiteral("a backup (the newest automatic one is from %1)").arg(newestBackupDate);
}

}  // namespace

QString MobileLibrary::rebuiltNotice(const std::set<std::string>& rebuilt) {
    if (rebuilt.empty()) return {};
    return QStringLiteral("Part of your library\u2019s file was damaged: %1. Yelk built it again from your notes; "
                          "nothing was lost.")
        .arg(listed(rebuilt));
}

QString MobileLibrary::damagedRecordsNotice(const std::set<std::string>& tables, const QString& newestBackupDate) {
    if (tables.empty()) return {};
    return QStringLiteral("Part of your library\u2019s file is damaged: %1 can\u2019t all be read. Your notes work. "
                          "To get back what is lost, restore %2 with Restore library backup in Settings; the "
                          "damaged library is then set aside whole in its folder.")
        .arg(listed(tables), backupWords(newestBackupDate));
}

QString MobileLibrary::mendedRecordsNotice(const std::set<std::string>& tables, const std::filesystem::path& keptCopy) {
    if (tables.empty()) return {};
    return QStringLiteral("Part of your library\u2019s file was damaged: %1 couldn\u2019t all be read. Yelk mended it "
                          "in place from what could be read; your notes work. The damaged file is kept whole in the "
                          "library\u2019s folder as \u201C%2\u201D.")
        .arg(listed(tables), QString::fromStdString(keptCopy.filename().string()));
}

QString MobileLibrary::undecodableRecordsNotice(const std::vector<UndecodableRecord>& records,
                                                const QString& newestBackupDate) {
    QStringList titles;
    int untitled = 0;
    std::set<std::string> tables;
    for (const auto& record : records) {
        if (record.table != "notes") {
            tables.insert(record.table);
        } else if (record.title.empty()) {
            ++untitled;
        } else {
            titles << QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(record.title));
        }
    }
    QStringList named;
    if (!titles.isEmpty()) {
        named << (titles.size() == 1 ? QStringLiteral("the note ") : QStringLiteral("the notes ")) +
                     (titles.size() == 1 ? titles.front()
                                         : QStringList(titles.mid(0, titles.size() - 1)).join(QStringLiteral(", ")) +
                                               QStringLiteral(" and ") + titles.back());
    }
    if (untitled == 1) named << QStringLiteral("an untitled note");
    if (untitled > 1) named << QStringLiteral("%1 untitled notes").arg(untitled);
    if (!tables.empty()) named << QStringLiteral("part of ") + listed(tables);
    if (named.isEmpty()) return {};
    return QStringLiteral("Part of your library\u2019s file is damaged: Yelk can\u2019t read %1, so %2 left out of "
                          "your lists. Everything else works. To get back what is lost, restore %3 with Restore "
                          "library backup in Settings; the damaged library is then set aside whole in its folder.")
        .arg(named.join(QStringLiteral(" and ")),
             records.size() == 1 ? QStringLiteral("it is") : QStringLiteral("they are"), backupWords(newestBackupDate));
}

void MobileLibrary::recordsUndecodable(const std::vector<UndecodableRecord>& records) {
    bool fresh = false;
    for (const auto& record : records) fresh = toldUndecodable_.emplace(record.table, record.id).second || fresh;
    if (!fresh) return;
    addNotice(undecodableRecordsNotice(records, ownNewestBackupDate()));
    // A restore sets the library aside whole, its undecodable records as they are.
    if (!recordsDamaged_) {
        recordsDamaged_ = true;
        emit damagedChanged();
    }
}

QString MobileLibrary::damagedAttachMessage(const std::set<std::string>& tables) {
    if (tables.empty()) {
        return QStringLiteral("The file wasn\u2019t attached: part of your library\u2019s file \u201CLibrary.sqlite\u201D "
                              "is damaged. Yelk checks the file now and says what is damaged and what to do.");
    }
    return QStringLiteral("The file wasn\u2019t attached: part of your library\u2019s file is damaged (%1), and "
                          "attaching writes there. Your notes work. To attach files again, restore a backup with "
                          "Restore library backup in Settings; the damaged library is then set aside whole in its "
                          "folder.")
        .arg(listed(tables));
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
}

void MobileLibrary::damageMet(const StoreMark& store) {
    if (!stillOpen(store)) return;
    if (checkingDamage_) {
        // The check that runs may have read past it: checked again once it
        // ends (the store refuses writes until then).
        damageMetWhileChecking_ = true;
        return;
    }
    checkingDamage_ = true;
    damageMetWhileChecking_ = false;
    // Checked whole, off the GUI thread when there is a background runner.
    auto check = [library = QPointer<MobileLibrary>(this), repository = repository_, store] {
        std::optional<LibraryIntegrity::Finding> finding;
        try {
            finding = repository->checkIntegrity(true);
        } catch (const std::exception&) {
            // A file that cannot even be checked is closed as damaged.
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
    checkingDamage_ = false;
    const bool metMeanwhile = std::exchange(damageMetWhileChecking_, false);
    if (!stillOpen(store)) return;
    using Damage = LibraryIntegrity::Damage;
    if (!finding || finding->damage == Damage::essential) return closeDamagedLibrary();
    if (finding->damage == Damage::derived) {
        // A rebuild that damage met meanwhile stopped is tried again.
        return metMeanwhile ? damageMet(store) : closeDamagedLibrary();
    }
    addNotice(rebuiltNotice(finding->rebuilt));
    addNotice(mendedRecordsNotice(finding->mended, finding->keptCopy));
    if (finding->damage == Damage::records) damagedRecords_ = finding->named(Damage::records);
    if (finding->damage == Damage::records && !recordsDamaged_) {
        recordsDamaged_ = true;
        emit damagedChanged();
        addNotice(damagedRecordsNotice(finding->named(Damage::records), ownNewestBackupDate()));
    }
    if (repository_->versionsLeftOut() > 0 && !versionsLeftOutTold_) {
        versionsLeftOutTold_ = true;
        addNotice(QString::fromUtf8(versionsLeftOutNotice));
    }
    // Writes stay refused until a check that began after the damage.
    if (metMeanwhile) return damageMet(store);
    refreshInBackground();
    // A draft the refused write left unsaved is saved now.
    if (dirty_) saveOrRetry();
}

QString MobileLibrary::ownNewestBackupDate() const {
    const auto newest = AutomaticBackupService::newestBackup(root_);
    return newest ? QString::fromStdString(platform::mediumDateShortTime(newest->writtenAt)) : QString();
}

std::optional<AutomaticBackupService::Found> MobileLibrary::offeredBackup() const {
    for (auto& backup : AutomaticBackupService::backups(root_)) {
        if (!refusedBackups_.contains(backup.package)) return std::move(backup);
    }
    return std::nullopt;
}

void MobileLibrary::closeDamagedLibrary() {
    const bool kept = dirty_ && keepUnsavedChanges().has_value();
    // As at quitting, a text no place would keep is not dropped unasked.
    if (dirty_ && !kept) return askAboutUnkeptDraft();
    unkeptDraftWaits_ = false;
    setUnkeptDraftQuestion(QString());
    // Kept: nothing tries to save it into the damaged file again.
    discardUnsavedChanges();
    endAllSessions();
    setSelectedID(std::nullopt);
    setSelectedNote(std::nullopt);
    setDraft(QString());
    if (sync_) retire(std::move(sync_), {});
    openFailure_ = QString::fromUtf8(damagedWhileOpenMessage) + (kept ? QString::fromUtf8(keptDraftSentence) : QString());
    damaged_ = true;
    damageFoundWhileOpen_ = true;
    recordsDamaged_ = false;
    newestBackup_ = offeredBackup();
    repository_->onDamage({});
    repository_.reset();
    emit repositoryChanged();
    emit damagedChanged();
    setErrorMessage(openFailure_);
}

void MobileLibrary::askAboutUnkeptDraft() {
    // The store refuses every write meanwhile; nothing syncs into it.
    unkeptDraftWaits_ = true;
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
    if (unkeptDraftWaits_) closeDamagedLibrary();
}

void MobileLibrary::closeWithoutKeepingDraft() {
    if (!unkeptDraftWaits_) return;
    discardUnsavedChanges();
    closeDamagedLibrary();
}

void MobileLibrary::cancelUnkeptDraftQuestion() { setUnkeptDraftQuestion(QString()); }

}  // namespace yelk

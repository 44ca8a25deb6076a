// What interrupted operations of this library leave behind, removed when the
// library opens. Only items named as the engine names them are touched, and
// only items nothing can still be writing: a temporary whose writer no longer
// holds it, and the rest only when no other store anywhere has the library
// open ("Library.lock"), since every operation that writes attachment files,
// restores or backs the library up runs through an open store. An attachment
// file goes only when its origin is known: listed for the retired-file
// cleaning, or marked by the operation that wrote it (NewAttachmentFiles).
// Any other file that no record names (the database is an older copy, say)
// is the only copy there is: it is kept where the user can find it.

#include <cstdio>
#include <ctime>
#include <set>
#include <string_view>

#include "Platform/Files.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

namespace fs = std::filesystem;
using db::Connection;

namespace {

/// Whether `name` is one the engine gives an attachment file: a fresh UUID,
/// a dot and an extension (without a dot of its own).
bool isAttachmentFileName(std::string_view name) {
    constexpr std::size_t uuidTextSize = 36;
    if (name.size() <= uuidTextSize + 1 || name[uuidTextSize] != '.') return false;
    auto extension = name.substr(uuidTextSize + 1);
    return files::isSingleFileName(extension) && extension.find('.') == std::string_view::npos &&
           files::isFreshName(name.substr(0, uuidTextSize), "");
}

/// Whether `name` is the marker an operation made before writing the
/// attachment file of the same name without the suffix.
bool isNewFileMarker(std::string_view name) {
    std::string_view suffix = NoteRepository::newFileMarkerSuffix;
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix &&
           isAttachmentFileName(name.substr(0, name.size() - suffix.size()));
}

fs::path markerOf(const fs::path& file) { return fs::path(file.string() + NoteRepository::newFileMarkerSuffix); }

/// The local day of `date` as "YYYY-MM-DD".
std::string dayText(Date date) {
    std::time_t seconds = static_cast<std::time_t>(date.unixSeconds());
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

/// Runs `action`, ignoring its failure: what can't be removed now is removed
/// at a later opening.
template <class Action>
void quietly(Action&& action) noexcept {
    try {
        action();
    } catch (...) {
    }
}

}  // namespace

void NoteRepository::removeLeftovers(bool alone) noexcept {
    // First what may hold plain content of a protected note's files: the
    // temporaries of opened files that never reached their place.
    for (const fs::path& folder : {assetsURL_, root_}) {
        quietly([&] {
            for (const auto& name : files::contents(folder)) {
                if (files::isWriteTemporary(name)) quietly([&] { files::removeAbandonedTemporary(folder / name); });
            }
        });
    }
    if (!alone) return;

    // Written before a transaction that never committed (opened files of a
    // protection change among them), or a partial copy of a picked file; and
    // files of unknown origin, kept.
    keepUnknownAttachmentFiles();
    // A recording drops only the kept files its pruned versions named; any
    // other kept file no version names goes here.
    quietly([&] { database_->write([](Connection& db) { dropUnusedHistoryFiles(db); }); });
    files::removeAbandonedStagingFolders(root_, restoreStagingPrefix);
    // After the restore committed, the replaced attachment files; the
    // record of a restore still in progress names the library's own.
    quietly([&] {
        if (!metadata(restoreRecordKey)) files::removeAbandonedStagingFolders(root_, previousAssetsPrefix);
    });
    for (const char* folder : {safetyBackupsFolder, automaticBackupsFolder}) {
        files::removeAbandonedStagingFolders(root_ / folder, backupStagingPrefix);
    }
}

void NoteRepository::keepUnknownAttachmentFiles() noexcept {
    std::vector<std::string> unknown;
    std::set<std::string> stay;  // marked files that could not be removed now
    try {
        for (const auto& name : unreferencedAttachmentFiles()) {
            auto file = assetsURL_ / name;
            if (!files::itemExists(markerOf(file))) {
                unknown.push_back(name);
                continue;
            }
            // The file before its marker: a stop in between leaves a marker
            // without its file, which goes below next time.
            try {
                files::removeItem(file);
            } catch (...) {
                stay.insert(name);
            }
        }
    } catch (...) {
        // Without knowing which files are named, every marker must stay.
        return;
    }
    // A marker goes once its file is gone or named by a record.
    quietly([&] {
        for (const auto& name : files::contents(assetsURL_)) {
            if (!isNewFileMarker(name)) continue;
            auto fileName = name.substr(0, name.size() - std::string_view(newFileMarkerSuffix).size());
            if (!stay.count(fileName)) quietly([&] { files::removeItem(assetsURL_ / name); });
        }
    });
    if (unknown.empty()) return;
    quietly([&] {
        auto folder = root_ / recoveredAttachmentsFolder / dayText(clock_->now());
        files::createFolders(folder, files::sharedFolderMode);
        for (const auto& name : unknown) {
            quietly([&] {
                files::moveItem(assetsURL_ / name, folder / name);
                openingReport_.keptFiles += 1;
                openingReport_.keptFolder = folder;
            });
        }
    });
}

std::vector<std::string> NoteRepository::unreferencedAttachmentFiles() const {
    // Retired files are the retired-file cleaning's, which runs next.
    // In turn with the writes, so no record is being written meanwhile.
    const auto named = database_->readInTurn([&](Connection& db) {
        std::set<std::string> names;
        for (const auto& attachment : fetchAttachments(std::nullopt, db)) names.insert(attachment.relativePath);
        db.forEachRow("SELECT path FROM retiredAssets", {}, [&](const db::Row& row) { names.insert(row.text("path")); });
        return names;
    });
    std::vector<std::string> out;
    for (const auto& name : files::contents(assetsURL_)) {
        if (!isAttachmentFileName(name) || named.count(name) || isLeased(name)) continue;
        auto found = files::properties(assetsURL_ / name);
        if (found && found->kind == files::Kind::regular) out.push_back(name);
    }
    return out;
}

}  // namespace yelk

/*
 * Keeps the protection-change sheet's state on top of a MobileLibrary's pending protection issues,
 * which are read afresh from the library on every call. The issue on screen is the selected id or
 * else the first one, and canResolve gates resolve. resolve passes std::string copies of the
 * passwords to the library and overwrites them once the call returns. The callback applies its
 * answer only if this object, the same library object and the same root all remain. Selecting,
 * clearing and destruction empty the passwords, the confirmation and the error.
 */
#include "Settings/MobileProtectionResolution.hpp"

#include <string>

namespace yelk {
namespace {

/// Overwrites `text` before it is let go.
void wipeString(std::string& text) {
    // Writing through a volatile pointer keeps the zeroing stores, even though the string is
    // cleared right after.
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

void wipeQString(QString& text) {
    // fill keeps the length and overwrites each character in place before the clear.
    text.fill(QChar(0));
    text.clear();
}

// Called only with a non-null error. std::exception subclasses give their what() text; anything
// else gets the fixed message.
QString errorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return QString::fromUtf8(thrown.what());
    } catch (...) {
        return QStringLiteral("The protection change could not be resolved.");
    }
}

}  // namespace

MobileProtectionResolution::~MobileProtectionResolution() { wipe(); }

void MobileProtectionResolution::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    disconnect(issuesConnection_);
    library_ = library;
    if (library_) {
        // Both signals are forwarded because issue and canResolve depend on the issue list as
        // well. The lambda's context is this, so Qt drops the connection when this object is
        // destroyed.
        issuesConnection_ = connect(library_, &MobileLibrary::pendingProtectionIssuesChanged, this, [this] {
            emit issuesChanged();
            emit changed();
        });
    }
    emit libraryChanged();
    // The list now comes from another library, so every dependent property is announced.
    emit issuesChanged();
    emit changed();
}

QVariantList MobileProtectionResolution::issues() const {
    QVariantList result;
    if (!library_) return result;
    for (const auto& issue : library_->pendingProtectionIssues()) {
        result.append(QVariantMap{{"id", QString::fromStdString(issue.id.string())},
                                  {"title", QString::fromStdString(issue.title)},
                                  {"localProtected", issue.localProtected},
                                  {"remoteProtected", issue.remoteProtected}});
    }
    return result;
}

QVariantMap MobileProtectionResolution::issue() const {
    const QVariantList all = issues();
    for (const QVariant& each : all) {
        // Example: if selectedID_ is "b" and the issues are [a, c], no id matches and a's map is
        // returned.
        if (each.toMap().value("id").toString() == selectedID_) return each.toMap();
    }
    return all.isEmpty() ? QVariantMap() : all.front().toMap();
}

void MobileProtectionResolution::select(const QString& id) {
    selectedID_ = id;
    // Wipes even when `id` equals the current selection, so re-selecting also empties the fields.
    wipe();
    emit selectedIDChanged();
    emit changed();
}

void MobileProtectionResolution::setLocalPassword(const QString& text) {
    // Equal text emits nothing, so a field echoing its own value does not cause an update loop.
    if (localPassword_ == text) return;
    localPassword_ = text;
    emit changed();
}

void MobileProtectionResolution::setRemotePassword(const QString& text) {
    if (remotePassword_ == text) return;
    remotePassword_ = text;
    emit changed();
}

void MobileProtectionResolution::setAllowRemoval(bool allow) {
    if (allowRemoval_ == allow) return;
    allowRemoval_ = allow;
    emit changed();
}

bool MobileProtectionResolution::canResolve() const {
    const QVariantMap shown = issue();
    if (working_ || shown.isEmpty()) return false;
    // Traced: local protected and remote unprotected needs the local password and allowRemoval;
    // both protected needs both passwords; only remote protected needs the remote password;
    // neither needs allowRemoval.
    if (shown.value("localProtected").toBool() && localPassword_.isEmpty()) return false;
    if (shown.value("remoteProtected").toBool()) return !remotePassword_.isEmpty();
    return allowRemoval_;
}

void MobileProtectionResolution::start() {
    const QVariantList all = issues();
    // With no issues this selects an empty id, so issue() is empty and canResolve is false.
    select(all.isEmpty() ? QString() : all.front().toMap().value("id").toString());
}

void MobileProtectionResolution::clear() {
    wipe();
    emit changed();
}

// Emits nothing; select and clear emit changed themselves.
void MobileProtectionResolution::wipe() {
    wipeQString(localPassword_);
    wipeQString(remotePassword_);
    allowRemoval_ = false;
    error_.clear();
}

void MobileProtectionResolution::resolve() {
    if (!library_ || !canResolve()) return;
    const auto id = Uuid::parse(issue().value("id").toString().toStdString());
    // An id that does not parse stops before working_ is set, so the sheet does not stay busy.
    if (!id) return;
    // Once working_ is set, canResolve is false, so a second resolve cannot start while this one
    // runs.
    working_ = true;
    error_.clear();
    emit changed();
    std::string local = localPassword_.toStdString();
    std::string remote = remotePassword_.toStdString();
    QPointer<MobileProtectionResolution> self(this);
    // The library object and its root are captured so the answer can be checked against what is
    // open when it arrives.
    QPointer<MobileLibrary> library(library_);
    const std::filesystem::path root = library_->root();
    library_->resolveProtection(*id, local, remote, [self, library, root](std::exception_ptr error) {
        if (!self) return;
        self->working_ = false;
        // The answer belongs to the library it was asked of.
        if (!library || self->library_ != library || library->root() != root) {
            self->wipe();
            emit self->changed();
            return;
        }
        if (error) {
            // On failure the typed passwords stay, so the user can correct them and try again.
            self->error_ = errorMessage(error);
            emit self->changed();
            return;
        }
        const auto& remaining = library->pendingProtectionIssues();
        // Selecting the next issue wipes the fields; with none left the selection becomes empty
        // and allResolved closes the sheet.
        self->select(remaining.empty() ? QString() : QString::fromStdString(remaining.front().id.string()));
        if (remaining.empty()) emit self->allResolved();
    });
    // Only these local copies are overwritten here; the typed QStrings are handled by select or
    // wipe.
    wipeString(local);
    wipeString(remote);
}

}  // namespace yelk

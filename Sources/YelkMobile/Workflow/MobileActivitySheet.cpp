/*
 * Offers the file at url_ to the user: saving a copy of it elsewhere or opening a copy in the
 * default app. Both actions run through attempt, which turns a thrown exception into the failure
 * text and clears that text on success. Setting a new url also clears an earlier failure.
 */
#include "Workflow/MobileActivitySheet.hpp"

#include <QFileInfo>

#include "Platform/Files.hpp"
#include "Workflow/MobileFiles.hpp"

namespace yelk {

MobileActivitySheet::MobileActivitySheet(QObject* parent) : QObject(parent) {}

void MobileActivitySheet::setUrl(const QUrl& url) {
    if (url_ == url) return;
    url_ = url;
    setFailure({});
    emit urlChanged();
}

QString MobileActivitySheet::nameOf(const QUrl& url) { return QFileInfo(url.toLocalFile()).fileName(); }

QStringList MobileActivitySheet::suffixes() const {
    const QFileInfo info(url_.toLocalFile());
    // A plain file yields its suffix, as "notes.md" gives ["md"]; a folder "Bundle.pkg" gives
    // nothing here and ["pkg"] in packageSuffixes.
    return info.isDir() || info.suffix().isEmpty() ? QStringList() : QStringList{info.suffix()};
}

QStringList MobileActivitySheet::packageSuffixes() const {
    const QFileInfo info(url_.toLocalFile());
    return info.isDir() && !info.suffix().isEmpty() ? QStringList{info.suffix()} : QStringList();
}

QUrl MobileActivitySheet::startFolder() { return MobileFiles::importFolder(); }

bool MobileActivitySheet::exists(const QUrl& destination) const {
    return files::itemExists(MobileFiles::path(destination));
}

bool MobileActivitySheet::saveCopy(const QUrl& destination, bool replace) {
    return attempt([&] { MobileFiles::saveCopy(MobileFiles::path(url_), MobileFiles::path(destination), replace); });
}

bool MobileActivitySheet::openInDefaultApp() {
    return attempt([&] { MobileFiles::openCopy(MobileFiles::path(url_)); });
}

bool MobileActivitySheet::attempt(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        setFailure(QString::fromUtf8(error.what()));
        return false;
    }
    setFailure({});
    return true;
}

// The same export clean-up the program's start runs, once the sheet is done with.
void MobileActivitySheet::finish() { MobileFiles::cleanExports(); }

void MobileActivitySheet::setFailure(const QString& failure) {
    // Equal text emits nothing, so clearing an already empty failure stays silent.
    if (failure_ == failure) return;
    failure_ = failure;
    emit failureChanged();
}

}  // namespace yelk

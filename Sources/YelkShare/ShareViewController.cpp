/*
 * Backs the share compose window. It holds the text and the items, adds dropped URLs, and on save
 * runs one SharePost with a setup fetched at that moment. canSave is re-announced whenever the
 * text, the items or the saving flag changes. A failed save leaves an error message, which
 * tryAgain clears and cancel turns into a failed finish; a successful save finishes as saved.
 */
#include "ShareViewController.hpp"

#include <exception>

namespace yelk {

ShareViewController::ShareViewController(QString text, std::vector<ShareItem> items, SetupSource setup,
                                         QObject* parent)
    : QObject(parent), text_(std::move(text)), items_(std::move(items)), setup_(std::move(setup)) {
    connect(this, &ShareViewController::textChanged, this, &ShareViewController::canSaveChanged);
    connect(this, &ShareViewController::itemsChanged, this, &ShareViewController::canSaveChanged);
    connect(this, &ShareViewController::savingChanged, this, &ShareViewController::canSaveChanged);
}

bool ShareViewController::canSave() const {
    // Text counts only if something is left after trimming, so a field of blank lines cannot be
    // saved on its own.
    return !saving_ && (!items_.empty() || !SharePost::joinedText({text_.toStdString()}).empty());
}

void ShareViewController::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
}

QStringList ShareViewController::itemLabels() const {
    QStringList labels;
    for (const auto& item : items_) labels.append(QString::fromStdString(item.label()));
    return labels;
}

void ShareViewController::addDropped(const QList<QUrl>& urls) {
    // An empty drop emits nothing. URLs that are neither local files nor valid with a scheme are
    // skipped, though itemsChanged still fires for the drop.
    if (urls.isEmpty()) return;
    for (const auto& url : urls) {
        if (url.isLocalFile()) {
            items_.push_back(ShareItem::file(url.toLocalFile().toStdString()));
        } else if (url.isValid() && !url.scheme().isEmpty()) {
            items_.push_back(ShareItem::url(url.toString(QUrl::FullyEncoded).toStdString()));
        }
    }
    emit itemsChanged();
}

void ShareViewController::save() {
    if (!canSave()) return;
    setSaving(true);
    try {
        // setup_ is called here, so the setup is built only when a save actually runs.
        SharePost::run(text_.toStdString(), items_, setup_());
    } catch (const std::exception& error) {
        // The post left nothing behind; the window stays with its text for another try.
        setSaving(false);
        setErrorMessage(QString::fromStdString(error.what()));
        return;
    }
    // Saving stays on: the window is going away.
    emit finished(saved, {});
}

void ShareViewController::tryAgain() { setErrorMessage({}); }

void ShareViewController::cancel() {
    // The alert's "Cancel" gives up a save that failed: the work failed.
    const QString message = errorMessage_;
    setErrorMessage({});
    // The message is read before it is cleared. Clearing it first would turn every cancel into a
    // plain cancellation. An empty message means no save had failed.
    emit finished(message.isEmpty() ? cancelled : failed, message);
}

void ShareViewController::setSaving(bool saving) {
    if (saving_ == saving) return;
    saving_ = saving;
    emit savingChanged();
}

void ShareViewController::setErrorMessage(const QString& message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

}  // namespace yelk

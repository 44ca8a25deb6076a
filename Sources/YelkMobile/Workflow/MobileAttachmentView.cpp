/*
 * Carries out the attachment viewer's load and what it keeps afterwards. `load` notes the
 * library's store mark and lock generation and numbers the load with a ticket. It then hands the
 * read to the runner, which is a set one or else Qt's global thread pool. `Loaded::read` picks the
 * row on that thread, and the result is queued back to the application object's thread. There
 * `finish` drops it if the ticket moved on, the viewer went away or inactive, or a sealed
 * attachment's unlock state changed. `release` bumps the ticket and wipes every opened buffer, and
 * whatever `finish` does not take is wiped by `Loaded`'s destructor.
 */
#include "Workflow/MobileAttachmentView.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QStringDecoder>
#include <QThreadPool>
#include <cmath>
#include <mutex>

#include "Platform/Crypto.hpp"
#include "Platform/UniformType.hpp"
#include "Workflow/MobileFiles.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

using Row = MobileAttachmentView::Row;

// Guards the process-wide runner that `setRunner` replaces and `run` reads.
std::mutex runnerMutex;
MobileAttachmentView::Runner& runner() {
    static MobileAttachmentView::Runner current;
    return current;
}

// The runner is copied under the lock and called outside it, so work that itself calls `setRunner`
// cannot block on this non-recursive mutex.
void run(std::function<void()> work) {
    MobileAttachmentView::Runner current;
    {
        const std::lock_guard lock(runnerMutex);
        current = runner();
    }
    if (current) {
        current(std::move(work));
    } else {
        QThreadPool::globalInstance()->start(std::move(work));
    }
}

// Only a buffer this object alone holds is overwritten: calling `data()` on a shared one would
// detach it first and wipe only the new copy.
void wipe(QByteArray& bytes) {
    if (!bytes.isNull() && bytes.isDetached()) crypto::wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes = QByteArray();
}

// Wipes the UTF-16 storage as bytes: 10 characters are 20 bytes.
void wipe(QString& text) {
    if (!text.isNull() && text.isDetached()) {
        crypto::wipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
    text = QString();
}

/// Overwrites the bytes of a read file once they are no longer needed.
struct WipedWhenDone {
    // A reference, so on every return path of `read` the destructor wipes the caller's `Data`
    // before that is destroyed.
    Data& bytes;
    ~WipedWhenDone() { crypto::wipe(bytes.data(), bytes.size()); }
};

/// Decodes `bytes` as an image at most `maximumWidth` pixels wide, within
/// Qt's allocation limit; a null image when they are no image (or too large
/// to decode within that limit).
QImage decodeImage(const QByteArray& bytes, int maximumWidth) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // `size()` reads only the header; a too-wide image is scaled while decoding, keeping its
    // shape: 1800×1200 with 900 gives 900×600, and a 5000×2 strip gives 900×0.36, which rounds to
    // 0 and is raised to 1.
    const QSize size = reader.size();
    if (size.isValid() && size.width() > maximumWidth) {
        const double height = double(size.height()) * maximumWidth / size.width();
        reader.setScaledSize(QSize(maximumWidth, std::max(1, static_cast<int>(std::lround(height)))));
    }
    QImage image;
    if (!reader.read(&image)) return {};
    // A format that ignores the scaled size, or whose size was unknown, is scaled afterwards, and
    // the full-size decode is wiped.
    if (image.width() > maximumWidth) {
        QImage scaled = image.scaledToWidth(maximumWidth, Qt::SmoothTransformation);
        MobileImageItem::wipe(image);
        image = std::move(scaled);
    }
    return image;
}

/// "PDF file" for "ticket.pdf": the kind of a file by its name's extension.
QString fileKind(const QString& name) {
    // `suffix()` is the last one only: "notes.tar.gz" gives "GZ file", and "README" gives "File".
    const QString suffix = QFileInfo(name).suffix().toUpper();
    return suffix.isEmpty() ? QStringLiteral("File") : suffix + QStringLiteral(" file");
}

/// `bytes` as text when they are UTF-8 without NUL characters.
std::optional<QString> decodeText(const QByteArray& bytes) {
    // NUL is valid UTF-8, so it is refused before decoding; a stateless decoder reports an
    // unfinished sequence at the end as an error instead of keeping it for a next call.
    if (bytes.contains('\0')) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

/// What a load brought back to the window's thread; whatever it still holds
/// when it goes is wiped.
struct MobileAttachmentView::Loaded {
    // Starts as failed, so a reader that throws leaves `failed` with its message.
    Row row = Row::failed;
    QString failure;
    QImage image;
    QByteArray pdf;
    QString text;
    qint64 size = 0;

    Loaded() = default;
    // Not copyable: one instance, shared between threads, holds the buffers, and they are wiped
    // once when it goes.
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        MobileImageItem::wipe(image);
        wipe(pdf);
        wipe(text);
    }

    /// Reads and opens the attachment with `reader` and works out what to
    /// show. Runs on any thread.
    static void read(Loaded& loaded, const std::function<Data()>& reader, const Attachment& asset,
                     int maximumPixelWidth) {
        // Checks run in this order: an image is recognised by content whatever its declared type,
        // then a PDF by content type, then a sealed file stops before any text is decoded.
        Data bytes;
        try {
            bytes = reader();
        } catch (const std::exception& error) {
            loaded.failure = QString::fromUtf8(error.what());
            return;
        }
        // Declared after `bytes`, so it is destroyed first and wipes them while they still exist.
        const WipedWhenDone wiped{bytes};
        // A view of the bytes read, copied only where something keeps them.
        const QByteArray view =
            QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        loaded.size = view.size();
        loaded.image = decodeImage(view, maximumPixelWidth);
        if (!loaded.image.isNull()) {
            loaded.row = Row::image;
            return;
        }
        const auto type = platform::UniformType::forIdentifier(asset.contentType);
        if (type && type->isPDF) {
            // A deep copy, because `view`'s bytes are wiped on return.
            loaded.pdf = QByteArray(view.constData(), view.size());
            loaded.row = Row::pdf;
            return;
        }
        if (asset.isEncrypted) {
            loaded.row = Row::protectedFile;
            return;
        }
        if (type && type->isText && view.size() <= maximumTextBytes) {
            if (auto text = decodeText(view)) {
                loaded.text = std::move(*text);
                loaded.row = Row::text;
                return;
            }
        }
        loaded.row = Row::file;
    }
};

MobileAttachmentView::MobileAttachmentView(QObject* parent) : QObject(parent) {}

MobileAttachmentView::~MobileAttachmentView() { release(); }

void MobileAttachmentView::setRunner(Runner replacement) {
    const std::lock_guard lock(runnerMutex);
    runner() = std::move(replacement);
}

// `rowKind` asks the library whether a sealed attachment is readable, so a new library changes the
// state too.
void MobileAttachmentView::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    library_ = library;
    disconnect(generationConnection_);
    if (library_) {
        generationConnection_ =
            connect(library_, &MobileLibrary::generationChanged, this, &MobileAttachmentView::generationChanged);
    }
    emit libraryChanged();
    emit stateChanged();
}

// Releasing first makes any running load's ticket stale; the new asset is loaded only at the next
// `appeared`.
void MobileAttachmentView::setAsset(std::optional<Attachment> asset) {
    release();
    asset_ = std::move(asset);
    emit assetChanged();
    emit stateChanged();
}

QVariant MobileAttachmentView::assetValue() const { return asset_ ? QVariant::fromValue(*asset_) : QVariant(); }

// A value that does not convert to `Attachment` clears the asset.
void MobileAttachmentView::setAssetValue(const QVariant& value) {
    setAsset(value.canConvert<Attachment>() ? std::optional(value.value<Attachment>()) : std::nullopt);
}

QString MobileAttachmentView::name() const { return asset_ ? QString::fromStdString(asset_->name) : QString(); }

void MobileAttachmentView::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    emit activeChanged();
    // Becoming active again starts no load; only a viewer that is showing is dropped and asked to
    // close.
    if (!active_ && appeared_) {
        release();
        emit stateChanged();
        emit dismissRequested();
    }
}

void MobileAttachmentView::setDevicePixelRatio(qreal ratio) {
    // A zero or negative ratio is ignored; a new one applies from the next load.
    if (ratio <= 0 || devicePixelRatio_ == ratio) return;
    devicePixelRatio_ = ratio;
    emit devicePixelRatioChanged();
}

Row MobileAttachmentView::rowKind() const {
    // Checked first, so a sealed attachment the library cannot read shows "locked" even over a
    // failure or loaded content.
    if (asset_ && asset_->isEncrypted && !(library_ && library_->canRead(*asset_))) return Row::locked;
    if (loaded_) return loadedRow_;
    return failure_.isEmpty() ? Row::loading : Row::failed;
}

QString MobileAttachmentView::row() const {
    switch (rowKind()) {
    case Row::locked: return QStringLiteral("locked");
    case Row::image: return QStringLiteral("image");
    case Row::pdf: return QStringLiteral("pdf");
    case Row::protectedFile: return QStringLiteral("protected");
    case Row::text: return QStringLiteral("text");
    case Row::file: return QStringLiteral("file");
    case Row::failed: return QStringLiteral("failed");
    case Row::loading: return QStringLiteral("loading");
    }
    return {};
}

void MobileAttachmentView::appeared() {
    release();
    // Clearing the failure makes the row "loading" until `finish` runs.
    failure_.clear();
    appeared_ = true;
    load();
    emit stateChanged();
}

void MobileAttachmentView::disappeared() {
    appeared_ = false;
    release();
    emit stateChanged();
}

void MobileAttachmentView::load() {
    if (!asset_) return;
    const quint64 ticket = ++ticket_;
    // Noted on this thread so `stillReadable` can tell later whether the store or unlock sessions
    // changed during the read.
    store_ = library_ ? library_->storeMark() : MobileLibrary::StoreMark{};
    locks_ = library_ ? library_->lockGeneration() : 0;
    // Without a library, the load fails with the invalid-attachment message.
    std::function<Data()> reader = []() -> Data { throw YelkError::invalidAttachment(); };
    if (library_) reader = library_->attachmentReader(*asset_);
    storedFile_.clear();
    // Only unsealed attachments get a stored file, which is what `openInDefaultApp` hands out.
    if (!asset_->isEncrypted && library_ && library_->repository()) {
        try {
            storedFile_ = library_->repository()->assetURL(*asset_);
        } catch (const std::exception&) {
            // The load fails with the same message.
        }
    }
    // Device pixels: 900 at a ratio of 2 is 1800.
    const int maximumPixelWidth = static_cast<int>(std::lround(maximumImageWidth * devicePixelRatio_));
    // The work captures copies of the reader and asset and only a `QPointer` to this object. The
    // shared `Loaded` is wiped by whichever thread drops it last, even if the viewer is gone.
    run([self = QPointer<MobileAttachmentView>(this), ticket, reader = std::move(reader), asset = *asset_,
         maximumPixelWidth] {
        auto loaded = std::make_shared<Loaded>();
        Loaded::read(*loaded, reader, asset, maximumPixelWidth);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ticket, loaded] {
                if (self) self->finish(ticket, *loaded);
            },
            Qt::QueuedConnection);
    });
}

void MobileAttachmentView::finish(quint64 ticket, Loaded& loaded) {
    // A stale ticket, or a viewer that is hidden or inactive, drops the result; `Loaded`'s
    // destructor wipes it.
    if (ticket != ticket_ || !appeared_ || !active_) return;
    if (loaded.row == Row::failed) {
        // A failure opened nothing; it is kept even where a locked note hides it.
        failure_ = loaded.failure;
        emit stateChanged();
        return;
    }
    // Returns without a state change, so the view keeps showing whatever row it shows now.
    if (!stillReadable()) return;
    loaded_ = true;
    loadedRow_ = loaded.row;
    switch (loaded.row) {
    case Row::image:
        image_ = std::move(loaded.image);
        // Back to logical pixels: 1800×1200 at ratio 2 is 900×600.
        imageSize_ = QSizeF(image_.size()) / devicePixelRatio_;
        break;
    case Row::pdf:
        pdf_ = new MobilePDFDocument(std::move(loaded.pdf), this);
        break;
    case Row::text:
        text_ = std::move(loaded.text);
        break;
    case Row::file:
        details_ = fileKind(name()) + QStringLiteral(" \u00B7 ") + QLocale().formattedDataSize(loaded.size);
        break;
    default:
        break;
    }
    emit stateChanged();
}

bool MobileAttachmentView::stillReadable() const {
    if (!library_ || !asset_) return false;
    if (!asset_->isEncrypted) return true;
    return library_->canRead(*asset_) && library_->storeMark() == store_ && library_->lockGeneration() == locks_;
}

void MobileAttachmentView::release() {
    // Bumping the ticket is what makes a pending `finish` drop its result.
    ++ticket_;
    loaded_ = false;
    loadedRow_ = Row::loading;
    MobileImageItem::wipe(image_);
    imageSize_ = {};
    // After `showImage` the item holds the only copy, so it is wiped there.
    if (imageItem_) imageItem_->wipe();
    imageItem_.clear();
    if (pdf_) {
        pdf_->wipe();
        // Deleted later, because the screen may still hold the document until its next event-loop
        // turn.
        pdf_->deleteLater();
        pdf_ = nullptr;
    }
    wipe(text_);
    details_.clear();
}

void MobileAttachmentView::showImage(MobileImageItem* item) {
    if (!item || image_.isNull()) return;
    imageItem_ = item;
    // A second call finds `image_` null and does nothing.
    item->setImage(std::move(image_));
    image_ = QImage();
}

void MobileAttachmentView::openInDefaultApp() {
    // Does nothing for a sealed attachment, or when finding the stored file failed.
    if (!asset_ || storedFile_.empty()) return;
    try {
        MobileFiles::openCopy(storedFile_, asset_->name);
    } catch (const std::exception& error) {
        if (library_) library_->report(error);
    }
}

void MobileAttachmentView::generationChanged() {
    // Reacts only while a sealed attachment is shown and its library can no longer read it.
    if (!appeared_ || !asset_ || !asset_->isEncrypted) return;
    if (library_ && library_->canRead(*asset_)) return;
    release();
    emit stateChanged();
    emit dismissRequested();
}

}  // namespace yelk

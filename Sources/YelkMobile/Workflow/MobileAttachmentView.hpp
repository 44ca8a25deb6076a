#pragma once
// The attachment viewer's state and rules: what it shows for one attachment
// of a note (`row`), and the load that reads and opens its bytes off the
// window's thread. Images are decoded there, at most 900 logical pixels
// wide, and handed to the item that draws them; PDFs are read by Qt PDF from
// memory; any other file of an unprotected note is shown as text or as an
// information panel that hands a copy to the desktop's default application.
// Nothing opened is ever written to a file. Whatever was opened is dropped,
// and the viewer asks to close, when the app leaves the active state or the
// note's unlock session may have ended; a load that finishes after that, or
// after the viewer closed, is wiped unseen.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QVariant>
#include <QtQmlIntegration>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Library/MobileLibrary.hpp"
#include "Workflow/MobileImageItem.hpp"
#include "Workflow/MobilePDFDocument.hpp"

namespace yelk {

class MobileAttachmentView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QVariant asset READ assetValue WRITE setAssetValue NOTIFY assetChanged)
    Q_PROPERTY(bool hasAsset READ hasAsset NOTIFY assetChanged)
    Q_PROPERTY(QString name READ name NOTIFY assetChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(qreal devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY devicePixelRatioChanged)
    Q_PROPERTY(QString row READ row NOTIFY stateChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY stateChanged)
    Q_PROPERTY(QSizeF imageSize READ imageSize NOTIFY stateChanged)
    Q_PROPERTY(yelk::MobilePDFDocument* pdf READ pdf NOTIFY stateChanged)
    Q_PROPERTY(QString text READ text NOTIFY stateChanged)
    Q_PROPERTY(QString details READ details NOTIFY stateChanged)
public:
    /// The widest an image is shown, in logical pixels.
    static constexpr int maximumImageWidth = 900;
    /// The largest file shown as text; a larger one gets the information panel.
    static constexpr qint64 maximumTextBytes = 1'000'000;

    /// What the viewer shows, first match wins: "locked" (a sealed
    /// attachment whose note is locked), "image", "pdf", "protected" (any
    /// other sealed file), "text", "file" (the information panel), "failed"
    /// (the load failed), "loading".
    enum class Row { locked, image, pdf, protectedFile, text, file, failed, loading };

    /// Runs a load off the window's thread.
    using Runner = std::function<void(std::function<void()> work)>;

    explicit MobileAttachmentView(QObject* parent = nullptr);
    ~MobileAttachmentView() override;

    MobileLibrary* library() const { return library_; }
    void setLibrary(MobileLibrary* library);
    const std::optional<Attachment>& asset() const { return asset_; }
    void setAsset(std::optional<Attachment> asset);
    /// The attachment as a QVariant holding an `Attachment`, or null.
    QVariant assetValue() const;
    void setAssetValue(const QVariant& value);
    bool hasAsset() const { return asset_.has_value(); }
    /// The attachment's name, the sheet's title.
    QString name() const;
    /// The app is in the active state. Leaving it drops what was opened and
    /// asks to close.
    bool active() const { return active_; }
    void setActive(bool active);
    /// Device pixels per logical pixel of the screen the viewer is on.
    qreal devicePixelRatio() const { return devicePixelRatio_; }
    void setDevicePixelRatio(qreal ratio);

    Row rowKind() const;
    QString row() const;
    /// The message of a failed load, shown verbatim.
    const QString& failure() const { return failure_; }
    /// The image's size to show, in logical pixels.
    QSizeF imageSize() const { return imageSize_; }
    MobilePDFDocument* pdf() const { return pdf_; }
    const QString& text() const { return text_; }
    /// The information panel's line: the file's kind and size ("BIN file · 1.01 KiB").
    const QString& details() const { return details_; }

    /// The viewer came up: starts the load.
    Q_INVOKABLE void appeared();
    /// The viewer went away: drops what was opened; a load still running is
    /// wiped when it ends.
    Q_INVOKABLE void disappeared();
    /// Moves the decoded image into `item`, which holds the only copy from
    /// then on (until it is wiped).
    Q_INVOKABLE void showImage(yelk::MobileImageItem* item);
    /// "Open in Default App": hands a copy of the stored file, named as the
    /// attachment, to the desktop's application; a failure goes to the
    /// controller's message.
    Q_INVOKABLE void openInDefaultApp();

    /// Puts `runner` in place of the thread pool (empty: the pool again).
    static void setRunner(Runner runner);

signals:
    void libraryChanged();
    void assetChanged();
    void activeChanged();
    void devicePixelRatioChanged();
    void stateChanged();
    /// The viewer should close.
    void dismissRequested();

private:
    struct Loaded;

    void load();
    /// Takes what a load brought when it still may be shown.
    void finish(quint64 ticket, Loaded& loaded);
    /// Drops and wipes whatever was opened; a load still running is dropped too.
    void release();
    /// The controller's unlock sessions may have changed.
    void generationChanged();
    /// Reading `asset_` still gives what it gave when the load began.
    bool stillReadable() const;

    QPointer<MobileLibrary> library_;
    QMetaObject::Connection generationConnection_;
    std::optional<Attachment> asset_;
    bool active_ = true;
    qreal devicePixelRatio_ = 1;
    bool appeared_ = false;
    /// Counts loads begun and releases; a load whose ticket is stale is dropped.
    quint64 ticket_ = 0;
    MobileLibrary::StoreMark store_;
    quint64 locks_ = 0;

    bool loaded_ = false;
    Row loadedRow_ = Row::loading;
    QString failure_;
    QImage image_;
    QSizeF imageSize_;
    QPointer<MobileImageItem> imageItem_;
    MobilePDFDocument* pdf_ = nullptr;
    QString text_;
    QString details_;
    std::filesystem::path storedFile_;
};

}  // namespace yelk

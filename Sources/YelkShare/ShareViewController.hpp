#pragma once
// The compose window's state and rules: its text, the shared items, one post
// at a time, and the error alert after a failed post. Knows no QML type.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <vector>

#include "SharePost.hpp"
#include "ShareItem.hpp"

namespace yelk {

class ShareViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString saveTitle READ saveTitle CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString alertTitle READ alertTitle CONSTANT)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QStringList itemLabels READ itemLabels NOTIFY itemsChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    /// How the window's work ended; the program's exit status.
    enum Outcome { saved = 0, cancelled = 1, failed = 2 };
    Q_ENUM(Outcome)

    /// Makes the setup of each post afresh (it may throw, failing the post).
    using SetupSource = std::function<ShareSetup()>;

    ShareViewController(QString text, std::vector<ShareItem> items, SetupSource setup, QObject* parent = nullptr);

    QString title() const { return QStringLiteral("Save to Yelk"); }
    QString saveTitle() const { return QStringLiteral("Save"); }
    QString placeholder() const { return QStringLiteral("Add a thought\u2026"); }
    QString alertTitle() const { return QStringLiteral("Couldn\u2019t save to Yelk"); }

    const QString& text() const { return text_; }
    void setText(const QString& text);
    QStringList itemLabels() const;
    const std::vector<ShareItem>& items() const { return items_; }
    /// True while a post runs; "Save" is disabled then.
    bool saving() const { return saving_; }
    /// Whether "Save" saves: no post runs, and the text (not blank) or an
    /// item gives the capture something to hold.
    bool canSave() const;
    /// The failed post's message while its alert shows; empty otherwise.
    const QString& errorMessage() const { return errorMessage_; }

    /// Adds the dropped `urls` as items: "file:" URLs as files, others as links.
    Q_INVOKABLE void addDropped(const QList<QUrl>& urls);
    /// Posts the text and the items, unless `canSave` is false. On success
    /// emits finished(saved); on failure shows the alert with the error's message.
    Q_INVOKABLE void save();
    /// Closes the alert; the text and the items stay for another try.
    Q_INVOKABLE void tryAgain();
    /// Ends without saving: cancelled (the window's "Cancel" or Escape), or
    /// failed with the failed post's message (the alert's "Cancel").
    Q_INVOKABLE void cancel();

signals:
    void textChanged();
    void itemsChanged();
    void savingChanged();
    void canSaveChanged();
    void errorMessageChanged();
    /// The work is over; `outcome` is the exit status. A cancel from the
    /// failed post's alert fails, with that post's message in `message`.
    void finished(int outcome, const QString& message);

private:
    void setSaving(bool saving);
    void setErrorMessage(const QString& message);

    QString text_;
    std::vector<ShareItem> items_;
    SetupSource setup_;
    bool saving_ = false;
    QString errorMessage_;
};

}  // namespace yelk

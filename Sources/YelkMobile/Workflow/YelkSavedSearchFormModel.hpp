#pragma once
// The "Save a search" form: its own copy of one saved search (name, search
// words and the collection to look in), stored among the library's saved
// searches only when "Save" succeeds. The search keeps its id, which decides
// whether saving adds it or replaces the one already stored. A refusal stays
// on screen until the form closes.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQmlIntegration>
#include <functional>
#include <memory>

#include "Shell/MobileRootNavigation.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk {

class YelkSavedSearchFormModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileRootNavigation* navigation READ navigation WRITE setNavigation NOTIFY navigationChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QStringList lookIn READ lookIn NOTIFY lookInChanged)
    Q_PROPERTY(int lookInIndex READ lookInIndex WRITE setLookInIndex NOTIFY filterChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY nameChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    /// Called with the search as typed after it was stored.
    using OnSave = std::function<void(const SavedSearch&)>;

    explicit YelkSavedSearchFormModel(QObject* parent = nullptr);

    MobileRootNavigation* navigation() const { return navigation_; }
    /// Where `begin()` takes the search, the workflow and the tags from.
    void setNavigation(MobileRootNavigation* navigation);

    /// Edits `search` over `workflow`, offering `tags` under "Look in";
    /// `onSave` runs after a successful save. The message is cleared.
    void begin(std::shared_ptr<LibraryWorkflow> workflow, const SavedSearch& search, const QStringList& tags,
               OnSave onSave);
    /// `begin` with the navigation's search to edit, the open library's
    /// workflow and tags, applying the search through the navigation once
    /// saved. Without a workflow or a valid search the form has nothing to edit.
    Q_INVOKABLE void begin();
    /// The form closed: it has nothing to edit any more.
    Q_INVOKABLE void end();

    /// There is a search to edit and a workflow to store it in.
    bool ready() const { return workflow_ != nullptr; }
    QString name() const { return QString::fromStdString(search_.name); }
    void setName(const QString& name);
    QString query() const { return QString::fromStdString(search_.query); }
    void setQuery(const QString& query);
    /// The rows of "Look in": the five fixed collections by their titles, then
    /// "#" and the full name of each tag, in the order given.
    const QStringList& lookIn() const { return lookIn_; }
    /// The row of the search's collection; -1 for a tag that has no row.
    int lookInIndex() const;
    /// Picks the row `index`; an index outside the rows changes nothing.
    void setLookInIndex(int index);
    /// The search as edited so far.
    const SavedSearch& search() const { return search_; }
    /// The name holds more than white space and line breaks.
    bool canSave() const;
    /// The message of the last failed save; empty when none.
    const QString& errorMessage() const { return errorMessage_; }

    /// Stores the search (its name trimmed); on success calls the save
    /// callback with the search as typed and emits `saved`. A refusal becomes
    /// `errorMessage`, the fields and the stored searches unchanged. False
    /// when nothing was stored.
    Q_INVOKABLE bool save();

signals:
    void navigationChanged();
    void readyChanged();
    void nameChanged();
    void queryChanged();
    void lookInChanged();
    void filterChanged();
    void errorMessageChanged();
    /// The search was stored; the form closes.
    void saved();

private:
    void setErrorMessage(const QString& message);

    QPointer<MobileRootNavigation> navigation_;
    std::shared_ptr<LibraryWorkflow> workflow_;
    SavedSearch search_;
    QStringList tags_;
    QStringList lookIn_;
    QString errorMessage_;
    OnSave onSave_;
};

}  // namespace yelk

#pragma once
// The root view's navigation state and rules: which layout the window width
// asks for, the selected tab, the Notes tab's stack of opened notes, the note
// in the detail column, the Settings cover and the search request, the
// remembered column widths, and the reactions to the controller dropping its
// selection or moving to another library. The QML root view only lays out
// what this state says.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqml.h>
#include <QtQmlIntegration>
#include <memory>
#include <optional>

#include "Library/MobileLibrary.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "Appearance/YelkPreferences.hpp"
#include "Shell/YelkScenePhase.hpp"

namespace yelk {

// The controller reaches QML as a property value only, never as a type to make.
struct MobileLibraryForeign {
    Q_GADGET
    QML_FOREIGN(yelk::MobileLibrary)
    QML_ANONYMOUS
};

class MobileRootNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(yelk::YelkScenePhase* scenePhase READ scenePhase WRITE setScenePhase NOTIFY scenePhaseChanged)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY windowWidthChanged)
    Q_PROPERTY(bool regular READ regular NOTIFY regularChanged)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QStringList path READ path NOTIFY pathChanged)
    Q_PROPERTY(QString selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showSearch READ showSearch WRITE setShowSearch NOTIFY showSearchChanged)
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY searchFocusedChanged)
    Q_PROPERTY(bool showCapture READ showCapture WRITE setShowCapture NOTIFY showCaptureChanged)
    Q_PROPERTY(bool showTemplates READ showTemplates WRITE setShowTemplates NOTIFY showTemplatesChanged)
    Q_PROPERTY(bool showImport READ showImport WRITE setShowImport NOTIFY showImportChanged)
    Q_PROPERTY(QVariant searchToEdit READ searchToEdit WRITE setSearchToEdit NOTIFY searchToEditChanged)
    Q_PROPERTY(double sidebarWidth READ sidebarWidth NOTIFY sidebarWidthChanged)
    Q_PROPERTY(double listWidth READ listWidth NOTIFY listWidthChanged)
    Q_PROPERTY(bool compactRows READ compactRows WRITE setCompactRows NOTIFY compactRowsChanged)
    Q_PROPERTY(QStringList importSuffixes READ importSuffixes CONSTANT)
    Q_PROPERTY(QStringList importPackageSuffixes READ importPackageSuffixes CONSTANT)
    Q_PROPERTY(QUrl importFolder READ importFolder CONSTANT)
    Q_PROPERTY(double sidebarMinimumWidth READ sidebarMinimumWidth CONSTANT)
    Q_PROPERTY(double sidebarMaximumWidth READ sidebarMaximumWidth NOTIFY columnsChanged)
    Q_PROPERTY(double listMinimumWidth READ listMinimumWidth CONSTANT)
    Q_PROPERTY(double listMaximumWidth READ listMaximumWidth NOTIFY columnsChanged)
    Q_PROPERTY(double noteMinimumWidth READ noteMinimumWidth CONSTANT)
    Q_PROPERTY(double dividerWidth READ dividerWidth CONSTANT)
    Q_PROPERTY(double sidebarColumnWidth READ sidebarColumnWidth NOTIFY columnsChanged)
    Q_PROPERTY(double listColumnWidth READ listColumnWidth NOTIFY columnsChanged)
public:
    /// The narrowest window, in logical pixels, that gets the three columns.
    static constexpr double regularMinimumWidth = 700;
    static constexpr double sidebarMinimum = 210, sidebarIdeal = 250, sidebarMaximum = 330;
    static constexpr double listMinimum = 280, listIdeal = 330, listMaximum = 430;
    /// The line between two columns.
    static constexpr double divider = 1;
    /// The note column never gets less: what the narrowest three-column window
    /// leaves beside the sidebar and the list at their own minimums.
    static constexpr double noteMinimum = regularMinimumWidth - sidebarMinimum - listMinimum - 2 * divider;
    /// The widths the three columns get in a window, dividers apart.
    struct Columns {
        double sidebar, list, note;
    };
    /// Fits the sidebar and the list at their ideal widths (each within its own
    /// range) beside a note column of at least `noteMinimum`; when the window is
    /// too narrow for that, both give way in proportion to what they have above
    /// their minimums, in whole pixels. The ideals themselves are not changed.
    static Columns fitColumns(double window, double sidebarIdeal, double listIdeal);
    enum Tab { notesTab = 0, browseTab = 1, settingsTab = 2 };
    Q_ENUM(Tab)

    /// Reads the layout preferences from the app's preference store.
    explicit MobileRootNavigation(QObject* parent = nullptr);
    /// The same over `preferences`.
    explicit MobileRootNavigation(YelkPreferences preferences, QObject* parent = nullptr);
    ~MobileRootNavigation() override;

    MobileLibrary* library() const { return library_; }
    /// Follows `library`'s selection and open folder from now on.
    void setLibrary(MobileLibrary* library);
    YelkScenePhase* scenePhase() const { return scenePhase_; }
    /// Writes the workflow document at once whenever `scenePhase` leaves active.
    void setScenePhase(YelkScenePhase* scenePhase);
    double windowWidth() const { return windowWidth_; }
    /// A width that changes the layout hands the open note over to the new
    /// layout first: the note beside the list goes on top of the Notes stack
    /// (shown on the Notes tab), the top of the stack goes beside the list,
    /// and no note open stays no note open.
    void setWindowWidth(double width);
    /// The window is at least `regularMinimumWidth` wide: three columns, else tabs.
    bool regular() const { return regularAt(windowWidth_); }
    /// Whether a window `width` wide gets the three columns.
    Q_INVOKABLE static bool regularAt(double width) { return width >= regularMinimumWidth; }

    int tab() const { return tab_; }
    void setTab(int tab);
    const QStringList& path() const { return path_; }
    const QString& selection() const { return selection_; }
    bool showSettings() const { return showSettings_; }
    void setShowSettings(bool show);
    bool showSearch() const { return showSearch_; }
    void setShowSearch(bool show);
    bool searchFocused() const { return searchFocused_; }
    void setSearchFocused(bool focused);
    /// Presents Quick Capture.
    bool showCapture() const { return showCapture_; }
    void setShowCapture(bool show);
    /// Presents the template picker.
    bool showTemplates() const { return showTemplates_; }
    void setShowTemplates(bool show);
    /// Presents the note-file importer.
    bool showImport() const { return showImport_; }
    void setShowImport(bool show);
    /// What the importer offers and the folder it starts in.
    static QStringList importSuffixes();
    static QStringList importPackageSuffixes();
    static QUrl importFolder();
    /// The saved search whose form is presented ({id, name, query, filter}),
    /// or an invalid value for none.
    const QVariant& searchToEdit() const { return searchToEdit_; }
    void setSearchToEdit(const QVariant& search);
    /// Presents the saved-search form for `search`.
    void editSearch(const SavedSearch& search);
    /// The search of `searchToEdit`; nothing while none is presented or when
    /// it holds no valid id or filter.
    std::optional<SavedSearch> editedSearch() const;
    /// A saved search as {id, name, query, filter}, the form of `searchToEdit`.
    static QVariantMap searchValue(const SavedSearch& search);
    /// The search held in `value`; nothing when its id or filter is not valid.
    static std::optional<SavedSearch> searchFrom(const QVariant& value);
    /// The sidebar's ideal width ("iPadSidebarWidth", 250 until one is stored).
    double sidebarWidth() const { return sidebarWidth_; }
    /// The note list's ideal width ("iPadListWidth", 330 until one is stored).
    double listWidth() const { return listWidth_; }
    double sidebarMinimumWidth() const { return sidebarMinimum; }
    double listMinimumWidth() const { return listMinimum; }
    double noteMinimumWidth() const { return noteMinimum; }
    double dividerWidth() const { return divider; }
    /// The widths the columns get now: the ideals as far as the window allows.
    double sidebarColumnWidth() const { return fitColumns(windowWidth_, sidebarWidth_, listWidth_).sidebar; }
    double listColumnWidth() const { return fitColumns(windowWidth_, sidebarWidth_, listWidth_).list; }
    /// The widest a column may be dragged beside the other one as it is now,
    /// so that the note column keeps `noteMinimum`.
    double sidebarMaximumWidth() const;
    double listMaximumWidth() const;
    /// "compactNoteRows", read by the note rows.
    bool compactRows() const { return compactRows_; }
    /// Stores "compactNoteRows" at once; the note rows follow.
    void setCompactRows(bool compact);

    /// The workflow document of the open library; null when none is open.
    std::shared_ptr<LibraryWorkflow> workflow() const;

    /// Shows the note with `id`: selects it in the controller (stops on a
    /// refusal, whose reason is the controller's message), records the
    /// opening, then shows it in the detail column in regular width or on top
    /// of the Notes stack otherwise. False when it was not shown.
    Q_INVOKABLE bool openNote(const QString& id);
    /// `openNote`, on its own: in compact width the Notes stack holds only
    /// it, so that back leads to the note list (a Quick Capture's note).
    Q_INVOKABLE bool openNoteAlone(const QString& id);
    /// The template picker's choice: creates a note from the template
    /// `templateID` through the controller and opens it. False when no such
    /// template exists or no note was made (the controller says why).
    Q_INVOKABLE bool createFromTemplate(const QString& templateID);
    /// Applies a saved search and returns to the note list: saves the draft
    /// (stops when it cannot), shows the search's filter and query, refreshes
    /// the lists and empties the Notes stack on the Notes tab.
    void applySavedSearch(const SavedSearch& search);
    /// The files picked in the note importer: imports them all on the
    /// controller's worker (each failure becomes the controller's message),
    /// then opens the note the controller selected last, if any.
    Q_INVOKABLE void importFiles(const QList<QUrl>& urls);
    /// Takes the top note off the Notes stack (the stack's back step).
    Q_INVOKABLE void closeNote();
    /// Closes the screen of the note `id` that cannot be shown (or that left:
    /// archived, trashed): empties the detail column when it shows that
    /// note, and takes that note off the top of the Notes stack. When no note
    /// is shown then, the search field takes the keyboard, so that what is
    /// typed next is not dropped.
    Q_INVOKABLE void dismissNote(const QString& id);
    /// The Settings button: leaves the search field, then presents the Settings
    /// cover in regular width, or empties the Notes stack and selects the
    /// Settings tab otherwise.
    Q_INVOKABLE void openSettings();
    /// Empties the Notes stack and shows `tab` (the Notes tab unless given).
    Q_INVOKABLE void showNotesList(int tab = notesTab);
    /// Leaving the search field: drops its focus and any request to focus it.
    Q_INVOKABLE void leaveSearch();
    /// A measured sidebar width: stored in regular width when within 210 to 330.
    Q_INVOKABLE void reportSidebarWidth(double width);
    /// A measured note-list width: stored in regular width when within 280 to 430.
    Q_INVOKABLE void reportListWidth(double width);
    /// The root view appeared: a failure to load the workflow document becomes
    /// the controller's message.
    Q_INVOKABLE void appeared();

signals:
    void libraryChanged();
    void scenePhaseChanged();
    void windowWidthChanged();
    void regularChanged();
    void tabChanged();
    void pathChanged();
    void selectionChanged();
    void showSettingsChanged();
    void showSearchChanged();
    void searchFocusedChanged();
    void showCaptureChanged();
    void showTemplatesChanged();
    void showImportChanged();
    void searchToEditChanged();
    void sidebarWidthChanged();
    void listWidthChanged();
    /// The columns' current widths or limits may have changed.
    void columnsChanged();
    void compactRowsChanged();

private:
    /// Shows the note `id` as `openNote` does, in compact width on top of `below`.
    bool show(const QString& id, const QStringList& below);
    void onSelectedIDChanged();
    void onLibraryFolderChanged();
    void onPendingRedirectChanged();
    void onPhaseChanged();
    void handOverOpenNote();
    /// Stores `value` in `field` and emits `changed` when they differ.
    template <class T>
    void assign(T& field, T value, void (MobileRootNavigation::*changed)());
    void setPath(QStringList path);
    void setSelection(const QString& selection);
    void store(double width, double minimum, double maximum, double& field, const char* key,
               void (MobileRootNavigation::*notify)());
    /// Asks the controller to make `id` the selected note; false when it refuses.
    bool selectInLibrary(const Uuid& id) { return library_->select(id); }

    YelkPreferences preferences_;
    QPointer<MobileLibrary> library_;
    QPointer<YelkScenePhase> scenePhase_;
    std::vector<QMetaObject::Connection> libraryConnections_;
    QMetaObject::Connection phaseConnection_;
    std::optional<std::filesystem::path> folder_;
    double windowWidth_ = 0;
    int tab_ = notesTab;
    QStringList path_;
    QString selection_;
    bool showSettings_ = false;
    bool showSearch_ = false;
    bool searchFocused_ = false;
    bool showCapture_ = false;
    bool showTemplates_ = false;
    bool showImport_ = false;
    QVariant searchToEdit_;
    double sidebarWidth_ = sidebarIdeal;
    double listWidth_ = listIdeal;
    bool compactRows_ = false;
};

}  // namespace yelk

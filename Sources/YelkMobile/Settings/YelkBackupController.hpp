#pragma once
// The app's driver of automatic backups for one library folder: the
// engine's automatic-backup service behind an observable object on the GUI
// thread, with the app's rules around it. One controller per library folder
// (its canonical path), shared by the Settings section and the periodic
// check; the service runs on a worker of its own, one call at a time; no
// backup is written while the open draft cannot be saved, and never two runs
// at once; the workflow document is written before every run; one inline
// message, the status the section shows and a busy flag.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQmlIntegration>
#include <functional>
#include <memory>
#include <optional>

#include "Library/MobileScheduler.hpp"
#include "Library/MobileWorker.hpp"
#include "Platform/Clock.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"

namespace yelk {

class MobileLibrary;

/// The automatic-backup calls the controller makes: the engine's service
/// over one store, or a test's stand-in. Called on the controller's worker,
/// one call at a time.
class YelkBackupService {
public:
    virtual ~YelkBackupService() = default;
    virtual AutomaticBackupSettings configuration() = 0;
    virtual AutomaticBackupStatus status() = 0;
    /// Refusals and failures are thrown; the stored settings stay as they were.
    virtual void updateSettings(const AutomaticBackupSettings& settings) = 0;
    /// Writes a backup when one is due at `now`; failures are thrown.
    virtual void runIfDue(Date now) = 0;
    /// Writes a backup whether or not one is due; failures are thrown.
    virtual void runNow(Date now) = 0;
};

/// What a controller takes from the run it belongs to.
struct YelkBackupEnvironment {
    /// Where the pause between checks is timed.
    std::shared_ptr<MobileScheduler> scheduler;
    /// The time a run passes to the service.
    std::shared_ptr<Clock> clock;
    /// A test run of the interface: the status loads, no check ever runs.
    bool uiTesting = false;
    /// Makes the service of a store; throws when its stored state cannot be
    /// read or written. The engine's service when empty.
    std::function<std::shared_ptr<YelkBackupService>(const std::shared_ptr<NoteRepository>&)> makeService;
};

class YelkBackupController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Taken from YelkBackupController.open")
    Q_PROPERTY(bool loaded READ loaded NOTIFY statusChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY statusChanged)
    Q_PROPERTY(int frequency READ frequency NOTIFY statusChanged)
    Q_PROPERTY(QStringList frequencies READ frequencies CONSTANT)
    Q_PROPERTY(int retentionCount READ retentionCount NOTIFY statusChanged)
    Q_PROPERTY(QString retentionLabel READ retentionLabel NOTIFY statusChanged)
    Q_PROPERTY(QString lastBackupText READ lastBackupText NOTIFY statusChanged)
    Q_PROPERTY(QString noticeMessage READ noticeMessage NOTIFY statusChanged)
    Q_PROPERTY(QString destination READ destination NOTIFY statusChanged)
    Q_PROPERTY(bool folderChosen READ folderChosen NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    /// Seconds from the end of one check to the start of the next.
    static constexpr double checkInterval = 60;
    /// The most backups the section's stepper offers; the service keeps up to 365.
    static constexpr int mostOffered = 30;
    static constexpr const char* unsavedDraftMessage =
        "Save the current draft before creating a backup. Your last successful backup is unchanged.";

    /// The controller of `store`'s library folder, made on first use with
    /// `environment` and kept for the process; keyed by the folder's
    /// canonical path. When `store` is another store object than the one
    /// the controller's service was made with, the service is made again
    /// with it, at once or, while a run is writing, when that run ends.
    /// Every other folder's controller lets go of its store (`release`):
    /// one library is open at a time.
    static YelkBackupController* open(const std::shared_ptr<NoteRepository>& store,
                                      const YelkBackupEnvironment& environment);
    /// The controller of `library`'s open store, in `library`'s
    /// environment; null without an open store.
    static YelkBackupController* open(MobileLibrary& library);

    ~YelkBackupController() override;

    /// The status last read from the service; none until the first reload
    /// that found a service.
    const std::optional<AutomaticBackupStatus>& status() const { return status_; }
    bool busy() const { return busy_; }
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    bool hasErrorMessage() const { return errorMessage_.has_value(); }
    /// Whether a service could be made for the folder.
    bool hasService() const { return service_ != nullptr; }
    /// For a library that is no longer open: drops the service and the store
    /// it was made with, at once or, while a run is writing, when that run
    /// ends, so that nothing keeps the library's database open. The status
    /// and message stay; the next `open` with a store makes the service again.
    void release();
    /// Saves the open draft before a run and answers whether it is saved;
    /// told whether the user asked for the run (Back Up Now) rather than a check.
    void setFlushDrafts(std::function<bool(bool asked)> flush) { flushDrafts_ = std::move(flush); }
    /// Answers whether another library operation runs, which a check waits out.
    void setOtherWorkRunning(std::function<bool()> running) { otherWorkRunning_ = std::move(running); }

    /// Reads the status from the service, then `done`; without a service only `done`.
    void reload(std::function<void()> done = {});
    /// Applies `change` to the current settings and stores them through the
    /// service; a refusal becomes the message. The status is read again in
    /// every case, then `done`.
    void update(std::function<void(AutomaticBackupSettings&)> change, std::function<void()> done = {});
    /// One backup run, only when one is due (`dueOnly`) or at once: saves
    /// the draft (stopping with the message when it cannot), skips while a
    /// run is busy or without a service, writes the workflow document, then
    /// has the service run and reads the status; `busy` holds until the new
    /// status is in. `done` follows in every case.
    void run(bool dueOnly, std::function<void()> done = {});

    /// The periodic check, for as long as the scene is active: reloads the
    /// status, then (not in an interface test run) checks at once and again
    /// `checkInterval` seconds after each check has finished. A check
    /// waits its turn while another library operation runs.
    void startChecks();
    /// Ends the periodic check; a run in progress finishes, no further check starts.
    void stopChecks();
    bool checking() const { return checking_; }

    // What the Settings section shows and does.
    bool loaded() const { return status_.has_value(); }
    bool isEnabled() const;
    /// The index of the frequency in `frequencies`.
    int frequency() const;
    /// "Hourly", "Daily", "Weekly".
    static QStringList frequencies();
    int retentionCount() const;
    /// "Keep N backups".
    QString retentionLabel() const;
    /// "Your first automatic backup is due when Yelk is active." or
    /// "Last backup: " and the time in the user's locale.
    QString lastBackupText() const;
    /// What the last backup left out of the library's damaged history; empty when nothing.
    QString noticeMessage() const;
    /// The folder backups go to.
    QString destination() const;
    /// A folder of the user's own is chosen.
    bool folderChosen() const;
    /// Whether the stepper can move `count` one step in `direction` (1 to 30;
    /// a stored count above 30 only steps down).
    Q_INVOKABLE static bool canStep(int count, int direction);

    Q_INVOKABLE void setEnabled(bool enabled);
    Q_INVOKABLE void setFrequency(int index);
    Q_INVOKABLE void stepRetention(int direction);
    /// Backups go to the chosen `folder`, found again through `bookmark`.
    void useFolder(const std::filesystem::path& folder, const Data& bookmark);
    /// Backups go to the library's own "AutomaticBackups" folder again.
    Q_INVOKABLE void useDefaultFolder();
    Q_INVOKABLE void backUpNow() { run(false); }
    Q_INVOKABLE void reloadStatus() { reload(); }

signals:
    void statusChanged();
    void busyChanged();
    void errorMessageChanged();

private:
    YelkBackupController(const std::shared_ptr<NoteRepository>& store, YelkBackupEnvironment environment);

    /// Takes `store` for the service, now or after the running run.
    void adopt(const std::shared_ptr<NoteRepository>& store);
    /// Makes the service for `store`; a failure becomes the message.
    void makeService(std::shared_ptr<NoteRepository> store);
    /// Lets go of the service and every store; nothing is waiting after it.
    void dropService();
    /// Runs `work` with the service on the worker; what it threw becomes the
    /// message (none when it ended well), then the status is read again and
    /// `then` follows.
    void call(std::function<void(YelkBackupService&)> work, std::function<void()> then);
    void setStatus(AutomaticBackupStatus status);
    void setBusy(bool busy);
    void setErrorMessage(std::optional<QString> message);
    /// One check of the loop started as `generation`, then the pause.
    void check(quint64 generation);
    void pauseThenCheck(quint64 generation);

    YelkBackupEnvironment environment_;
    std::filesystem::path root_;
    /// The store the service was made with, kept open while the service uses it.
    std::shared_ptr<NoteRepository> store_;
    std::shared_ptr<YelkBackupService> service_;
    /// A store that arrived while a run was writing.
    std::shared_ptr<NoteRepository> waitingStore_;
    /// The library closed while a run was writing: the run's end lets go of the store.
    bool releaseAfterRun_ = false;
    std::optional<AutomaticBackupStatus> status_;
    std::optional<QString> errorMessage_;
    bool busy_ = false;
    std::function<bool(bool asked)> flushDrafts_;
    std::function<bool()> otherWorkRunning_;
    bool checking_ = false;
    quint64 loopGeneration_ = 0;
    std::shared_ptr<MobileTask> pause_;
    // Last, so that it is gone (its running call awaited) before the rest.
    MobileWorker worker_{1};
};

}  // namespace yelk

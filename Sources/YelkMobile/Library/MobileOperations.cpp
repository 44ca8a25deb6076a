/*
 * Tracks one long operation at a time. `begin` stores its Task and a fresh MobileProgress meter,
 * and `finish` clears both. `step` and `offload` run work on the worker with that meter installed
 * for the worker thread. A QTimer polls the meter every 100 ms on the GUI thread and raises the
 * shown progress, which only grows while the operation runs. The meter's atomics let the worker
 * write counts while the GUI thread reads them.
 */
#include "Library/MobileOperations.hpp"

#include <algorithm>
#include <system_error>

namespace yelk {

namespace {

/// How often the busy state shows what the worker has reached.
constexpr int pollMilliseconds = 100;
/// The share a running operation shows at most: its measure is an estimate.
constexpr double runningCeiling = 0.99;

}  // namespace

// --- Progress ------------------------------------------------------------------------------

void MobileProgress::measureBytes(std::uint64_t total) noexcept {
    // Switching measure resets `done_`, so counts from the earlier measure do not carry over.
    units_ = false;
    done_ = 0;
    total_ = total;
}

void MobileProgress::measureUnits(std::uint64_t total) noexcept {
    units_ = true;
    done_ = 0;
    total_ = total;
}

void MobileProgress::advance() noexcept {
    if (units_) ++done_;
}

void MobileProgress::expect(std::uint64_t total) noexcept { measureBytes(total); }

void MobileProgress::read(std::uint64_t bytes) noexcept {
    if (!units_) done_ += bytes;
}

double MobileProgress::fraction() const noexcept {
    const std::uint64_t total = total_;
    // No measure yet: -1, which `poll` never shows over a higher value and `finish` takes as
    // "unmeasured".
    if (total == 0) return -1;
    // Capped while running: 150 of 100 bytes read gives 0.99, leaving 1 for `finish` to show.
    return std::min(runningCeiling, static_cast<double>(done_) / static_cast<double>(total));
}

std::uint64_t MobileProgress::bytesIn(const std::filesystem::path& folder) noexcept {
    std::uint64_t bytes = 0;
    std::error_code error;
    // Stops at the first error and returns the bytes summed up to then.
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // `is_regular_file` follows links, so a link to a file passes it and is skipped by the
        // link check instead.
        if (it->is_regular_file(error) && !it->is_symlink(error)) bytes += bytesOf(it->path());
    }
    return bytes;
}

std::uint64_t MobileProgress::bytesOf(const std::filesystem::path& file) noexcept {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return 0;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// --- Operations ----------------------------------------------------------------------------

MobileOperations::MobileOperations(QObject* parent) : QObject(parent) {
    poller_.setInterval(pollMilliseconds);
    connect(&poller_, &QTimer::timeout, this, &MobileOperations::poll);
}

MobileOperations::~MobileOperations() = default;

bool MobileOperations::begin(Task task) {
    // Another task holds the slot: refused without touching the meter or the progress.
    if (task_) return false;
    task_ = std::move(task);
    meter_ = std::make_shared<MobileProgress>();
    // Resets to -1 before polling starts, so the previous operation's 1 is not shown for this one.
    setProgress(-1);
    poller_.start();
    emit busyChanged();
    return true;
}

void MobileOperations::relabel(const QString& label) {
    if (!task_ || task_->label == label) return;
    task_->label = label;
    emit busyChanged();
}

void MobileOperations::offload(std::function<void(MobileProgress&)> work, Completion then) {
    // Without a running operation the work still gets a meter, one that no poll reads.
    auto measured = meter_ ? meter_ : std::make_shared<MobileProgress>();
    worker_.run<bool>(
        this,
        [work = std::move(work), measured] {
            const progress::Scope scope(measured.get());
            work(*measured);
            return true;
        },
        [then](bool&&) { then(nullptr); }, then);
}

QString MobileOperations::messageOf(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

void MobileOperations::poll() {
    if (!meter_) return;
    const double reached = meter_->fraction();
    // A measure that is only estimated may be revised; what is shown never falls.
    if (reached > progress_) setProgress(reached);
}

void MobileOperations::setProgress(double progress) {
    if (progress_ == progress) return;
    progress_ = progress;
    emit progressChanged();
}

void MobileOperations::finish(const Completion& done, std::exception_ptr error) {
    if (task_) {
        poller_.stop();
        // Only a measured operation that ended without error jumps to 1; an unmeasured one stays
        // at -1.
        if (!error && meter_->fraction() >= 0) setProgress(1);
        task_.reset();
        meter_.reset();
        emit busyChanged();
    }
    // `done` runs even when no task is running, so a repeated or late `finish` still reports its
    // error.
    if (done) done(error);
}

}  // namespace yelk

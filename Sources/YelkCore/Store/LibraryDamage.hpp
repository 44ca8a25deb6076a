#pragma once
// The one owner of damage in a store's file: it alone refuses writes when an
// operation meets damage, tells the watcher, and lifts the refusal once a
// check that began after the damage found the notes whole, or once the
// caller settles on what a check found for the damage met while it ran (it
// checks again only so often). A repair's own reads and writes go around
// it: damage they meet is what the check that runs them found already,
// never new damage.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Database.hpp"
#include "YelkCore/Store/LibraryIntegrity.hpp"

namespace yelk {

class LibraryDamage {
public:
    /// Watches the blocks of `database` for damage they meet.
    explicit LibraryDamage(db::Database& database);
    ~LibraryDamage();
    LibraryDamage(const LibraryDamage&) = delete;
    LibraryDamage& operator=(const LibraryDamage&) = delete;

    /// Calls `met` (on the thread of the operation, after its transaction
    /// ended) whenever an operation meets damage; replaces an earlier one.
    void watch(std::function<void()> met);
    /// An operation met damage of unknown place: every write is refused until
    /// a check says what is damaged, and the watcher is told.
    void met();
    /// An operation met damage in the table `table` (read on `db`) and read
    /// past it: as met(), but damage in records leaves writes allowed, as a
    /// check finding it does (the watcher is told all the same).
    void metIn(db::Connection& db, const std::string& table);
    /// Whether writes are refused.
    bool refusesWrites() const;
    /// The caller checks no more for the damage met while the last check
    /// ran (it checked again as often as it does for damage met again and
    /// again): what that check found is taken for that damage, and writes
    /// are allowed as its end would have allowed them, unless damage was met
    /// after it ended. Whether writes are allowed now.
    bool settle();

    /// One check of the file: damage met once it has begun keeps writes
    /// refused after it, until a check that begins after that damage, or
    /// until the caller settles on what this check found (settle).
    class Check {
    public:
        explicit Check(LibraryDamage& owner) : owner_(owner), mark_(owner.database_.refusals()) {}
        /// Allows writes for the repair the check runs (unless damage was met meanwhile).
        void allowRepair() { owner_.database_.liftRefusal(mark_); }
        /// The check found `worst`: writes are allowed when the notes are
        /// whole (damage met meanwhile keeps them refused), else refused.
        void end(LibraryIntegrity::Damage worst);

    private:
        LibraryDamage& owner_;
        std::uint64_t mark_;
    };

    /// While it lives, damage met on this thread is the repair's own: the
    /// check running it found it, and it is neither told nor refused.
    class Repair {
    public:
        explicit Repair(LibraryDamage& owner);
        ~Repair();
        Repair(const Repair&) = delete;
        Repair& operator=(const Repair&) = delete;

    private:
        LibraryDamage& owner_;
        std::thread::id before_;
    };

private:
    bool repairingHere() const { return repairing_.load() == std::this_thread::get_id(); }
    /// Refuses writes; lock_ held.
    void refuseLocked();
    void tell();

    db::Database& database_;
    /// Guards the watcher, and keeps a refusal from coming between a check's
    /// end and what it leaves to settle.
    mutable std::mutex lock_;
    std::function<void()> watcher_;
    /// The refusals counted when the last check ended, when damage met while
    /// it ran alone kept its end from allowing writes: what settle lifts.
    std::optional<std::uint64_t> unsettled_;
    /// The thread a repair runs on; none when no repair runs.
    std::atomic<std::thread::id> repairing_{};
};

}  // namespace yelk

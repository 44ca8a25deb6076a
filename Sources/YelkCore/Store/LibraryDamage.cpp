#include "YelkCore/Store/LibraryDamage.hpp"

#include <utility>

namespace yelk {

using Damage = LibraryIntegrity::Damage;

LibraryDamage::LibraryDamage(db::Database& database) : database_(database) {
    database_.onDamage([this] { met(); });
}

LibraryDamage::~LibraryDamage() { database_.onDamage({}); }

void LibraryDamage::watch(std::function<void()> met) {
    std::lock_guard guard(lock_);
    watcher_ = std::move(met);
}

void LibraryDamage::met() {
    if (repairingHere()) return;
    // Nothing more goes into the file until a check says what is damaged,
    // whatever an earlier check found: damage in records does not tell what
    // else is damaged now.
    {
        std::lock_guard guard(lock_);
        refuseLocked();
    }
    tell();
}

void LibraryDamage::metIn(db::Connection& db, const std::string& table) {
    if (repairingHere()) return;
    auto cost = Damage::essential;
    try {
        cost = LibraryIntegrity::costOf(db, table);
    } catch (const db::DatabaseError&) {
        // A schema that does not read: damage of unknown cost.
    }
    if (cost != Damage::records) return met();
    // Damaged records leave the notes writable, as a check finding them
    // does; the file is checked again all the same, for what else is damaged.
    tell();
}

bool LibraryDamage::refusesWrites() const { return database_.refusesWrites(); }

bool LibraryDamage::settle() {
    std::lock_guard guard(lock_);
    if (const auto mark = std::exchange(unsettled_, std::nullopt)) database_.liftRefusal(*mark);
    return !database_.refusesWrites();
}

void LibraryDamage::refuseLocked() {
    database_.refuseWrites(db::DatabaseError::damagedFile(database_.path(), "Couldn't save").what());
}

void LibraryDamage::tell() {
    std::function<void()> watcher;
    {
        std::lock_guard guard(lock_);
        watcher = watcher_;
    }
    if (watcher) watcher();
}

void LibraryDamage::Check::end(Damage worst) {
    std::lock_guard guard(owner_.lock_);
    owner_.unsettled_.reset();
    if (worst != Damage::none && worst != Damage::records) return owner_.refuseLocked();
    // Damage met meanwhile keeps writes refused, unless the caller settles
    // on this finding before more damage is met.
    if (!owner_.database_.liftRefusal(mark_)) owner_.unsettled_ = owner_.database_.refusals();
}

LibraryDamage::Repair::Repair(LibraryDamage& owner) : owner_(owner), before_(owner.repairing_.load()) {
    owner_.repairing_.store(std::this_thread::get_id());
}

LibraryDamage::Repair::~Repair() { owner_.repairing_.store(before_); }

}  // namespace yelk

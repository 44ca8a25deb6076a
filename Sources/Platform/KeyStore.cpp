/*
 * Implements the in-memory key store for tests and picks the platform store. Each MemoryKeyStore
 * call takes mutex_, then answers by the behavior_ that setBehavior last set: add and remove work
 * unless the store is unavailable, while read throws unless the behavior is grant.
 */
#include "Platform/KeyStore.hpp"

namespace yelk {

std::shared_ptr<KeyStore> KeyStore::system() { return std::make_shared<SecretServiceKeyStore>(); }

void MemoryKeyStore::setBehavior(Behavior behavior, long status) {
    std::lock_guard lock(mutex_);
    behavior_ = behavior;
    status_ = status;
}

void MemoryKeyStore::add(const std::string& service, const std::string& account, const SymmetricKey& secret) {
    std::lock_guard lock(mutex_);
    switch (behavior_) {
        case Behavior::unavailable:
            throw Failure(Failure::Reason::unavailable, 0, "The key store cannot be reached.");
        case Behavior::fail:
            throw Failure(Failure::Reason::refused, status_, "The key store refused the item.");
        case Behavior::grant:
        case Behavior::cancel:
            // items_ is a multimap, so adding the same service and account twice keeps both items,
            // which count reports as 2. Cancel does not stop an add, since adding checks no
            // presence.
            items_.emplace(std::make_pair(service, account), secret);
            return;
    }
}

SymmetricKey MemoryKeyStore::read(const std::string& service, const std::string& account, const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (behavior_ == Behavior::unavailable) {
        throw Failure(Failure::Reason::unavailable, 0, "The key store cannot be reached.");
    }
    auto item = items_.find(std::make_pair(service, account));
    if (item == items_.end()) throw Failure(Failure::Reason::notFound, 0, "The item was not found.");
    // Recorded only once an item is found and before the behavior applies, so a cancelled or
    // failed check still shows in reasons().
    reasons_.push_back(reason);
    switch (behavior_) {
        case Behavior::cancel:
            throw Failure(Failure::Reason::cancelled, 0, "The user cancelled.");
        case Behavior::fail:
        case Behavior::unavailable:
            throw Failure(Failure::Reason::failed, status_, "The key store failed.");
        case Behavior::grant:
            break;
    }
    return item->second;
}

void MemoryKeyStore::remove(const std::string& service, const std::string& account) noexcept {
    std::lock_guard lock(mutex_);
    // Erases every item with this pair.
    if (behavior_ != Behavior::unavailable) items_.erase(std::make_pair(service, account));
}

std::size_t MemoryKeyStore::count(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    return items_.count(std::make_pair(service, account));
}

std::vector<std::string> MemoryKeyStore::reasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
}

}  // namespace yelk

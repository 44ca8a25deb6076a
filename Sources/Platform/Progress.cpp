/*
 * Keeps one meter slot per thread and forwards the free `read` and `expect` calls to whatever
 * meter the calling thread has installed. `Scope` swaps that slot and restores it. `Parts` turns
 * each part's own count into a share of the part's size and passes only the growth of that share
 * to the whole meter. One mutex guards all parts.
 */
#include "Platform/Progress.hpp"

namespace yelk::progress {

namespace {

// Thread-local, so reads on one thread never reach a meter installed only on another.
thread_local Meter* installed = nullptr;

}  // namespace

// Scopes nest: each remembers the meter it replaced, so destroying them in reverse order restores
// every earlier meter.
Scope::Scope(Meter* meter) noexcept : previous_(installed) { installed = meter; }

Scope::~Scope() { installed = previous_; }

Meter* current() noexcept { return installed; }

void read(std::uint64_t bytes) noexcept {
    // Zero-byte reads are dropped here and never reach the meter.
    if (installed && bytes > 0) installed->read(bytes);
}

void expect(std::uint64_t total) noexcept {
    if (installed) installed->expect(total);
}

// --- Parts -----------------------------------------------------------------

class Parts::Part final : public Meter {
    Parts& owner_;

public:
    Part(Parts& owner, std::uint64_t size) : owner_(owner), size(size), measure(size) {}
    void read(std::uint64_t bytes) noexcept override { owner_.advance(*this, bytes); }
    void expect(std::uint64_t total) noexcept override { owner_.remeasure(*this, total); }

    // Guarded by the owner's mutex.
    const std::uint64_t size;
    /// What the part's own count must reach, and has reached.
    std::uint64_t measure;
    std::uint64_t counted = 0;
    /// What the whole was given of this part when the current measure was
    /// set, and in all.
    std::uint64_t base = 0;
    std::uint64_t given = 0;
    bool ended = false;
};

// The whole learns the sum of the sizes before any part can count.
Parts::Parts(Meter* whole, const std::vector<std::uint64_t>& sizes) : whole_(whole) {
    std::uint64_t total = 0;
    for (const std::uint64_t size : sizes) {
        parts_.push_back(std::make_unique<Part>(*this, size));
        total += size;
    }
    if (whole_) whole_->expect(total);
}

Parts::~Parts() = default;

// An index out of range gives null, which `Scope` accepts and `read` then ignores.
Meter* Parts::part(std::size_t index) noexcept { return index < parts_.size() ? parts_[index].get() : nullptr; }

void Parts::advance(Part& part, std::uint64_t bytes) noexcept {
    const std::lock_guard lock(mutex_);
    if (part.ended) return;
    part.counted += bytes;
    const std::uint64_t rest = part.size - part.base;
    // For example, size 100 with 30 given, then `expect(50)`, then 25 read: rest is 70 and share
    // is 70 * 25 / 50 = 35, so 35 is passed on. A measure of 0 takes the first branch, so there is
    // no division by zero.
    const std::uint64_t share =
        part.counted >= part.measure
            ? rest
            : static_cast<std::uint64_t>(static_cast<long double>(rest) * part.counted / part.measure);
    // `given` never shrinks: a share that rounds down or falls after a new measure counts nothing.
    if (part.base + share <= part.given) return;
    const std::uint64_t step = part.base + share - part.given;
    part.given += step;
    if (whole_) whole_->read(step);
}

void Parts::remeasure(Part& part, std::uint64_t total) noexcept {
    const std::lock_guard lock(mutex_);
    // What the part has passed on stays; only the rest of its size is spread over the new measure.
    part.base = part.given;
    part.counted = 0;
    part.measure = total;
}

void Parts::end(std::size_t index) noexcept {
    if (index >= parts_.size()) return;
    Part& part = *parts_[index];
    const std::lock_guard lock(mutex_);
    if (part.ended) return;
    // Once ended, later reads of this part are ignored, so the whole never passes the sum of the
    // sizes.
    part.ended = true;
    const std::uint64_t step = part.size - part.given;
    part.given = part.size;
    if (whole_ && step > 0) whole_->read(step);
}

}  // namespace yelk::progress

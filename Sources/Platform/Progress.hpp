#pragma once
// How far long work has come, counted where its bytes pass: every chunk the
// file layer and the cryptography layer read is told to the meter of the
// thread that reads it, if that thread has one. Work that takes no progress
// parameter (a backup, a restore, sealing a file) is measured all the same.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace yelk::progress {

/// Where the bytes read on a metered thread are counted.
class Meter {
public:
    virtual ~Meter() = default;
    /// `bytes` more were read on a thread this meter is installed on. Called
    /// on that thread, so it must be safe to call from any thread. Work that
    /// reads nothing (writing rows, building an index) counts its steps here
    /// as bytes too.
    virtual void read(std::uint64_t bytes) noexcept = 0;
    /// The work measured here found out how large it is: about `total`
    /// bytes from now on, in place of any measure it was given before. By
    /// default ignored.
    virtual void expect(std::uint64_t total) noexcept { (void)total; }
};

/// Installs a meter on the calling thread for the scope's life; the meter
/// installed before comes back when it ends.
class Scope {
public:
    explicit Scope(Meter* meter) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Meter* previous_;
};

/// The meter of the calling thread; null when none is installed. Work that
/// hands a part of itself to helper threads installs it there too.
Meter* current() noexcept;

/// Tells the calling thread's meter that `bytes` were read; nothing without one.
void read(std::uint64_t bytes) noexcept;

/// Tells the calling thread's meter how large the work is from now on (see
/// Meter::expect); nothing without one.
void expect(std::uint64_t total) noexcept;

/// Work made of parts of estimated sizes, measured on one meter as a whole:
/// that meter expects the sum of the sizes, and each part has a meter of its
/// own, installed on the threads doing the part, whose count reaches the
/// whole scaled to the part's size and never past it. A part's measure is
/// its size until its work expects another. Ending a part counts what it
/// still lacks, so the whole reaches its total once every part has ended
/// and what it shows only grows. Safe to use from any thread.
class Parts {
public:
    /// Parts of `sizes`, measured on `whole` (none: nothing is counted).
    Parts(Meter* whole, const std::vector<std::uint64_t>& sizes);
    ~Parts();
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    /// The meter of part `index`.
    Meter* part(std::size_t index) noexcept;
    /// Part `index` is done: what it still lacks is counted.
    void end(std::size_t index) noexcept;

private:
    class Part;
    void advance(Part& part, std::uint64_t bytes) noexcept;
    void remeasure(Part& part, std::uint64_t total) noexcept;

    Meter* whole_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Part>> parts_;
};

}  // namespace yelk::progress

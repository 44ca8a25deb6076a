#pragma once
// How far long work has come, counted where its bytes pass: every chunk the
// file layer and the cryptography layer read is told to the meter of the
// thread that reads it, if that thread has one. Work that takes no progress
// parameter (a backup, a restore, sealing a file) is measured all the same.

#include <cstdint>

namespace yelk::progress {

/// Where the bytes read on a metered thread are counted.
class Meter {
public:
    virtual ~Meter() = default;
    /// `bytes` more were read on a thread this meter is installed on. Called
    /// on that thread, so it must be safe to call from any thread.
    virtual void read(std::uint64_t bytes) noexcept = 0;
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

}  // namespace yelk::progress

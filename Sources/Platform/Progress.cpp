#include "Platform/Progress.hpp"

namespace yelk::progress {

namespace {

thread_local Meter* installed = nullptr;

}  // namespace

Scope::Scope(Meter* meter) noexcept : previous_(installed) { installed = meter; }

Scope::~Scope() { installed = previous_; }

Meter* current() noexcept { return installed; }

void read(std::uint64_t bytes) noexcept {
    if (installed && bytes > 0) installed->read(bytes);
}

}  // namespace yelk::progress

#pragma once
// A block held open on a thread of its own (a write transaction, say) while
// the test checks that something else does not wait for it.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace yelk::testing {

class HeldBlock {
public:
    /// Runs `open` on a new thread and returns once it calls the function it
    /// is given, which then holds that thread there until `release()`.
    explicit HeldBlock(std::function<void(const std::function<void()>& hold)> open) {
        thread_ = std::thread([this, open = std::move(open)] {
            open([this] {
                opened_.set_value();
                released_.get_future().wait();
            });
        });
        opened_.get_future().wait();
    }
    ~HeldBlock() { release(); }
    HeldBlock(const HeldBlock&) = delete;
    HeldBlock& operator=(const HeldBlock&) = delete;

    /// Lets the held thread go on and waits for it to end.
    void release() {
        if (!thread_.joinable()) return;
        released_.set_value();
        thread_.join();
    }

private:
    std::promise<void> opened_;
    std::promise<void> released_;
    std::thread thread_;
};

/// What `work` returns on another thread while `held` stays open; nothing
/// when it had not returned after a generous minute: it waited for the held
/// block, which is then released so that the test ends.
template <class Work>
auto whileHeld(HeldBlock& held, Work work) -> std::optional<decltype(work())> {
    auto result = std::async(std::launch::async, work);
    if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        held.release();
        result.wait();
        return std::nullopt;
    }
    return result.get();
}

}  // namespace yelk::testing

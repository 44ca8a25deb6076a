#pragma once
// The cloud layer's executor on the app's main thread: everything the sync
// coordinator and its engine are told runs in the GUI event loop, as the
// controller that owns them does.

#include <memory>

#include "Platform/Cloud/Executor.hpp"

namespace yelk {

class MobileMainExecutor final : public cloud::Executor {
public:
    /// Runs `task` in the main thread's event loop after what was posted before. Safe from any thread.
    void post(Task task) override;
    /// Runs `task` in the main thread's event loop `seconds` from now unless cancelled first.
    std::shared_ptr<cloud::Timer> postAfter(double seconds, Task task) override;

    /// The executor of the running application's main thread.
    static std::shared_ptr<MobileMainExecutor> shared();
};

}  // namespace yelk

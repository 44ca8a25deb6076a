#pragma once
// Folder and file permissions as they bind an ordinary user, also in a test
// run by root: while an OrdinaryPermissions lives, the thread that made it
// has dropped the capabilities that let root pass them (for that thread
// alone, and only from its effective set, so they come back afterwards).
// Without root, permissions bind anyway and it changes nothing.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace yelk::testing {

class OrdinaryPermissions {
public:
    OrdinaryPermissions() {
        if (!capabilities(SYS_capget, saved_)) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        }
        dropped_ = capabilities(SYS_capset, lowered);
    }
    ~OrdinaryPermissions() {
        if (dropped_) capabilities(SYS_capset, saved_);
    }
    OrdinaryPermissions(const OrdinaryPermissions&) = delete;
    OrdinaryPermissions& operator=(const OrdinaryPermissions&) = delete;

private:
    /// Reads or sets the capabilities of the calling thread.
    static bool capabilities(long call, __user_cap_data_struct* data) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(call, &header, data) == 0;
    }

    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

}  // namespace yelk::testing

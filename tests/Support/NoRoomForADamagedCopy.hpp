#pragma once
// No room beside a library for a copy of its damaged file: the file seam
// refuses every item named for it ("Library (damaged <time>).sqlite", and the
// temporary it is copied to first) as a full disk refuses a new file, so a
// check leaves damaged records as they are instead of mending them in place.

#include <cerrno>
#include <string>

#include "Platform/Files.hpp"

namespace yelk::testing {

class NoRoomForADamagedCopy {
public:
    NoRoomForADamagedCopy() {
        files::setAccessHook([](const files::Access& access) {
            if (access.path.filename().string().find("Library (damaged ") != std::string::npos) {
                throw files::FileError::of("Couldn't write", access.path, ENOSPC);
            }
        });
    }
    ~NoRoomForADamagedCopy() { files::setAccessHook({}); }
    NoRoomForADamagedCopy(const NoRoomForADamagedCopy&) = delete;
    NoRoomForADamagedCopy& operator=(const NoRoomForADamagedCopy&) = delete;
};

}  // namespace yelk::testing

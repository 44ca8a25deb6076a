#pragma once
// Dates shown to the user, in the user's locale and time zone (ICU).

#include <string>

#include "Platform/Types.hpp"

namespace yelk::platform {

/// The date in the full date style of the user's locale (weekday, month name,
/// day and year), without the time, in the user's time zone.
std::string fullDate(Date date);

}  // namespace yelk::platform

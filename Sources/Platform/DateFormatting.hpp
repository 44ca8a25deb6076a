#pragma once
// Dates shown to the user, in the user's locale and time zone (ICU).

#include <string>

#include "Platform/Types.hpp"

namespace yelk::platform {

/// The date in the full date style of the user's locale (weekday, month name,
/// day and year), without the time, in the user's time zone.
std::string fullDate(Date date);

/// The date in the long date style of the user's locale (in English
/// "June 3, 2026"), without the time, in the user's time zone.
std::string longDate(Date date);

/// The date in the medium (abbreviated) date style of the user's locale (in
/// English "Jun 3, 2026"), without the time, in the user's time zone.
std::string mediumDate(Date date);

}  // namespace yelk::platform

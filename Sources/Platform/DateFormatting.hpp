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

/// The date in the medium date style with the short time style of the user's
/// locale (in English "Jan 5, 2025, 3:04\u202FPM"), in the user's time zone.
std::string mediumDateShortTime(Date date);

/// The date with year, abbreviated month, day, hour, minute and second as the
/// user's locale orders them (in English "Jan 5, 2025, 3:04:05\u202FPM"), in
/// the user's time zone: for reading a moment out in full.
std::string dateTimeWithSeconds(Date date);

/// The local time `date` as the names of files the app keeps show it, the
/// same in every locale and sorting as it reads: "2026-12-16 04.16.50".
std::string fileNameTime(Date date);

}  // namespace yelk::platform

#pragma once
// Puts an ICU locale and time zone in force for a test, so dates read the same
// on every machine.

#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace yelk::uitest {

/// Puts a locale and a time zone in force for a test and restores the previous ones.
class ScopedLocale {
public:
    ScopedLocale(const char* locale, const char* zone)
        : locale_(icu::Locale::getDefault()), zone_(icu::TimeZone::createDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    }
    ~ScopedLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale_, status);
        icu::TimeZone::adoptDefault(zone_);
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    icu::Locale locale_;
    icu::TimeZone* zone_;
};

}  // namespace yelk::uitest

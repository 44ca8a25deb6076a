#include "Platform/DateFormatting.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <ctime>
#include <map>
#include <memory>

#include "Platform/Text.hpp"

namespace yelk::platform {

namespace {

// What a formatter shows: a date style and a time style (kNone for none), or
// the skeleton of the fields to show when `skeleton` is set.
struct Form {
    icu::DateFormat::EStyle date = icu::DateFormat::kNone;
    icu::DateFormat::EStyle time = icu::DateFormat::kNone;
    const char16_t* skeleton = nullptr;
};

std::unique_ptr<icu::DateFormat> makeFormat(const Form& form, const icu::Locale& locale) {
    if (!form.skeleton) {
        return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(form.date, form.time, locale));
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(form.skeleton), status);
    if (U_FAILURE(status)) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    return format;
}

std::string formatted(int key, const Form& form, Date date) {
    // Making a formatter costs far more than using one, and a list formats a
    // date per row: each thread keeps one per form, made again when the
    // default locale or time zone has changed since.
    struct Cached {
        std::string locale;
        std::unique_ptr<icu::TimeZone> zone;
        std::unique_ptr<icu::DateFormat> format;
    };
    thread_local std::map<int, Cached> cache;
    const icu::Locale& locale = icu::Locale::getDefault();
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    Cached& entry = cache[key];
    if (!entry.format || entry.locale != locale.getName() || !entry.zone || !zone || *entry.zone != *zone) {
        entry.format = makeFormat(form, locale);
        entry.locale = locale.getName();
        entry.zone = std::move(zone);
        if (entry.format && entry.zone) entry.format->setTimeZone(*entry.zone);
    }
    if (!entry.format) return "";
    icu::UnicodeString out;
    entry.format->format(static_cast<UDate>(date.unixSeconds() * 1000.0), out);
    return text::utf8(std::u16string_view(out.getBuffer(), static_cast<std::size_t>(out.length())));
}

enum Key { full, long_, medium, mediumShortTime, withSeconds };

}  // namespace

std::string fullDate(Date date) { return formatted(full, {icu::DateFormat::kFull}, date); }

std::string longDate(Date date) { return formatted(long_, {icu::DateFormat::kLong}, date); }

std::string mediumDate(Date date) { return formatted(medium, {icu::DateFormat::kMedium}, date); }

std::string mediumDateShortTime(Date date) {
    return formatted(mediumShortTime, {icu::DateFormat::kMedium, icu::DateFormat::kShort}, date);
}

std::string dateTimeWithSeconds(Date date) {
    // Year, abbreviated month, day, the locale's hour (with its day-period
    // marker where it uses one), minute and second.
    return formatted(withSeconds, {.skeleton = u"yMMMdjms"}, date);
}

std::string fileNameTime(Date date) {
    const auto seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
    return text;
}

}  // namespace yelk::platform

#include "Platform/DateFormatting.hpp"

#include <unicode/datefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>

#include "Platform/Text.hpp"

namespace yelk::platform {

namespace {

std::string formatted(icu::DateFormat::EStyle style, Date date) {
    // Making a formatter costs far more than using one, and a list formats a
    // date per row: each thread keeps one per style, made again when the
    // default locale or time zone has changed since.
    struct Cached {
        std::string locale;
        std::unique_ptr<icu::TimeZone> zone;
        std::unique_ptr<icu::DateFormat> format;
    };
    thread_local std::map<int, Cached> cache;
    const icu::Locale& locale = icu::Locale::getDefault();
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    Cached& entry = cache[static_cast<int>(style)];
    if (!entry.format || entry.locale != locale.getName() || !entry.zone || !zone || *entry.zone != *zone) {
        entry.format.reset(icu::DateFormat::createDateInstance(style, locale));
        entry.locale = locale.getName();
        entry.zone = std::move(zone);
        if (entry.format && entry.zone) entry.format->setTimeZone(*entry.zone);
    }
    if (!entry.format) return "";
    icu::UnicodeString out;
    entry.format->format(static_cast<UDate>(date.unixSeconds() * 1000.0), out);
    return text::utf8(std::u16string_view(out.getBuffer(), static_cast<std::size_t>(out.length())));
}

}  // namespace

std::string fullDate(Date date) { return formatted(icu::DateFormat::kFull, date); }

std::string longDate(Date date) { return formatted(icu::DateFormat::kLong, date); }

std::string mediumDate(Date date) { return formatted(icu::DateFormat::kMedium, date); }

}  // namespace yelk::platform

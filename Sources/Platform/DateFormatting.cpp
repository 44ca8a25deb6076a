#include "Platform/DateFormatting.hpp"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>

#include "Platform/Text.hpp"

namespace yelk::platform {

std::string fullDate(Date date) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kFull, icu::Locale::getDefault()));
    if (!format) return "";
    icu::UnicodeString out;
    format->format(static_cast<UDate>(date.unixSeconds() * 1000.0), out);
    return text::utf8(std::u16string_view(out.getBuffer(), static_cast<std::size_t>(out.length())));
}

}  // namespace yelk::platform

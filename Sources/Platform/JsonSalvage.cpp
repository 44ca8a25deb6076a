#include "Platform/JsonSalvage.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Text.hpp"

namespace yelk::json {

namespace salvaging {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr int deepest = 32;

/// Where a value stands, which says what may follow its closing quote.
enum class Place { key, member, element };

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// The bytes of the UTF-8 sequence led by `lead` (well-formed text: 1 to 4;
/// a byte inside a sequence counts alone).
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Salvager {
public:
    Salvager(std::string text, const std::vector<std::string_view>& keys) : s_(std::move(text)), keys_(keys) {}

    Json read() {
        Json out = Json::object();
        skipSpace();
        if (at_ < s_.size() && s_[at_] == '{') {
            ++at_;
        } else if (!knownKeyAt(at_)) {
            ++at_;  // an opening brace the damage took
        }
        // Each member moves on by one byte at least: no more members than bytes.
        for (std::size_t members = 0; members <= s_.size(); ++members) {
            skipSpace();
            if (at_ >= s_.size() || s_[at_] == '}') break;
            if (s_[at_] != '"' && !resync()) break;
            auto key = string(Place::key);
            if (!key) {
                // A key whose closing quote the damage took runs into the next one.
                if (at_ < s_.size() && resync()) continue;
                break;
            }
            skipSpace();
            // A colon the damage took is passed over as one.
            if (at_ < s_.size() && s_[at_] != '"') at_ += sequenceLength(static_cast<unsigned char>(s_[at_]));
            std::optional<Json> value;
            if (at_ < s_.size() && isSpace(s_[at_]) && !startsValue(at_)) {
                // A text's opening quote the damage made a space.
                if (auto text = string(Place::member)) value = Json(std::move(*text));
            } else {
                skipSpace();
                value = this->value(Place::member, 1);
            }
            if (value) out[*key] = std::move(*value);
            skipSpace();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
            } else if (at_ >= s_.size() || s_[at_] == '}' || !resync()) {
                break;
            }
        }
        repairKeys(out);
        return out;
    }

private:
    std::string s_;
    const std::vector<std::string_view>& keys_;
    std::size_t at_ = 0;
    /// Where each key, a quote and a colon were found first from `from` on.
    struct Found {
        std::size_t from = std::string::npos;
        std::size_t at = std::string::npos;
    };
    std::vector<Found> found_ = std::vector<Found>(keys_.size());

    void skipSpace() {
        while (at_ < s_.size() && isSpace(s_[at_])) ++at_;
    }

    /// Whether one of the known keys, quoted and followed by a colon, starts at `from`.
    bool knownKeyAt(std::size_t from) const {
        if (from >= s_.size() || s_[from] != '"') return false;
        for (const auto key : keys_) {
            const std::size_t end = from + 1 + key.size();
            if (end + 1 < s_.size() && s_.compare(from + 1, key.size(), key) == 0 && s_[end] == '"' &&
                s_[end + 1] == ':') {
                return true;
            }
        }
        return false;
    }

    bool isKnown(std::string_view name) const {
        for (const auto key : keys_) {
            if (key == name) return true;
        }
        return false;
    }

    /// Whether one of the known keys, a quote and a colon follow the one
    /// character (a damaged opening quote) at `from`.
    bool knownKeyAfter(std::size_t from) const {
        const std::size_t start = from + sequenceLength(static_cast<unsigned char>(s_[from]));
        for (const auto key : keys_) {
            const std::size_t end = start + key.size();
            if (end + 1 < s_.size() && s_.compare(start, key.size(), key) == 0 && s_[end] == '"' && s_[end + 1] == ':') {
                return true;
            }
        }
        return false;
    }

    /// Goes on at the next known key, whose opening quote the damage may
    /// have taken (the key, a quote and a colon follow it); false when none
    /// follows.
    bool resync() {
        std::size_t next = std::string::npos;
        const std::size_t from = std::max<std::size_t>(at_, 1);
        for (std::size_t index = 0; index < keys_.size(); ++index) {
            // Where each key was last found is kept: the reading only moves on,
            // so the text is searched once for each key, however often it resyncs.
            Found& found = found_[index];
            if (found.from > from || (found.at != std::string::npos && found.at < from)) {
                found = {from, s_.find(std::string(keys_[index]) + "\":", from)};
            }
            if (found.at != std::string::npos && found.at - 1 < next) next = found.at - 1;
        }
        if (next == std::string::npos) {
            at_ = s_.size();
            return false;
        }
        at_ = next;
        return true;
    }

    /// Whether a value begins at the first character from `from` that is no space.
    bool startsValue(std::size_t from) const {
        while (from < s_.size() && isSpace(s_[from])) ++from;
        if (from >= s_.size()) return false;
        const char c = s_[from];
        return c == '"' || c == '{' || c == '[' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
               c == 'n';
    }

    /// Whether what follows a quote at `after` lets it end a text at `place`.
    bool endsText(std::size_t after, Place place) const {
        while (after < s_.size() && isSpace(s_[after])) ++after;
        if (after >= s_.size()) return true;
        const char c = s_[after];
        switch (place) {
            case Place::key: return c == ':';
            case Place::element: return c == ',' || c == ']';
            case Place::member:
                if (c == '}') {
                    // The end of an object: the input's, or a nested one's.
                    ++after;
                    while (after < s_.size() && isSpace(s_[after])) ++after;
                    return after >= s_.size() || s_[after] == ',' || s_[after] == '}';
                }
                if (c != ',') return false;
                ++after;
                // The next key, its opening quote perhaps damaged.
                if (after < s_.size() && knownKeyAfter(after)) return true;
                while (after < s_.size() && isSpace(s_[after])) ++after;
                return after < s_.size() && s_[after] == '"';
        }
        return false;
    }

    /// The text starting at the quote (or the character the damage put in
    /// its place) at `at_`; none when it never ends.
    std::optional<std::string> string(Place place) {
        at_ += sequenceLength(static_cast<unsigned char>(s_[at_]));
        std::string out;
        std::size_t lastStart = 0;      // where the last character read begins in `out`
        std::size_t previousStart = 0;  // where the one before it begins
        const auto appended = [&](std::size_t start) {
            previousStart = lastStart;
            lastStart = start;
        };
        while (at_ < s_.size()) {
            const char c = s_[at_];
            const std::size_t start = out.size();
            // A known key whose closing quote the damage took, before its colon.
            const std::size_t after = at_ + sequenceLength(static_cast<unsigned char>(c));
            if (place == Place::key && c != '"' && after < s_.size() && s_[after] == ':' && isKnown(out)) {
                at_ = after;
                return out;
            }
            if (c == '"') {
                if (endsText(at_ + 1, place) || (place == Place::key && isKnown(out))) {
                    ++at_;
                    return out;
                }
                // The next key follows: the damage took this text's closing
                // quote (the character before the comma was it) or the comma
                // after it (the character before the key was it).
                if (place == Place::member && !out.empty() && knownKeyAt(at_)) {
                    if (out.back() == ',') {
                        out.resize(previousStart);
                        at_ -= 1;
                    } else {
                        // The text's own closing quote, read as a quote in it, goes too.
                        out.resize(lastStart);
                        if (out.size() == previousStart + 1 && out.back() == '"') out.pop_back();
                    }
                    return out;
                }
                // No key holds a quote: this one begins the next key.
                if (place == Place::key && knownKeyAt(at_)) return std::nullopt;
                out += '"';
                ++at_;
            } else if (c == '\\') {
                escape(out);
            } else if (static_cast<unsigned char>(c) < 0x20) {
                out += replacement;
                ++at_;
            } else {
                const std::size_t length = sequenceLength(static_cast<unsigned char>(c));
                out.append(s_, at_, length);
                at_ += length;
            }
            appended(start);
        }
        return std::nullopt;
    }

    /// Reads the escape at `at_` into `out`.
    void escape(std::string& out) {
        if (at_ + 1 >= s_.size()) {
            out += '\\';
            ++at_;
            return;
        }
        const char e = s_[at_ + 1];
        static constexpr std::string_view from = "\"\\/bfnrt";
        static constexpr std::string_view to = "\"\\/\b\f\n\r\t";
        if (const auto index = from.find(e); index != std::string_view::npos) {
            out += to[index];
            at_ += 2;
            return;
        }
        if (e != 'u') {
            // An escape whose letter the damage changed: one character, unknown.
            out += replacement;
            at_ += 2;
            return;
        }
        const auto unit = [&](std::size_t where) -> int {
            if (where + 6 > s_.size() || s_[where] != '\\' || s_[where + 1] != 'u') return -1;
            int value = 0;
            for (std::size_t i = where + 2; i < where + 6; ++i) {
                const int digit = hexValue(s_[i]);
                if (digit < 0) return -1;
                value = value * 16 + digit;
            }
            return value;
        };
        const int first = unit(at_);
        if (first < 0) {
            // One escaped character the damage reached: its four digits go with it,
            // unless a quote or a backslash among them begins what follows.
            out += replacement;
            std::size_t end = at_ + 2;
            while (end < std::min(at_ + 6, s_.size()) && s_[end] != '"' && s_[end] != '\\') ++end;
            at_ = end;
            return;
        }
        at_ += 6;
        char32_t code = static_cast<char32_t>(first);
        if (first >= 0xD800 && first < 0xDC00) {
            const int second = unit(at_);
            if (second >= 0xDC00 && second < 0xE000) {
                code = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
                at_ += 6;
            } else {
                code = 0xFFFD;
            }
        } else if (first >= 0xDC00 && first < 0xE000) {
            code = 0xFFFD;
        }
        text::appendUtf8(out, code);
    }

    /// The value at `at_`; none when it does not read whole.
    std::optional<Json> value(Place place, int depth) {
        if (at_ >= s_.size() || depth > deepest) return std::nullopt;
        const char c = s_[at_];
        if (c == '"') {
            auto text = string(place);
            if (!text) return std::nullopt;
            return Json(std::move(*text));
        }
        if (c == '{') return object(depth + 1);
        if (c == '[') return array(depth + 1);
        if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
            const std::size_t start = at_;
            if (auto read = scalar()) return read;
            if (place != Place::member) return std::nullopt;
            at_ = start;
        }
        // Anything else opens no value: read as a text whose opening quote the damage took.
        if (place != Place::member) return std::nullopt;
        auto text = string(place);
        if (!text) return std::nullopt;
        return Json(std::move(*text));
    }

    /// A number or literal, up to what ends it; none when it does not read.
    std::optional<Json> scalar() {
        const std::size_t start = at_;
        while (at_ < s_.size() && !isSpace(s_[at_]) && s_[at_] != ',' && s_[at_] != '}' && s_[at_] != ']' &&
               s_[at_] != '"') {
            ++at_;
        }
        // A quote right after it: the damage ran into the value.
        if (at_ < s_.size() && s_[at_] == '"') return std::nullopt;
        const std::string_view token(s_.data() + start, at_ - start);
        const Json parsed = Json::parse(token, nullptr, false);
        if (parsed.is_discarded() || parsed.is_object() || parsed.is_array() || parsed.is_string()) return std::nullopt;
        return parsed;
    }

    std::optional<Json> object(int depth) {
        ++at_;
        Json out = Json::object();
        while (true) {
            skipSpace();
            if (at_ >= s_.size()) return std::nullopt;
            if (s_[at_] == '}') {
                ++at_;
                repairKeys(out);
                return out;
            }
            if (s_[at_] != '"') return std::nullopt;
            auto key = string(Place::key);
            if (!key) return std::nullopt;
            skipSpace();
            if (at_ >= s_.size() || s_[at_] != ':') return std::nullopt;
            ++at_;
            skipSpace();
            auto value = this->value(Place::member, depth);
            if (!value) return std::nullopt;
            out[*key] = std::move(*value);
            skipSpace();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
            } else if (at_ >= s_.size() || s_[at_] != '}') {
                return std::nullopt;
            }
        }
    }

    std::optional<Json> array(int depth) {
        ++at_;
        Json out = Json::array();
        skipSpace();
        if (at_ < s_.size() && s_[at_] == ']') {
            ++at_;
            return out;
        }
        while (true) {
            skipSpace();
            auto value = this->value(Place::element, depth);
            if (!value) return std::nullopt;
            out.push_back(std::move(*value));
            skipSpace();
            if (at_ >= s_.size()) return std::nullopt;
            if (s_[at_] == ']') {
                ++at_;
                return out;
            }
            if (s_[at_] != ',') return std::nullopt;
            ++at_;
        }
    }

    /// Each unknown key one character away from exactly one known key the
    /// object lacks becomes that key.
    void repairKeys(Json& out) const {
        std::vector<std::string> unknown;
        for (auto item = out.begin(); item != out.end(); ++item) {
            if (!isKnown(item.key())) unknown.push_back(item.key());
        }
        for (const auto& name : unknown) {
            const std::u32string damaged = text::codePoints(name);
            std::optional<std::string_view> match;
            bool several = false;
            for (const auto key : keys_) {
                if (out.contains(std::string(key))) continue;
                const std::u32string candidate = text::codePoints(key);
                if (candidate.size() != damaged.size()) continue;
                std::size_t differing = 0;
                for (std::size_t i = 0; i < candidate.size(); ++i) differing += candidate[i] != damaged[i];
                if (differing != 1) continue;
                several = several || match.has_value();
                match = key;
            }
            if (match && !several) {
                out[std::string(*match)] = std::move(out[name]);
                out.erase(name);
            }
        }
    }
};

}  // namespace salvaging

Json salvageObject(ByteView bytes, const std::vector<std::string_view>& keys) {
    std::string text = yelk::text::sanitizedUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return salvaging::Salvager(std::move(text), keys).read();
}

}  // namespace yelk::json

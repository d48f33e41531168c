/*
 * Reads JSON text into a tree in one left-to-right pass, and writes such a tree back as text. The
 * reader keeps one position in the text; the method for each construct starts at its first
 * character and leaves the position just past its last. A `false` from any of them passes straight
 * up the recursion, and the half-built tree is dropped whole. Strings and array items are filled
 * in place inside the tree, while an object's key and value are built as locals and moved in once
 * both are complete.
 */
#include "json/wiping.hpp"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "json/strict.hpp"

namespace ridez_desktop::json {

namespace {

// A recursive reader over the text; `fail` stops it at the first fault.
class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<SecretJson> document() {
        SecretJson out;
        space();
        if (!value(out, 0)) return std::nullopt;
        space();
        // Anything left after the value refuses the whole text, as in `{} x` or `truex`.
        if (at_ != s_.size()) return std::nullopt;
        return out;
    }

  private:
    // `depth` counts the containers around this value: 0 at the top, so the outermost object or
    // array runs at depth 1. Scalars are not held to the limit.
    bool value(SecretJson& out, std::size_t depth) {
        if (at_ >= s_.size()) return false;
        switch (s_[at_]) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return array(out, depth + 1);
            case '"':
                // The node must already be a string when `get_ref` is called, since a reference of
                // another type throws.
                out = SecretJson(SecretJson::value_t::string);
                return string(out.get_ref<SecretString&>());
            case 't':
                out = true;
                return word("true");
            case 'f':
                out = false;
                return word("false");
            case 'n':
                out = nullptr;
                return word("null");
            default:
                // Every other character lands here, so a stray `]` or a letter fails in `number`
                // for want of a digit.
                return number(out);
        }
    }

    bool object(SecretJson& out, std::size_t depth) {
        // Checked before going deeper, which bounds the call stack as well as the tree.
        if (depth > kMaxDepth) return false;
        ++at_;
        out = SecretJson(SecretJson::value_t::object);
        auto& members = out.get_ref<SecretJson::object_t&>();
        space();
        if (take('}')) return true;
        // The keys so far by their hash, as places in `members`: the map's own
        // find and emplace walk every key, which made a large object take time
        // with the square of its keys.
        std::unordered_multimap<std::size_t, std::size_t> seen;
        for (;;) {
            SecretString key;
            if (!peek('"') || !string(key)) return false;
            const std::size_t hash = std::hash<std::string_view>{}(key);
            for (auto [at, end] = seen.equal_range(hash); at != end; ++at)
                if ((members.begin() + static_cast<std::ptrdiff_t>(at->second))->first == key)
                    return false;
            space();
            if (!take(':')) return false;
            space();
            SecretJson v;
            if (!value(v, depth)) return false;
            // Must come before the `emplace_back`: the size is then the place the new member will
            // get, 0 for the first. A place stays right when `members` grows and moves its
            // elements, where an iterator would not.
            seen.emplace(hash, members.size());
            members.emplace_back(std::move(key), std::move(v));
            space();
            if (take('}')) return true;
            if (!take(',')) return false;
            // After a comma the loop demands another key, so `{"a":1,}` is refused.
            space();
        }
    }

    bool array(SecretJson& out, std::size_t depth) {
        if (depth > kMaxDepth) return false;
        ++at_;
        out = SecretJson(SecretJson::value_t::array);
        auto& items = out.get_ref<SecretJson::array_t&>();
        space();
        if (take(']')) return true;
        for (;;) {
            // The item starts as null and is read in place. The reference holds during the
            // recursion because nested values grow only their own containers.
            items.emplace_back();
            if (!value(items.back(), depth)) return false;
            space();
            if (take(']')) return true;
            if (!take(',')) return false;
            space();
        }
    }

    // Text between quotes, escapes resolved, into `out`; only UTF-8 passes.
    bool string(SecretString& out) {
        // The caller has already seen the opening quote. Text is appended, so `out` has to come in
        // empty.
        ++at_;
        for (;;) {
            if (at_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            const std::size_t n = utf8_length(at_);
            if (n == 0) return false;
            out.append(s_.data() + at_, n);
            at_ += n;
        }
    }

    bool escape(SecretString& out) {
        // Steps from the backslash to the letter after it, failing if the text ends there.
        if (++at_ >= s_.size()) return false;
        const char e = s_[at_++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        // A low surrogate may only follow a high one.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    // `cp` must come in as 0, since digits are shifted into it: `00e9` gives 0xE9. The subtraction
    // cannot wrap, as `at_` never passes the end.
    bool hex4(std::uint32_t& cp) {
        if (s_.size() - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[at_++];
            cp <<= 4;
            if (h >= '0' && h <= '9')
                cp |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                cp |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                cp |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Takes a code point that `escape` has cleared of surrogates. 0xE9 becomes two bytes: 0xC0 | 3
    // is 0xC3, and 0x80 | 0x29 is 0xA9.
    static void append_utf8(SecretString& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // The length of the well-formed UTF-8 sequence at `i`, or 0.
    std::size_t utf8_length(std::size_t i) const {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[i + k]); };
        // The bound is tested before the byte is read, so a sequence cut off by the end of the
        // text gives 0.
        const auto cont = [&](std::size_t k) { return i + k < s_.size() && (b(k) & 0xC0) == 0x80; };
        const unsigned char c = b(0);
        if (c < 0x80) return 1;
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
            if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
            if (c == 0xF4 && b(1) > 0x8F) return 0;  // past U+10FFFF
            return 4;
        }
        // Left here are stray continuation bytes, 0xC0 and 0xC1, which could only start overlong
        // forms, and 0xF5 upwards.
        return 0;
    }

    // The grammar of a JSON number, then its value; integers stay integers.
    bool number(SecretJson& out) {
        const std::size_t start = at_;
        bool integral = true;
        take('-');
        // A leading zero stands alone: in `01` the number ends after `0`, and the caller then
        // refuses the `1`.
        if (take('0')) {
        } else if (digits() == 0) {
            return false;
        }
        if (take('.')) {
            integral = false;
            if (digits() == 0) return false;
        }
        if (take('e') || take('E')) {
            integral = false;
            if (!take('+')) take('-');
            if (digits() == 0) return false;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + at_;
        // The sign picks the type: `-5` is stored signed, `5` unsigned. 18446744073709551615 still
        // fits, while one more fails the conversion and falls through to the double, which may
        // round it.
        if (integral && *first == '-') {
            std::int64_t v = 0;
            if (const auto r = std::from_chars(first, last, v); r.ec == std::errc{}) {
                out = v;
                return true;
            }
        } else if (integral) {
            std::uint64_t v = 0;
            if (const auto r = std::from_chars(first, last, v); r.ec == std::errc{}) {
                out = v;
                return true;
            }
        }
        // A fraction, an exponent or an integer past 64 bits; none past a double.
        double v = 0;
        const auto r = std::from_chars(first, last, v);
        // A value too large for a double, such as `1e400`, is refused rather than stored as
        // infinity.
        if (r.ec != std::errc{} || r.ptr != last) return false;
        out = v;
        return true;
    }

    // Gives the count so that callers can insist on at least one digit.
    std::size_t digits() {
        std::size_t n = 0;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_, ++n;
        return n;
    }

    bool word(std::string_view w) {
        // `substr` stops at the end of the text, so a cut-off `tru` simply compares unequal.
        if (s_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }

    // Just the four characters JSON allows; `isspace` would let through more.
    void space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    bool peek(char c) const { return at_ < s_.size() && s_[at_] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++at_;
        return true;
    }

    // A view only: the text must outlive the reader, but the finished tree holds its own copies.
    std::string_view s_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<SecretJson> parse_secret(std::string_view text) {
    return Reader(text).document();
}

SecretString dump_secret(const SecretJson& value) {
    // -1 asks for no line breaks or indentation, and `false` keeps non-ASCII text unescaped. The
    // default error handler would throw on malformed UTF-8, which can occur in a tree that did not
    // come from `parse_secret`.
    return value.dump(-1, ' ', false, SecretJson::error_handler_t::replace);
}

}  // namespace ridez_desktop::json

/*
 * Decides whether an XMP text announces an embedded video by searching for names and quoted values
 * instead of parsing XML. `is_motion_photo` first collects the prefixes bound to the camera
 * schema, then asks `flag` for each of them, and finally compares the video's length or offset
 * with the file size. All searches share `quoted_after_equals` and `boundary`, which reject names
 * that merely contain the wanted one or have no value. Nothing is kept between calls.
 */
#include "photometa/xmp.hpp"

#include <string>
#include <vector>

#include "photometa/text.hpp"

namespace ridez_desktop::photometa::xmp {
namespace {

std::optional<std::uint64_t> number(std::string_view v) {
    v = text::trim(v);
    // Eighteen digits stay below 10^18, so the sum cannot overflow 64 bits.
    if (v.empty() || v.size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

constexpr std::size_t max_prefixes = 16;

bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Collects the names declared as `xmlns:name="..."` whose value equals the camera schema exactly,
// each once. Only these prefixes are trusted to `flag`, so the same property name under another
// schema does not count.
std::vector<std::string> camera_prefixes(std::string_view text) {
    std::vector<std::string> out;
    constexpr std::string_view xmlns = "xmlns:";
    for (std::size_t at = text.find(xmlns); at != std::string_view::npos;
         at = text.find(xmlns, at + 1)) {
        std::size_t start = at + xmlns.size(), end = start;
        if (end < text.size() && (ascii_letter(text[end]) || text[end] == '_')) {
            ++end;
            while (end < text.size() && (ascii_letter(text[end]) || ascii_digit(text[end]) ||
                                         text[end] == '_' || text[end] == '-' || text[end] == '.'))
                ++end;
        }
        if (end == start) continue;
        auto uri = quoted_after_equals(text.substr(end));
        if (!uri || *uri != camera_schema) continue;
        std::string name(text.substr(start, end - start));
        bool seen = false;
        for (const auto& p : out) seen = seen || p == name;
        if (!seen) out.push_back(std::move(name));
        // Each prefix costs a scan of the whole text; a real packet binds the
        // schema once or twice.
        if (out.size() == max_prefixes) break;
    }
    return out;
}

// The length of the embedded video from the first container item whose
// Semantic is MotionPhoto; none when there is no such item or no usable Length.
// The nearest "<" before and ">" and "<" after each occurrence are kept as the
// scan moves forward, so a text of many occurrences costs one pass.
std::optional<std::uint64_t> video_length(std::string_view text) {
    constexpr auto npos = std::string_view::npos;
    constexpr std::string_view semantic = "Semantic";
    std::size_t scanned = 0, last_open = npos, last_close = npos;
    std::size_t next_close = 0, next_open = 0;
    for (std::size_t at = text.find(semantic); at != npos; at = text.find(semantic, at + 1)) {
        // `scanned` never goes back, so each character is looked at once however many occurrences
        // there are.
        for (; scanned < at; ++scanned) {
            if (text[scanned] == '<') last_open = scanned;
            if (text[scanned] == '>') last_close = scanned;
        }
        if (!boundary(text, at)) continue;
        auto v = quoted_after_equals(text.substr(at + semantic.size()));
        if (!v || *v != "MotionPhoto") continue;
        // A position found earlier still holds while it lies beyond `at`; the starting 0 forces
        // the first search.
        if (next_close <= at) next_close = text.find('>', at);
        if (next_close == npos) break;  // no tag closes after this one, nor after later ones
        // The last bracket before the name is not "<", so the name is in plain text rather than
        // inside a tag.
        if (last_open == npos || (last_close != npos && last_close > last_open)) continue;
        if (next_open <= at) next_open = text.find('<', at);
        // Another "<" before the closing ">" means that the tag is not closed properly.
        if (next_open != npos && next_open < next_close) continue;
        // The first such tag decides.
        std::string_view tag = text.substr(0, next_close);
        constexpr std::string_view length = "Length";
        for (std::size_t l = tag.find(length, last_open); l != npos; l = tag.find(length, l + 1)) {
            if (!boundary(text, l)) continue;
            auto q = quoted_after_equals(tag.substr(l + length.size()));
            if (!q) continue;
            if (auto n = number(*q)) return n;
        }
        // Later items are not tried; the caller takes none as "no length given", not as a refusal.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The result is a view into the caller's text. The closing quote must be the same kind as the
// opening one, and `""` gives an empty value, not none.
std::optional<std::string_view> quoted_after_equals(std::string_view t) {
    t = text::trim_start(t);
    if (t.empty() || t[0] != '=') return std::nullopt;
    t = text::trim_start(t.substr(1));
    if (t.empty() || (t[0] != '"' && t[0] != '\'')) return std::nullopt;
    std::size_t close = t.find(t[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    return t.substr(1, close - 1);
}

bool boundary(std::string_view t, std::size_t pos) {
    if (pos == 0) return true;
    if (t[pos - 1] == '_') return false;
    return !text::alnum_before(t, pos);
}

std::optional<std::uint64_t> flag(std::string_view t, std::string_view prefix,
                                  std::string_view name) {
    std::string key = std::string(prefix) + ":" + std::string(name);
    // A longer name with the same start, such as one ending in "MotionPhotoVersion", is skipped
    // because no "=" follows the key directly. An attribute that holds no number does not end the
    // search either.
    for (std::size_t at = t.find(key); at != std::string_view::npos; at = t.find(key, at + 1)) {
        if (!boundary(t, at)) continue;
        auto v = quoted_after_equals(t.substr(at + key.size()));
        if (!v) continue;
        if (auto n = number(*v)) return n;
    }
    // The element form must have no attributes in its opening tag, and only the first such element
    // is read.
    std::string open = "<" + key + ">", close = "</" + key + ">";
    std::size_t a = t.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    std::size_t from = a + open.size();
    std::size_t b = t.find(close, from);
    if (b == std::string_view::npos) return std::nullopt;
    return number(t.substr(from, b - from));
}

bool is_motion_photo(std::optional<std::string_view> t, std::uint64_t size) {
    if (!t || t->empty() || size == 0) return false;
    auto prefixes = camera_prefixes(*t);
    if (prefixes.empty()) return false;
    auto set = [&](std::string_view name) {
        // A missing flag is an empty optional, which never equals 1.
        for (const auto& p : prefixes)
            if (flag(*t, p, name) == 1u) return true;
        return false;
    };
    if (set("MotionPhoto")) {
        auto length = video_length(*t);
        // For a file of 5,000,000 bytes a length of 2,000,000 passes, while 0 and 5,000,000 fail,
        // since a still must remain in front of the video. Once this flag is set, the micro video
        // flag is not consulted.
        return !length || (*length > 0 && *length < size);
    }
    if (set("MicroVideo")) {
        // The first prefix with a readable offset decides; with none the flag alone is enough.
        for (const auto& p : prefixes)
            if (auto offset = flag(*t, p, "MicroVideoOffset")) return *offset > 0 && *offset < size;
        return true;
    }
    return false;
}

}  // namespace ridez_desktop::photometa::xmp

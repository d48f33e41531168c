/*
 * Turns listings and the account summary into JSON for the page and puts listings in order. There
 * are two ways out for a FolderView: to_json builds a tree, which body then writes as bytes, and
 * write_json appends the same text directly to a string, so keys and their order must agree in
 * both. Sorting works on numbers instead of text: sort_key decodes a name, lower_into folds each
 * code point to lower case, key_of gives it a weight, and sort compares the resulting lists.
 */
#include "view/view.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "b64/b64.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::view {

namespace {

using nlohmann::ordered_json;

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json number_or_null(const std::optional<std::uint64_t>& n) {
    return n ? ordered_json(*n) : ordered_json(nullptr);
}

// Gives nothing when the strict writer refuses the value; each body function passes that on to its
// caller.
std::optional<Bytes> bytes_of(const ordered_json& value) {
    auto text = json::write(value);
    if (!text) return std::nullopt;
    return Bytes(text->begin(), text->end());
}

// The Turkish letters that sort right after their base letters.
std::uint32_t key_of(UChar32 c) {
    switch (c) {
        case 0x00E7:
            return 397;  // ç after c (396)
        case 0x011F:
            return 413;  // ğ after g (412)
        case 0x0131:
            return 419;  // ı after h, before i
        case 0x0069:
            return 420;  // i
        case 0x00F6:
            return 445;  // ö after o (444)
        case 0x015F:
            return 461;  // ş after s (460)
        case 0x00FC:
            return 469;  // ü after u (468)
        default:
            return static_cast<std::uint32_t>(c) * 4;
    }
}

// The default full lower-case mapping of one code point, with no locale's
// rules and no context (a lone capital sigma is a plain small sigma).
void lower_into(UChar32 c, std::vector<std::uint32_t>& keys) {
    if (c < 0x80) {
        keys.push_back(key_of(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
        return;
    }
    // The append macro checks no bounds; two units are enough for any code point.
    UChar in[2];
    std::int32_t in_len = 0;
    U16_APPEND_UNSAFE(in, in_len, c);
    UChar out[8];  // a full mapping is at most three code points
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t out_len = u_strToLower(out, 8, in, in_len, "", &status);
    // When the full mapping fails, the simple one-to-one mapping still yields a key, so no code
    // point is dropped from the name.
    if (U_FAILURE(status) || out_len > 8) {
        keys.push_back(key_of(u_tolower(c)));
        return;
    }
    // One code point can give several keys: İ (U+0130) lower-cases to i and a combining dot
    // (U+0307), which adds 420 and 775 * 4 = 3100. It therefore sorts after a plain i that ends
    // the name.
    for (std::int32_t i = 0; i < out_len;) {
        UChar32 lower;
        U16_NEXT(out, i, out_len, lower);
        keys.push_back(key_of(lower));
    }
}

// Compares number by number; where one list is the start of the other, the shorter comes first, so
// "foto" precedes "foto2".
bool key_less(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

Entry Entry::of(const kovra_ridez_core::feed::LocalNode& node) {
    Entry e;
    e.id = b64::encode(node.id);
    e.name = node.metadata.name;
    e.folder = node.folder;
    e.size = node.metadata.size;
    e.modified_ms = node.metadata.modified_ms;
    e.media_type = node.metadata.media_type;
    return e;
}

ordered_json Entry::to_json() const {
    ordered_json o = ordered_json::object();
    o["id"] = id;
    o["name"] = name;
    o["folder"] = folder;
    o["size"] = size;
    o["modifiedMs"] = modified_ms;
    o["mediaType"] = media_type;
    o["device"] = text_or_null(device);
    o["deviceKind"] = text_or_null(device_kind);
    o["thisDevice"] = this_device;
    o["removedDevice"] = removed_device;
    o["items"] = number_or_null(items);
    o["person"] = text_or_null(person);
    o["personChecked"] = person_checked;
    o["pending"] = pending;
    o["localOnly"] = local_only;
    return o;
}

ordered_json Crumb::to_json() const {
    ordered_json o = ordered_json::object();
    o["id"] = id;
    o["name"] = text_or_null(name);
    return o;
}

// Sets only its own three keys and leaves the rest of the object alone. The object keeps insertion
// order, so keys a caller sets before or after this call stay before or after these.
void FolderView::put_into(ordered_json& object) const {
    object["id"] = id;
    ordered_json crumbs = ordered_json::array();
    for (const auto& c : path) crumbs.push_back(c.to_json());
    object["path"] = std::move(crumbs);
    ordered_json rows = ordered_json::array();
    for (const auto& e : entries) rows.push_back(e.to_json());
    object["entries"] = std::move(rows);
}

ordered_json FolderView::to_json() const {
    ordered_json o = ordered_json::object();
    put_into(o);
    return o;
}

// A JSON string as nlohmann's compact dump writes it. Plain printable ASCII,
// nearly every name, is copied here; anything else is left to the library,
// so escapes and the replacement of bad UTF-8 stay exactly its own.
void write_text(std::string& out, std::string_view text) {
    // Bytes from 0x80 up fail this test whether char is signed (they are negative, below 0x20) or
    // unsigned (they are above 0x7f). Control characters, quotes and backslashes fail it too and
    // go to the library.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += ordered_json(std::string(text)).dump(-1, ' ', false,
                                                 ordered_json::error_handler_t::replace);
}

void write_text_or_null(std::string& out, const std::optional<std::string>& text) {
    if (text)
        write_text(out, *text);
    else
        out += "null";
}

namespace {

template <class N>
void write_number(std::string& out, N n) {
    // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion cannot
    // run out of room. It writes no terminating zero, hence the append up to `end`.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

void write_flag(std::string& out, bool flag) {
    out += flag ? "true" : "false";
}

}  // namespace

// Every key is spelled out by hand in the order of Entry::to_json and Crumb::to_json. A field that
// is added, renamed or moved there has to be changed here in the same way, or the two forms of a
// listing drift apart.
void FolderView::write_json(std::string& out) const {
    // This is an estimate to save regrowth, not a limit: a path of 2 steps with 100 entries
    // reserves 64 + 96 + 32,000 = 32,160 bytes beyond what `out` already holds. Longer names
    // simply make the string grow.
    out.reserve(out.size() + 64 + path.size() * 48 + entries.size() * 320);
    out += "{\"id\":";
    write_text(out, id);
    out += ",\"path\":[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        out += i ? ",{\"id\":" : "{\"id\":";
        write_text(out, path[i].id);
        out += ",\"name\":";
        write_text_or_null(out, path[i].name);
        out += '}';
    }
    out += "],\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // The comma goes before each row but the first, so an empty listing closes as a valid
        // "[]".
        out += i ? ",{\"id\":" : "{\"id\":";
        write_text(out, e.id);
        out += ",\"name\":";
        write_text(out, e.name);
        out += ",\"folder\":";
        write_flag(out, e.folder);
        out += ",\"size\":";
        write_number(out, e.size);
        out += ",\"modifiedMs\":";
        write_number(out, e.modified_ms);
        out += ",\"mediaType\":";
        write_text(out, e.media_type);
        out += ",\"device\":";
        write_text_or_null(out, e.device);
        out += ",\"deviceKind\":";
        write_text_or_null(out, e.device_kind);
        out += ",\"thisDevice\":";
        write_flag(out, e.this_device);
        out += ",\"removedDevice\":";
        write_flag(out, e.removed_device);
        out += ",\"items\":";
        if (e.items)
            write_number(out, *e.items);
        else
            out += "null";
        out += ",\"person\":";
        write_text_or_null(out, e.person);
        out += ",\"personChecked\":";
        write_flag(out, e.person_checked);
        out += ",\"pending\":";
        write_flag(out, e.pending);
        out += ",\"localOnly\":";
        write_flag(out, e.local_only);
        out += '}';
    }
    out += "]}";
}

// This goes through the strict writer, so a name that is not UTF-8 yields no body at all, whereas
// write_json replaces the bad bytes and still gives a text.
std::optional<Bytes> FolderView::body() const {
    return bytes_of(to_json());
}

std::optional<Bytes> body(std::span<const Entry> entries) {
    ordered_json rows = ordered_json::array();
    for (const auto& e : entries) rows.push_back(e.to_json());
    return bytes_of(rows);
}

ordered_json Summary::to_json() const {
    ordered_json o = ordered_json::object();
    o["username"] = username;
    o["address"] = address;
    o["files"] = files;
    o["used"] = number_or_null(used);
    o["limit"] = number_or_null(limit);
    o["deviceName"] = device_name;
    o["recoveryStored"] = recovery_stored;
    o["pending"] = pending;
    o["familyUsed"] = number_or_null(family_used);
    o["familyLimit"] = number_or_null(family_limit);
    return o;
}

std::optional<Bytes> Summary::body() const {
    return bytes_of(to_json());
}

std::vector<std::uint32_t> sort_key(std::string_view name) {
    std::vector<std::uint32_t> keys;
    // One key per byte is enough for names in plain ASCII; names in other scripts usually need
    // fewer.
    keys.reserve(name.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // The decoder reports ill-formed bytes as a negative value but still moves on, so the loop
        // ends on any input. Each such spot gets the key 65,533 * 4 = 262,132 and sorts after
        // nearly all ordinary letters.
        lower_into(c < 0 ? 0xFFFD : c, keys);
    }
    return keys;
}

void sort(std::vector<Entry>& entries) {
    if (entries.size() < 2) return;
    // Keys are made once per entry rather than in each comparison, which would decode the same
    // names over and over.
    std::vector<std::vector<std::uint32_t>> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(sort_key(e.name));
    // Positions are sorted, not the entries themselves, so that entries[i] and keys[i] go on
    // belonging together while the comparison runs.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Entry& x = entries[a];
        const Entry& y = entries[b];
        if (x.folder != y.folder) return x.folder;
        // Names that differ only in case, such as "Foto" and "foto", have equal keys and fall
        // through to the id, which keeps their order the same from one listing to the next. "cam",
        // "Çam" and "dal" start with 396, 397 and 400 and come out in that order.
        if (keys[a] != keys[b]) return key_less(keys[a], keys[b]);
        return x.id < y.id;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    // Each position occurs exactly once in `order`, so no entry is moved from twice. The moves may
    // begin only now, as the comparison above still reads the folder flag and the id.
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

}  // namespace ridez_desktop::view

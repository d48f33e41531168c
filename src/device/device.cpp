/*
 * Keeps this computer's id and two key seeds as one fixed-size item in the secret store, and
 * produces the display name that goes with them. Loading rebuilds both keys from the stored seeds;
 * creating first tries to load, then draws random values and stores them before handing them out.
 * The name takes its own path: the machine-info text or the host name is picked, cleaned,
 * shortened and, if nothing is left, replaced by a fallback. Its byte form is JSON, cut to a byte
 * limit on the way out and checked for shape on the way in.
 */
#include "device/device.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include <unicode/utf8.h>

#include "changes/text.hpp"
#include "i18n/i18n.hpp"
#include "json/strict.hpp"
#include "keys.hpp"
#include "secret.hpp"
#include "tree.hpp"

namespace ridez_desktop::device {

namespace core = kovra_ridez_core;
namespace utf8 = kovra_ridez_core::changes::text;

namespace {

// Slices by fixed offsets without checking the length, so the caller must pass `item_size` bytes:
// 0 to 15 are the id, 16 to 47 the signing seed, 48 to 79 the receiving seed. `load_or_create`
// writes the same layout, and the two must change together.
DeviceIdentity from_item(ByteView item) {
    Id id{};
    std::copy(item.begin(), item.begin() + 16, id.begin());
    const core::Key signing_seed(item.subspan(16, 32));
    const core::Key receiving_seed(item.subspan(48, 32));
    return DeviceIdentity{core::manifest::SigningIdentity::from_seed(signing_seed),
                          core::share::ReceivingKey::from_seed(receiving_seed), id};
}

// Tabs and line breaks fall in the first range, so they vanish instead of turning into spaces:
// "a\tb" becomes "ab".
bool dropped(UChar32 c) {
    return (c >= 0x00 && c <= 0x1f) || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// The macro checks neither the buffer nor the value, so `c` must be a valid code point, which
// takes at most 4 bytes. Both callers get theirs from U8_NEXT_OR_FFFD, which yields nothing else.
void append_utf8(UChar32 c, std::string& out) {
    char buf[4];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), len, c);
    out.append(buf, static_cast<std::size_t>(len));
}

void append_utf8(std::u32string_view chars, std::string& out) {
    for (char32_t c : chars) append_utf8(static_cast<UChar32>(c), out);
}

std::optional<std::string> encode_json(std::string_view k, std::string_view n) {
    nlohmann::ordered_json obj;
    obj["k"] = std::string(k);
    obj["n"] = std::string(n);
    return json::write(obj);
}

}  // namespace

Result<std::optional<DeviceIdentity>> DeviceIdentity::load(secrets::SecretStore& store) {
    auto item = secrets::inspect(store, secrets::item::device);
    if (!item) return std::unexpected(item.error());
    // A damaged item is no identity: a new one replaces it, and the account
    // then asks for this computer to be added again.
    if (item->state != secrets::ItemState::Present || item->value.size() != item_size)
        return std::optional<DeviceIdentity>{};
    return std::optional<DeviceIdentity>(from_item(item->value));
}

Result<DeviceIdentity> DeviceIdentity::load_or_create(secrets::SecretStore& store) {
    auto loaded = load(store);
    // A store that fails to answer ends the call here; going on would overwrite an identity that
    // may still be there.
    if (!loaded) return std::unexpected(loaded.error());
    if (*loaded) return std::move(**loaded);

    auto id = core::tree::new_id();
    if (!id) return std::unexpected(std::string(i18n::t("common.random")));
    auto signing_seed = core::keys::random_key();
    if (!signing_seed) return std::unexpected(std::string(i18n::t("common.random")));
    auto receiving_seed = core::keys::random_key();
    if (!receiving_seed) return std::unexpected(std::string(i18n::t("common.random")));

    core::SecretBytes item(item_size);
    std::copy(id->begin(), id->end(), item.begin());
    std::copy(signing_seed->view().begin(), signing_seed->view().end(), item.begin() + 16);
    std::copy(receiving_seed->view().begin(), receiving_seed->view().end(), item.begin() + 48);
    // Stored before it is returned: an identity that could not be saved would be gone at the next
    // start, and another would take its place.
    if (auto written = store.write(secrets::item::device, item); !written)
        return std::unexpected(written.error());
    return from_item(item);
}

Result<void> DeviceIdentity::forget(secrets::SecretStore& store) {
    return store.remove(secrets::item::device);
}

std::string clean_name(std::string_view raw) {
    // Bytes that are not UTF-8 become U+FFFD, so the name is valid text.
    std::string kept;
    const auto n = static_cast<std::int32_t>(raw.size());
    // The macro moves `i` past the bytes it reads, hence no step in the loop header.
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(raw.data()), i, n, c);
        if (!dropped(c)) append_utf8(c, kept);
    }
    // Trimmed before the cut, so a blank at the cut stays.
    const std::string_view trimmed = utf8::trim(kept);
    // `chars` counts characters while `end` moves in bytes, so the cut never splits one: 70
    // two-byte characters are cut to 64, with `end` at 128.
    std::size_t end = 0;
    for (std::size_t chars = 0; end < trimmed.size() && chars < name_limit; ++chars)
        end += utf8::decode(trimmed, end).len;
    return std::string(trimmed.substr(0, end));
}

DeviceName DeviceName::from_raw(std::optional<std::string> raw) {
    std::string name = raw ? clean_name(*raw) : std::string();
    if (name.empty()) name = std::string(this_fallback);
    return DeviceName{std::string(this_kind), std::move(name)};
}

// An empty value gives an empty string, not none. Text after the closing quote is ignored, and a
// quote left open runs to the end of the line.
std::optional<std::string> pretty_hostname(std::string_view machine_info) {
    std::istringstream in{std::string(machine_info)};
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (!line.starts_with(key)) continue;
        std::string_view value = std::string_view(line).substr(key.size());
        std::string out;
        // Shell-style value: plain, or in double or single quotes.
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            const char q = value.front();
            for (std::size_t i = 1; i < value.size() && value[i] != q; ++i) {
                // In double quotes a backslash gives way to the character after it, so \" adds a
                // quote without ending the value. In single quotes it is kept.
                if (q == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
                out.push_back(value[i]);
            }
        } else {
            out = std::string(value);
        }
        // A later assignment replaces an earlier one, as in a shell.
        found = std::move(out);
    }
    return found;
}

std::optional<std::string> computer_name(
    const std::string& machine_info_path,
    const std::function<std::optional<std::string>()>& host_name) {
    std::ifstream in(machine_info_path);
    if (in) {
        std::stringstream body;
        body << in.rdbuf();
        // Cleaning serves only as a test here, so that a name of blanks or control characters
        // falls through to the host name; the raw text is returned and `from_raw` cleans it.
        if (auto pretty = pretty_hostname(body.str()); pretty && !clean_name(*pretty).empty())
            return pretty;
    }
    return host_name();
}

DeviceName DeviceName::this_computer() {
    return from_raw(computer_name("/etc/machine-info", []() -> std::optional<std::string> {
        char buf[HOST_NAME_MAX + 1] = {};
        // One byte is held back, so the zeroed buffer stays terminated even if the name fills the
        // rest.
        if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
        return std::string(buf);
    }));
}

Bytes DeviceName::encoded() const {
    std::u32string chars;
    const auto len = static_cast<std::int32_t>(n.size());
    for (std::int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(n.data()), i, len, c);
        chars.push_back(static_cast<char32_t>(c));
    }
    // The whole text is measured again after every cut, because JSON escapes can make a character
    // longer than its UTF-8 form. With the kind "linux" the compact frame takes 20 bytes and
    // leaves 236, so 64 unescaped four-byte characters come down to 59.
    while (true) {
        std::string name;
        append_utf8(chars, name);
        auto text = encode_json(k, name);
        // Only the name is cut, never `k`, so once no characters are left the text is returned
        // whatever its length.
        if (text && (text->size() <= encoded_limit || chars.empty()))
            return Bytes(text->begin(), text->end());
        if (chars.empty()) return {};
        chars.pop_back();
    }
}

std::optional<DeviceName> DeviceName::decode(ByteView bytes) {
    auto value = json::parse(bytes);
    if (!value) return std::nullopt;
    // The array form needs exactly two strings, kind first. In both forms the strings come back as
    // they stand, without `clean_name`.
    if (value->is_array()) {
        if (value->size() != 2 || !(*value)[0].is_string() || !(*value)[1].is_string())
            return std::nullopt;
        return DeviceName{(*value)[0].get<std::string>(), (*value)[1].get<std::string>()};
    }
    if (!value->is_object()) return std::nullopt;
    auto k = value->find("k");
    auto n = value->find("n");
    if (k == value->end() || n == value->end() || !k->is_string() || !n->is_string())
        return std::nullopt;
    return DeviceName{k->get<std::string>(), n->get<std::string>()};
}

}  // namespace ridez_desktop::device

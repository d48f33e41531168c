/*
 * Turns a notice body into one CBOR map with one-letter keys and back. Encoding checks the ids,
 * copies the texts, then writes the whole map, measures it and shortens one text at a time until
 * it fits. Decoding walks the map once, in whatever order the keys come, and fills the body
 * through small typed readers. Both directions hold texts to the same safe-name rule and refuse
 * all-zero ids.
 */
#include "notify/body.hpp"

#include <array>
#include <set>
#include <string_view>

#include "cbor.hpp"
#include "changes/names.hpp"
#include "changes/text.hpp"
#include "meta.hpp"

namespace kovra_ridez_core::notify::body {

namespace {

// The upper limit of a safe name: a longer text would fail that check, so encoding cuts it first.
constexpr std::size_t text_cap = 255;

// A text cut to at most `room` bytes at a grapheme boundary, else at a
// character boundary, without trailing white space.
std::string_view cut_text(std::string_view s, std::size_t room) {
    // The grapheme cut is empty when, for example, the first cluster alone exceeds `room`; the cut
    // by characters then saves what it can. The result points into `s`, so callers copy it before
    // they replace the text.
    auto cut = changes::text::trim_end(changes::names::whole_graphemes(s, room));
    if (cut.empty()) cut = changes::text::trim_end(changes::text::cut_chars(s, room));
    return cut;
}

// The four texts in their key order: "a", "u", "n", "g".
using Texts = std::array<std::optional<std::string>, 4>;

void write_map(const NoticeBody& b, const Texts& texts, SecretBytes& out) {
    const auto put_id = [](cbor::SecretWriter& w, std::string_view key,
                           const std::optional<Id>& id) {
        if (id) w.text(key).bytes(*id);
    };
    // CBOR states the number of entries ahead of them, so each condition here must match a write
    // below. A kind, one id, one text and two photos give 1 + 1 + 1 + 1 = 4.
    std::uint64_t n = 1;
    for (const auto* id : {&b.share, &b.family, &b.folder, &b.member}) n += id->has_value();
    for (const auto& t : texts) n += t.has_value();
    for (auto count : {b.photos, b.videos, b.files, b.folders}) n += count != 0;
    n += (b.space_kind != 0) + b.until_ms.has_value() + b.percent.has_value();

    out.clear();
    cbor::SecretWriter w(out);
    w.map(n).text("t").uint(code(b.kind));
    put_id(w, "s", b.share);
    put_id(w, "f", b.family);
    if (b.space_kind != 0) w.text("k").uint(b.space_kind);
    if (texts[0]) w.text("a").text(*texts[0]);
    if (texts[1]) w.text("u").text(*texts[1]);
    if (texts[2]) w.text("n").text(*texts[2]);
    if (b.photos != 0) w.text("p").uint(b.photos);
    if (b.videos != 0) w.text("v").uint(b.videos);
    if (b.files != 0) w.text("d").uint(b.files);
    if (b.folders != 0) w.text("c").uint(b.folders);
    put_id(w, "i", b.folder);
    put_id(w, "m", b.member);
    if (b.until_ms) w.text("e").uint(*b.until_ms);
    if (b.percent) w.text("r").uint(*b.percent);
    if (texts[3]) w.text("g").text(*texts[3]);
}

Result<Id> read_id(const cbor::Value& v) {
    const auto* b = v.as_bytes();
    // An all-zero id is malformed, not absent: an absent id has no entry at all.
    if (!b || b->size() != 16 || is_zero(*b)) return fail(Error::Format);
    Id id;
    std::copy(b->begin(), b->end(), id.begin());
    return id;
}

Result<std::uint32_t> read_u32(const cbor::Value& v) {
    auto n = v.as_uint();
    if (!v.is(cbor::Value::Type::Unsigned) || !n || *n > 0xFFFFFFFFu) return fail(Error::Format);
    return static_cast<std::uint32_t>(*n);
}

}  // namespace

std::optional<NoticeKind> from_code(std::uint32_t c) {
    // Codes 11 to 19 lie between the two ranges and name no kind, so they must not reach the cast.
    if ((c >= 1 && c <= 10) || (c >= 20 && c <= 23)) return static_cast<NoticeKind>(c);
    return std::nullopt;
}

Result<std::string> text(const cbor::Value& value) {
    const auto* t = value.as_text();
    if (!t || !meta::names::safe_name(std::string_view(t->data(), t->size())))
        return fail(Error::Format);
    return std::string(t->data(), t->size());
}

Result<SecretBytes> NoticeBody::encode() const {
    for (const auto* id : {&share, &family, &folder, &member})
        if (*id && is_zero(**id)) return fail(Error::Format);

    Texts texts{space_name, sub_name, item_name, sender_name};
    // These are copies, so cutting or dropping a text leaves the body itself unchanged.
    for (auto& t : texts) {
        if (!t) continue;
        if (t->size() > text_cap) t = std::string(cut_text(*t, text_cap));
        if (!meta::names::safe_name(*t)) return fail(Error::Format);
    }

    SecretBytes out;
    out.reserve(1024);
    // Each pass returns, fails, or makes one text shorter or absent, so the loop ends. The map is
    // written anew because a dropped text also changes the entry count.
    for (;;) {
        write_map(*this, texts, out);
        if (out.size() <= max_encoded) return out;
        // The longest text gives way first, the later one on equal length.
        std::optional<std::size_t> longest;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i] && (!longest || texts[i]->size() >= texts[*longest]->size())) longest = i;
        if (!longest) return fail(Error::Format);
        auto& t = texts[*longest];
        const std::size_t excess = out.size() - max_encoded;
        // Four 255-letter ASCII texts with kind 1 take 1 + 3 + 4 * 259 = 1,040 bytes, an excess of
        // 126. The last text is cut to 255 - 126 = 129 bytes and the next pass measures 914. The
        // comparison keeps the subtraction from wrapping when the excess is larger than the text.
        const std::size_t room = t->size() > excess ? t->size() - excess : 0;
        std::string cut(cut_text(*t, room));
        // A cut can leave nothing, or just "." or "..", which are no safe names. The text is then
        // left out and the notice still goes through.
        if (meta::names::safe_name(cut))
            t = std::move(cut);
        else
            t.reset();
    }
}

Result<Decoded> decode(ByteView bytes) {
    // As the other records from other accounts: any well-formed encoding.
    auto value = cbor::decode(bytes, cbor::Mode::Lenient);
    if (!value) return fail(Error::Format);
    const auto* map = value->as_map();
    if (!map) return fail(Error::Format);

    Decoded out;
    std::set<std::string_view> seen;
    std::optional<std::uint32_t> raw;
    auto& b = out.body;
    for (const auto& [key, v] : *map) {
        const auto* k = key.as_text();
        if (!k) continue;
        const std::string_view name(k->data(), k->size());
        // Comes before the length test, so a repeated text key is refused even when the key is
        // unknown. The views in `seen` point into `value`, which outlives the loop.
        if (!seen.insert(name).second) return fail(Error::Format);
        if (name.size() != 1) continue;
        const auto assign_text = [&](std::optional<std::string>& slot) -> Result<void> {
            auto t = text(v);
            if (!t) return fail(t.error());
            slot = std::move(*t);
            return {};
        };
        const auto assign_id = [&](std::optional<Id>& slot) -> Result<void> {
            auto id = read_id(v);
            if (!id) return fail(id.error());
            slot = *id;
            return {};
        };
        const auto assign_u32 = [&](std::uint32_t& slot) -> Result<void> {
            auto n = read_u32(v);
            if (!n) return fail(n.error());
            slot = *n;
            return {};
        };
        // Starts as success; cases that assign directly leave it so, and the others report through
        // the check after the switch.
        Result<void> r;
        switch (name[0]) {
            case 't': {
                auto n = read_u32(v);
                if (!n) return fail(n.error());
                raw = *n;
                break;
            }
            case 'a':
                r = assign_text(b.space_name);
                break;
            case 'u':
                r = assign_text(b.sub_name);
                break;
            case 'n':
                r = assign_text(b.item_name);
                break;
            case 'g':
                r = assign_text(b.sender_name);
                break;
            case 's':
                r = assign_id(b.share);
                break;
            case 'f':
                r = assign_id(b.family);
                break;
            case 'i':
                r = assign_id(b.folder);
                break;
            case 'm':
                r = assign_id(b.member);
                break;
            case 'p':
                r = assign_u32(b.photos);
                break;
            case 'v':
                r = assign_u32(b.videos);
                break;
            case 'd':
                r = assign_u32(b.files);
                break;
            case 'c':
                r = assign_u32(b.folders);
                break;
            case 'r': {
                auto n = read_u32(v);
                if (!n) return fail(n.error());
                b.percent = *n;
                break;
            }
            case 'e': {
                if (!v.is(cbor::Value::Type::Unsigned)) return fail(Error::Format);
                b.until_ms = v.number();
                break;
            }
            case 'k': {
                if (!v.is(cbor::Value::Type::Unsigned)) return fail(Error::Format);
                // Kinds this reader does not know read as "not told".
                b.space_kind = v.number() <= 3 ? static_cast<std::uint8_t>(v.number()) : 0;
                break;
            }
            default:
                break;  // letters past "v" and the ones left free
        }
        if (!r) return fail(r.error());
    }
    if (!raw) return fail(Error::Format);
    out.code = *raw;
    // Code 1 is not in the ranges because the fallback is `Added` as well. Code 15 also gives
    // `Added`, and `out.code` tells the two apart.
    const bool own_kind = (*raw >= 2 && *raw <= 10) || (*raw >= 20 && *raw <= 23);
    b.kind = own_kind ? static_cast<NoticeKind>(*raw) : NoticeKind::Added;
    return out;
}

}  // namespace kovra_ridez_core::notify::body

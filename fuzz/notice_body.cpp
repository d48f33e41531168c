// Notice bodies. Even first bytes read the rest as a received body: whatever
// reads must write again (ids, counts and kind unchanged, texts at most cut)
// and read back alike. Odd first bytes describe a body that our encoder
// writes: a body of nonzero ids and safe texts of at most 255 bytes always
// encodes, below the size bound, and reads back with the same ids and counts.
#include <cstdlib>
#include <string>

#include "meta.hpp"
#include "notify/body.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;
using notify::NoticeBody;
namespace body = notify::body;

namespace {

bool prefix_of(const std::optional<std::string>& cut, const std::optional<std::string>& whole) {
    if (!cut) return true;
    return whole && whole->compare(0, cut->size(), *cut) == 0;
}

// Encodes `b`, reads it back and compares what may not change.
void round_trip(const NoticeBody& b) {
    auto e = b.encode();
    if (!e) std::abort();
    if (e->size() > body::max_encoded) std::abort();
    auto d = body::decode(*e);
    if (!d || d->code != body::code(b.kind)) std::abort();
    const NoticeBody& r = d->body;
    if (r.share != b.share || r.family != b.family || r.folder != b.folder ||
        r.member != b.member || r.space_kind != b.space_kind || r.photos != b.photos ||
        r.videos != b.videos || r.files != b.files || r.folders != b.folders ||
        r.until_ms != b.until_ms || r.percent != b.percent)
        std::abort();
    if (!prefix_of(r.space_name, b.space_name) || !prefix_of(r.sub_name, b.sub_name) ||
        !prefix_of(r.item_name, b.item_name) || !prefix_of(r.sender_name, b.sender_name))
        std::abort();
}

std::optional<Id> maybe_id(kovra_fuzz::Input& in) {
    if (in.byte() % 2 == 0) return std::nullopt;
    return in.fixed<16>();
}

std::optional<std::string> maybe_text(kovra_fuzz::Input& in) {
    if (in.byte() % 2 == 0) return std::nullopt;
    const ByteView t = in.bytes(in.u16() % 400);
    return std::string(in.text(t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    if (in.byte() % 2 == 0) {
        auto d = body::decode(in.rest());
        if (d) round_trip(d->body);
        return 0;
    }
    NoticeBody b;
    b.kind = static_cast<notify::NoticeKind>(in.byte() % 24);
    b.share = maybe_id(in);
    b.family = maybe_id(in);
    b.space_kind = in.byte() % 4;
    b.space_name = maybe_text(in);
    b.sub_name = maybe_text(in);
    b.item_name = maybe_text(in);
    b.photos = in.u32();
    b.videos = in.u32() >> (in.byte() % 32);
    b.files = in.u16();
    b.folders = in.byte();
    b.folder = maybe_id(in);
    b.member = maybe_id(in);
    if (in.byte() % 2) b.until_ms = std::uint64_t{in.u32()} << 32 | in.u32();
    if (in.byte() % 2) b.percent = in.u32();
    b.sender_name = maybe_text(in);

    bool clean = true;
    for (const auto* id : {&b.share, &b.family, &b.folder, &b.member})
        clean = clean && !(*id && is_zero(**id));
    for (const auto* t : {&b.space_name, &b.sub_name, &b.item_name, &b.sender_name})
        clean = clean && (!*t || meta::names::safe_name(**t));
    if (clean) {
        round_trip(b);
        return 0;
    }
    auto e = b.encode();
    if (e && (e->size() > body::max_encoded || !body::decode(*e))) std::abort();
    return 0;
}

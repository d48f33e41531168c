// Opened notice plaintexts, read and taken through the directory steps of the
// opening without the HPKE layer around them. Even first bytes give the whole
// plaintext; odd ones lay out header and body with our encoder, signed by a
// sender the directory knows or not at all, then maybe edit it. A notice
// accepted as signed always names its sender as the directory does; an
// unsigned one is always a server kind without texts; a clean signed notice
// of a known sender sent within the window always opens as signed.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "notify/open.hpp"
#include "notify/seal.hpp"
#include "../tests/core/notice_directory.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::notify;
using kovra_fuzz::id_of;
using kovra_fuzz::key_of;
using test_support::NoticeDirectory;
using test_support::NoticePerson;
using test_support::NoticePlace;

namespace {

constexpr std::uint64_t now = 1'800'000'000'000;

const manifest::SigningIdentity& sender_identity() {
    static const auto id = manifest::SigningIdentity::from_seed(key_of(5));
    return id;
}

const NoticeDirectory& directory() {
    static const NoticeDirectory d = [] {
        NoticeDirectory out;
        out.account = id_of(0x11);
        out.accounts[id_of(0x22)] = NoticePerson{sender_identity().public_key(), "Known", true};
        out.spaces[id_of(0x51)] = NoticePlace{"Trip", 1, 3, 0};
        return out;
    }();
    return d;
}

void check(const Result<Notice>& n) {
    if (!n) return;
    if (n->source == NoticeSource::Signed) {
        if (!n->sender || n->sender->account != id_of(0x22) || n->sender->name != "Known" ||
            !n->kind || n->code > 10)
            std::abort();
    } else if (n->source == NoticeSource::Unsigned) {
        if (n->sender || n->code < 20 || n->code > 29 || n->sub_name || n->item_name ||
            (n->space && n->space->name && !n->space->id))
            std::abort();
    } else if (n->sender || n->space || n->sub_name || n->photos != 0) {
        std::abort();
    }
}

Result<Notice> open_plain(ByteView plain) {
    auto u = open::read_plaintext(plain);
    if (!u) return fail(u.error());
    u->generation = 1;
    return open::finish(std::move(*u), directory(), now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    if (mode % 2 == 0) {
        Bytes plain(plain_block * (1 + in.byte() % 4), 0);
        const ByteView given = in.bytes(plain.size());
        std::copy(given.begin(), given.end(), plain.begin());
        check(open_plain(plain));
        return 0;
    }

    const std::uint8_t who = in.byte() % 3;
    const Id sender = who == 0 ? id_of(0x22) : who == 1 ? Id{} : id_of(0x23);
    const auto offset = static_cast<std::int32_t>(in.u32());
    const std::uint64_t sent = now + static_cast<std::uint64_t>(std::int64_t{offset} * 64);
    const std::uint32_t seq = in.u32();
    NoticeBody b;
    b.kind = static_cast<NoticeKind>(in.byte() % 32);
    if (in.byte() % 2) b.share = id_of(in.byte() | 1);
    b.space_kind = in.byte() % 4;
    if (in.byte() % 2) b.space_name = "Trip as sent";
    if (in.byte() % 2) b.sender_name = "Claimed";
    b.photos = in.byte();
    auto encoded = b.encode();
    if (!encoded) std::abort();

    Bytes plain(sender.begin(), sender.end());
    put_u64(plain, sent);
    append(plain, id_of(0x33));
    put_u32(plain, seq);
    put_u16(plain, static_cast<std::uint16_t>(encoded->size()));
    append(plain, *encoded);
    const bool is_signed = in.byte() % 2;
    if (is_signed)
        append(plain, sender_identity().sign(signed_message(id_of(0x11), 1, plain)));
    else
        plain.resize(plain.size() + notice_signature_size, 0);
    plain.resize((plain.size() + plain_block - 1) / plain_block * plain_block, 0);
    const bool edited = mode & 2;
    if (edited) kovra_fuzz::edit(in, plain, 3);

    const auto n = open_plain(plain);
    check(n);
    const std::uint32_t code = body::code(b.kind);
    const bool in_window = sent + 86'400'000 >= now && sent <= now + 300'000;
    if (!edited && who == 0 && is_signed && seq >= 1 && seq <= 0x7FFFFFFFu && code >= 1 &&
        code <= 10 && in_window && (!n || n->source != NoticeSource::Signed))
        std::abort();
    return 0;
}

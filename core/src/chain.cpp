/*
 * Builds, parses and hash-links signed chain records. `link` lays out a record, its sequence and
 * previous digest taken from the given head, and signs it; `read` undoes that for a single record
 * without looking at its neighbours. `Walker` adds the checks between records: for each index
 * `next` must accept the record before `passed` hashes it into `running_`, and `finish` comes
 * last.
 */
#include "chain.hpp"

#include <algorithm>

namespace kovra_ridez_core::chain {

namespace {

constexpr std::string_view link_label = "QEL chain v1";
static_assert(link_label.size() == 12);

constexpr std::string_view magic = "QELC";
constexpr std::uint8_t version = 1;

// Offsets in the record.
constexpr std::size_t at_kind = 5;
constexpr std::size_t at_chain = 6;
constexpr std::size_t at_seq = 22;
constexpr std::size_t at_previous = 30;
constexpr std::size_t at_event = 62;
constexpr std::size_t at_length = 63;
constexpr std::size_t at_body = 65;

}  // namespace

// A `count` beyond the record is cut to its size, so the view never runs past the end.
Bytes labelled(ByteView record, std::size_t count) {
    return concat({view(link_label), record.first(std::min(count, record.size()))});
}

Result<Bytes> link(std::uint8_t kind, const Id& chain_id, const std::optional<Head>& previous,
                   std::uint8_t event_type, ByteView body,
                   const manifest::SigningIdentity& signer) {
    // Also keeps the size within the 16-bit length field written below.
    if (body.size() > max_body) return fail(Error::Format);
    std::uint64_t seq = 0;
    prim::Digest prev{};
    if (previous) {
        // A head at 9998 still gets link 9999, the last that fits a walk of `max_links` records.
        if (previous->seq >= max_seq) return fail(Error::Refused);
        seq = previous->seq + 1;
        prev = previous->digest;
    }
    Bytes out;
    out.reserve(body.size() + overhead);
    append(out, magic);
    out.push_back(version);
    out.push_back(kind);
    append(out, chain_id);
    put_u64(out, seq);
    append(out, prev);
    out.push_back(event_type);
    put_u16(out, static_cast<std::uint16_t>(body.size()));
    append(out, body);
    const auto& author = signer.public_key();
    append(out, ByteView(author));
    // At this point `out` ends with the author key, so the signature covers everything before
    // itself.
    const auto sig = signer.sign(labelled(out, out.size()));
    append(out, ByteView(sig));
    return out;
}

Result<Link> read(std::uint8_t kind, const Id& chain_id, ByteView record) {
    // The size test comes first, as the reads at fixed offsets rely on it.
    if (record.size() < overhead || !std::equal(magic.begin(), magic.end(), record.begin()) ||
        record[4] != version)
        return fail(Error::Format);
    const std::size_t n = get_u16(&record[at_length]);
    // The length must be exact: a 10-byte body makes 171 bytes, with the author at 75 and the
    // signature at 107.
    if (n > max_body || record.size() != n + overhead) return fail(Error::Format);
    const ByteView author = record.subspan(at_body + n, 32);
    if (!prim::ed25519_point(author)) return fail(Error::Format);
    if (!prim::ed25519_verify(author, labelled(record, at_body + n + 32),
                              record.subspan(at_body + n + 32)))
        return fail(Error::Verify);
    // Tested after the signature, so `Refused` means a validly signed link of another kind or
    // chain.
    if (record[at_kind] != kind ||
        !std::equal(chain_id.begin(), chain_id.end(), record.begin() + at_chain))
        return fail(Error::Refused);
    return Link{
        .body = record.subspan(at_body, n),
        .seq = get_u64(&record[at_seq]),
        .author = take<32>(author),
        .event_type = record[at_event],
    };
}

namespace detail {

Result<Link> Walker::next(ByteView record, std::size_t index) const {
    auto link = read(kind_, chain_id_, record);
    if (!link) return link;
    if (link->seq != index) return fail(Error::Format);
    // For index 0 `running_` is still the value-initialised digest, which is what `link` writes
    // without a previous head.
    if (!equal_ct(record.subspan(at_previous, 32), running_)) return fail(Error::Verify);
    return link;
}

Result<void> Walker::passed(ByteView record, std::size_t index) {
    running_ = prim::sha256(record);
    if (checkpoint_ && checkpoint_->seq == index) {
        if (!equal_ct(running_, checkpoint_->digest)) return fail(Error::Refused);
        reached_ = true;
    }
    return {};
}

Result<Head> Walker::finish(std::size_t count) const {
    // A chain that ends before the checkpoint's link is refused, even if its links all verify.
    if (checkpoint_ && !reached_) return fail(Error::Refused);
    // Needs `count` of at least 1; `walk` turns away an empty chain beforehand.
    return Head{.digest = running_, .seq = count - 1};
}

}  // namespace detail

}  // namespace kovra_ridez_core::chain

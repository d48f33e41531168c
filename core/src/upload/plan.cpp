/*
 * Hashes a file in one pass, seals its parts against those hashes and records which parts are
 * held. The planner takes the bytes in file order and `finish` turns it into a plan, which can be
 * written out and read back under the same content key. Parts can then be sealed in any order,
 * since each one's place and expected hash follow from its number. Progress is a separate bitmap
 * that is read only together with its plan.
 */
#include "upload/plan.hpp"

#include <algorithm>
#include <array>

#include "keys.hpp"
#include "random.hpp"

namespace kovra_ridez_core::upload {

namespace {

constexpr std::array<std::uint8_t, 4> plan_magic{'Q', 'E', 'L', 'U'};
constexpr std::array<std::uint8_t, 4> progress_magic{'Q', 'E', 'L', 'S'};
constexpr std::uint8_t format_version = 1;
// Offsets in the plan record: magic 4, version 1, representation 1 and stream header 40 bytes put
// the size at 46, and 8 and 32 bytes more give 54 and 86. The part hashes start there and the MAC
// follows them, so 86 + 32 is `plan_fixed_size`.
constexpr std::size_t size_at = 46;
constexpr std::size_t hash_at = 54;
constexpr std::size_t parts_at = 86;
constexpr std::size_t mac_size = 32;

std::size_t bitmap_size(std::uint32_t parts) {
    return (std::size_t{parts} + 7) / 8;
}

}  // namespace

// Divides first and adds one for a remainder, since rounding up by addition could overflow near
// the top of 64 bits. An empty file still has one chunk; 9 MiB gives 2 + 1 = 3 chunks and so 2
// parts.
std::uint64_t chunk_count(std::uint64_t size) {
    return std::max<std::uint64_t>(1, size / stream::chunk_size + (size % stream::chunk_size != 0));
}

std::uint32_t part_count(std::uint64_t size) {
    return static_cast<std::uint32_t>((chunk_count(size) + 1) / 2);
}

// ---- planner ------------------------------------------------------------------

UploadPlanner::UploadPlanner(std::uint64_t size)
    : size_(size), chunks_(chunk_count(size)), parts_(part_count(size)) {
    part_hashes_.reserve(parts_);
}

Result<UploadPlanner> UploadPlanner::create(Representation representation, std::uint64_t size) {
    if (representation != Representation::Original || size > max_size) return fail(Error::Refused);
    return UploadPlanner(size);
}

Result<void> UploadPlanner::update(ByteView bytes) {
    // Both counts are checked before either half runs, so a refusal leaves both hashes untouched
    // and the result discarded below cannot be a failure.
    if (bytes.size() > size_ - seen_ || bytes.size() > size_ - content_seen_)
        return fail(Error::Format);
    (void)update_content(bytes);
    return update_parts(bytes);
}

Result<void> UploadPlanner::update_content(ByteView bytes) {
    if (bytes.size() > size_ - content_seen_) return fail(Error::Format);
    content_.update(bytes);
    content_seen_ += bytes.size();
    return {};
}

Result<void> UploadPlanner::update_parts(ByteView bytes) {
    if (bytes.size() > size_ - seen_) return fail(Error::Format);
    // A file of one part hashes to the content's digest: `finish` takes that.
    if (parts_ == 1) {
        seen_ += bytes.size();
        return {};
    }
    while (!bytes.empty()) {
        // A block may straddle parts: with 7 MiB seen, a 2 MiB block gives 1 MiB to the first
        // part, which closes its hash, and 1 MiB to the next.
        const std::uint64_t room = part_size - seen_ % part_size;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
        part_.update(bytes.first(n));
        seen_ += n;
        bytes = bytes.subspan(n);
        if (seen_ % part_size == 0) {
            part_hashes_.push_back(part_.finish());
            part_ = prim::Sha256();
        }
    }
    return {};
}

Result<UploadPlan> UploadPlanner::finish(const Key& content_key, const Id& content_id) && {
    if (seen_ != size_ || content_seen_ != size_) return fail(Error::Format);
    const prim::Digest content = content_.finish();
    // With several parts, a full last one was already pushed by `update_parts`, so only a short
    // one is closed here: at 16 MiB both hashes are there, at 17 MiB the third is added now.
    if (part_hashes_.size() < parts_) part_hashes_.push_back(parts_ == 1 ? content : part_.finish());
    stream::Header header;
    header.id = content_id;
    // Drawn once per plan and saved in its record, so a plan read back seals with the same header.
    if (!random::fill(header.nonce_prefix)) return fail(Error::Random);
    return UploadPlan(content_key, header, size_, content, std::move(part_hashes_));
}

// ---- plan ---------------------------------------------------------------------

UploadPlan::UploadPlan(const Key& content_key, const stream::Header& header, std::uint64_t size,
                       const prim::Digest& content_hash, std::vector<prim::Digest> part_hashes)
    : size_(size),
      chunks_(upload::chunk_count(size)),
      content_hash_(content_hash),
      part_hashes_(std::move(part_hashes)),
      content_mac_(manifest::content_mac(content_key, content_hash)),
      plan_key_(keys::derive(content_key, std::nullopt, view(plan_label))),
      sealer_(content_key, header) {}

std::uint64_t UploadPlan::sealed_size() const {
    return size_ + stream::tag_size * chunks_;
}

Bytes UploadPlan::to_bytes() const {
    Bytes out;
    out.reserve(plan_fixed_size + 32 * part_hashes_.size());
    append(out, plan_magic);
    out.push_back(format_version);
    out.push_back(static_cast<std::uint8_t>(representation_) + 1);
    append(out, sealer_.header().bytes());
    put_u64(out, size_);
    append(out, content_hash_);
    for (const auto& h : part_hashes_) append(out, h);
    // The MAC covers every byte before it: it is computed over `out` before `append` lengthens it.
    append(out, prim::hmac_sha256(plan_key_.view(), out));
    return out;
}

Result<UploadPlan> UploadPlan::from_bytes(const Key& content_key, ByteView bytes) {
    if (bytes.size() < plan_fixed_size) return fail(Error::Format);
    if (!std::equal(plan_magic.begin(), plan_magic.end(), bytes.begin()))
        return fail(Error::Format);
    if (bytes[4] != format_version || bytes[5] < 1 || bytes[5] > 3) return fail(Error::Format);
    auto header = stream::Header::parse(bytes.subspan(6, stream::header_size));
    if (!header) return fail(Error::Format);
    const std::uint64_t size = get_u64(bytes.data() + size_at);
    // The size decides how long the record must be, so it is bounded first, which keeps the part
    // count within 10,000. The exact length check then keeps the hash reads below inside the
    // record.
    if (bytes[5] != 1 || size > max_size) return fail(Error::Format);
    const std::uint32_t parts = upload::part_count(size);
    if (bytes.size() != plan_fixed_size + 32 * std::size_t{parts}) return fail(Error::Format);

    const std::size_t body = bytes.size() - mac_size;
    const Key plan_key = keys::derive(content_key, std::nullopt, view(plan_label));
    const auto mac = prim::hmac_sha256(plan_key.view(), bytes.first(body));
    if (!equal_ct(mac, bytes.subspan(body))) return fail(Error::Verify);

    std::vector<prim::Digest> part_hashes;
    part_hashes.reserve(parts);
    for (std::uint32_t i = 0; i < parts; ++i)
        part_hashes.push_back(take<32>(bytes.subspan(parts_at + 32 * std::size_t{i})));
    return UploadPlan(content_key, *header, size, take<32>(bytes.subspan(hash_at)),
                      std::move(part_hashes));
}

Result<PartSpan> UploadPlan::part(std::uint32_t number) const {
    if (number < 1 || number > part_count()) return fail(Error::Format);
    PartSpan s;
    s.number = number;
    // At 9 MiB (3 chunks), part 2 starts at chunk 2 and has min(3 − 2, 2) = 1 chunk. Its length is
    // min(9, 12) − 8 = 1 MiB, its sealed offset 8 MiB + 32 bytes and its sealed length 1 MiB + 16
    // bytes. The one part of an empty file has length 0 and sealed length 16.
    s.first_chunk = 2 * std::uint64_t{number - 1};
    s.chunks = std::min<std::uint64_t>(chunks_ - s.first_chunk, 2);
    s.offset = std::uint64_t{number - 1} * part_size;
    s.length = std::min(size_, (s.first_chunk + s.chunks) * stream::chunk_size) - s.offset;
    s.sealed_offset = std::uint64_t{number - 1} * sealed_part_size;
    s.sealed_length = s.length + stream::tag_size * s.chunks;
    return s;
}

Result<Bytes> UploadPlan::seal_part(std::uint32_t number, ByteView plain) const {
    auto span = part(number);
    if (!span) return fail(span.error());
    if (plain.size() != span->length) return fail(Error::Refused);
    Bytes out;
    out.reserve(static_cast<std::size_t>(span->sealed_length));
    // Spaces the plain chunks out with room for a tag after each. `out.empty()` makes the loop run
    // once for an empty part, whose one chunk still needs its tag.
    for (std::size_t from = 0; from < plain.size() || out.empty(); from += stream::chunk_size) {
        const std::size_t n = std::min<std::size_t>(plain.size() - from, stream::chunk_size);
        out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(from),
                   plain.begin() + static_cast<std::ptrdiff_t>(from + n));
        out.resize(out.size() + stream::tag_size);
    }
    if (auto r = seal_part_in_place(number, out); !r) return fail(r.error());
    return out;
}

Result<void> UploadPlan::seal_part_in_place(std::uint32_t number,
                                            std::span<std::uint8_t> part) const {
    auto span = this->part(number);
    if (!span) return fail(span.error());
    if (part.size() != span->sealed_length) {
        wipe(part.data(), part.size());
        return fail(Error::Refused);
    }
    prim::Sha256 hasher;
    for (std::uint64_t i = 0; i < span->chunks; ++i) {
        // The index counts chunks of the whole content, and the last-chunk flag is set only for
        // the content's final chunk, not for the end of each part.
        const std::uint64_t index = span->first_chunk + i;
        const std::size_t from = static_cast<std::size_t>(i * stream::sealed_chunk_size);
        const std::size_t n = std::min<std::size_t>(part.size() - from, stream::sealed_chunk_size);
        if (auto r =
                sealer_.seal_in_place(index, part.subspan(from, n), index == chunks_ - 1, &hasher);
            !r) {
            wipe(part.data(), part.size());
            return fail(r.error());
        }
    }
    // Sealed before it was known to be the planned part: such bytes never leave.
    if (!equal_ct(hasher.finish(), part_hashes_[number - 1])) {
        wipe(part.data(), part.size());
        return fail(Error::Refused);
    }
    return {};
}

Result<manifest::Manifest> UploadPlan::manifest(const Id& account, const Id& node, const Id& device,
                                                std::uint64_t created_ms) const {
    if (representation_ != Representation::Original) return fail(Error::Format);
    manifest::Manifest m;
    m.account_id = account;
    m.node_id = node;
    m.version_id = content_id();
    m.header = sealer_.header().bytes();
    m.parts = chunks_;
    m.size = size_;
    m.mac = content_mac_;
    m.device_id = device;
    m.created_ms = created_ms;
    return m;
}

// ---- progress -------------------------------------------------------------------

Progress Progress::create(const UploadPlan& plan) {
    Progress p;
    p.parts_ = plan.part_count();
    p.bitmap_.assign(bitmap_size(p.parts_), 0);
    p.content_id_ = plan.content_id();
    p.representation_ = plan.representation();
    return p;
}

Bytes Progress::to_bytes() const {
    Bytes out;
    out.reserve(progress_fixed_size + bitmap_.size());
    append(out, progress_magic);
    out.push_back(format_version);
    out.push_back(static_cast<std::uint8_t>(representation_) + 1);
    append(out, content_id_);
    put_u32(out, parts_);
    append(out, bitmap_);
    return out;
}

Result<Progress> Progress::from_bytes(const UploadPlan& plan, ByteView bytes) {
    Progress p = create(plan);
    // Writing an empty record for this plan gives the expected length and first 26 bytes, so one
    // comparison checks all the fixed fields.
    const Bytes empty = p.to_bytes();
    if (bytes.size() != empty.size()) return fail(Error::Format);
    if (!std::equal(bytes.begin(), bytes.begin() + progress_fixed_size, empty.begin()))
        return fail(Error::Format);
    std::copy(bytes.begin() + progress_fixed_size, bytes.end(), p.bitmap_.begin());
    // With 10 parts the bitmap has 2 bytes and the last one uses 2 bits, so its value shifted
    // right by 2 must be 0. A part count divisible by 8 leaves no spare bits to check.
    if (p.parts_ % 8 != 0 && (p.bitmap_.back() >> (p.parts_ % 8)) != 0) return fail(Error::Format);
    return p;
}

std::vector<std::uint32_t> Progress::missing(std::uint32_t limit) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t n = 1; n <= parts_ && out.size() < limit; ++n)
        if (!held(n)) out.push_back(n);
    return out;
}

Result<void> Progress::mark(std::uint32_t number) {
    if (number < 1 || number > parts_) return fail(Error::Format);
    // Part numbers start at 1 and bits at 0, lowest first: part 10 is bit 1 of byte 1. Marking a
    // part twice changes nothing.
    bitmap_[(number - 1) / 8] |= static_cast<std::uint8_t>(1u << ((number - 1) % 8));
    return {};
}

bool Progress::held(std::uint32_t number) const {
    if (number < 1 || number > parts_) return false;
    return (bitmap_[(number - 1) / 8] >> ((number - 1) % 8) & 1) != 0;
}

// Zeroes the bytes but keeps the length, which `mark` and `held` rely on when they index by part
// number.
void Progress::clear() {
    std::fill(bitmap_.begin(), bitmap_.end(), 0);
}

// Adds up the real spans, because the last part may be shorter than the others. `plan` must be the
// one this record was made for, or the lengths are those of another file.
std::uint64_t Progress::sealed_held(const UploadPlan& plan) const {
    std::uint64_t total = 0;
    for (std::uint32_t n = 1; n <= parts_; ++n)
        if (held(n))
            if (auto span = plan.part(n)) total += span->sealed_length;
    return total;
}

}  // namespace kovra_ridez_core::upload

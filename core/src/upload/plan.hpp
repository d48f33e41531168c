// The plan of one resumable upload and the record of what the server holds.
// A plan is read off the file in one pass: the content hash and one hash per
// 8 MiB part (two stream chunks), so each part can be checked again when it is
// read for sending. In byte form the plan is "QELU", under a MAC keyed from
// the content key, so a plan read back after a restart can be trusted; the
// progress record "QELS" is a bitmap of parts, trusted only against its plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "prim/hash.hpp"
#include "secret.hpp"
#include "stream.hpp"
#include "tree.hpp"

namespace kovra_ridez_core::upload {

inline constexpr std::uint64_t part_size = 2 * stream::chunk_size;  // 8 MiB
inline constexpr std::uint64_t sealed_part_size = part_size + 2 * stream::tag_size;
inline constexpr std::uint32_t max_parts = 10'000;
inline constexpr std::uint64_t max_size = std::uint64_t{max_parts} * part_size;  // 83,886,080,000
// HKDF info of the key of the "QELU" MAC; no other key is derived with it.
inline constexpr std::string_view plan_label = "kovra ridez upload";
static_assert(plan_label.size() == 18);

inline constexpr std::size_t plan_fixed_size = 118;  // "QELU" without its part hashes
inline constexpr std::size_t progress_fixed_size = 26;

// Which representation of a version a stream or small object is: the same
// numbering as the version keys'.
using Representation = tree::Rep;

// "original", "preview", "thumb".
inline std::string_view name(Representation r) {
    return tree::rep_text(r);
}

// The chunk count of a content: ceil(size / 4 MiB), at least 1.
std::uint64_t chunk_count(std::uint64_t size);
// ceil(chunk count / 2).
std::uint32_t part_count(std::uint64_t size);

// Where part `number` lies in the plain content and in the sealed chunks
// (the 40-byte stream header not counted).
struct PartSpan {
    std::uint32_t number = 0;
    std::uint64_t first_chunk = 0;
    std::uint64_t chunks = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t sealed_offset = 0;
    std::uint64_t sealed_length = 0;
    friend bool operator==(const PartSpan&, const PartSpan&) = default;
};

class UploadPlan;

// One pass over a file's plain content, fed in the caller's blocks in file
// order. Used by one thread; a failed `update` or `finish` ends it.
class UploadPlanner {
  public:
    // `Refused` for a representation other than the original or a size above
    // `max_size`.
    static Result<UploadPlanner> create(Representation representation, std::uint64_t size);

    // `Format`, with nothing hashed, when the bytes would pass the announced
    // size.
    Result<void> update(ByteView bytes);

    // `update` in its two halves, for a caller that hashes on two threads at
    // once: the content's hash, and the part hashes with the count of bytes
    // seen. Each half must get every byte once, in order; they share no
    // state. `Format`, with nothing hashed, as for `update`.
    Result<void> update_content(ByteView bytes);
    Result<void> update_parts(ByteView bytes);

    // `Format` unless exactly the announced size was fed; `Random` when no
    // nonce prefix can be drawn.
    Result<UploadPlan> finish(const Key& content_key, const Id& content_id) &&;

    std::uint64_t size() const { return size_; }
    std::uint64_t seen() const { return seen_; }

  private:
    UploadPlanner(std::uint64_t size);

    std::vector<prim::Digest> part_hashes_;
    std::uint64_t size_ = 0;
    std::uint64_t chunks_ = 0;
    std::uint32_t parts_ = 0;
    std::uint64_t seen_ = 0;
    std::uint64_t content_seen_ = 0;
    prim::Sha256 content_;
    prim::Sha256 part_;
};

// Immutable once made: several threads may seal parts of one plan at once.
// Holds the content key (inside its sealer) and the plan key, both wiped with
// it; never copied, share it instead.
class UploadPlan {
  public:
    UploadPlan(UploadPlan&&) noexcept = default;
    UploadPlan& operator=(UploadPlan&&) noexcept = default;
    UploadPlan(const UploadPlan&) = delete;
    UploadPlan& operator=(const UploadPlan&) = delete;

    // The record "QELU": 118 + 32 × part count bytes, no key in it.
    Bytes to_bytes() const;

    // Reads "QELU" under `content_key`: `Verify` when the MAC does not hold
    // (changed bytes or another key), `Format` for anything else out of form.
    static Result<UploadPlan> from_bytes(const Key& content_key, ByteView bytes);

    // `Format` unless 1 ≤ number ≤ part count.
    Result<PartSpan> part(std::uint32_t number) const;

    // The sealed chunks of one part, back to back. `Format` for a number out
    // of range; `Refused` when `plain` is not the planned part (length or
    // hash), which the caller reports as a changed file; a sealer error
    // passes through.
    Result<Bytes> seal_part(std::uint32_t number, ByteView plain) const;

    // The same where the part lies: `part` is `sealed_length` bytes with the
    // plain bytes of the part's k-th chunk at k × `stream::sealed_chunk_size`
    // and room for its tag after them, so one buffer serves the read, the
    // sealing and the sending. Hashing and sealing go together in pieces that
    // stay in cache. Errors as `seal_part`, a buffer of another length being
    // `Refused`; after any error but `Format` for the number, `part` is wiped.
    Result<void> seal_part_in_place(std::uint32_t number, std::span<std::uint8_t> part) const;

    // The unsigned normal-version manifest of this plan (version id = content
    // id, count = chunk count); signing is the caller's.
    Result<manifest::Manifest> manifest(const Id& account, const Id& node, const Id& device,
                                        std::uint64_t created_ms) const;

    Representation representation() const { return representation_; }
    const stream::Header& header() const { return sealer_.header(); }
    const Id& content_id() const { return sealer_.header().id; }
    const stream::NoncePrefix& nonce_prefix() const { return sealer_.header().nonce_prefix; }
    std::uint64_t size() const { return size_; }
    std::uint64_t chunk_count() const { return chunks_; }
    std::uint32_t part_count() const { return static_cast<std::uint32_t>(part_hashes_.size()); }
    const prim::Digest& content_hash() const { return content_hash_; }
    const std::vector<prim::Digest>& part_hashes() const { return part_hashes_; }
    const manifest::ContentMac& content_mac() const { return content_mac_; }
    // size + 16 × chunk count: the sealed chunks without the stream header.
    std::uint64_t sealed_size() const;

  private:
    friend class UploadPlanner;
    UploadPlan(const Key& content_key, const stream::Header& header, std::uint64_t size,
               const prim::Digest& content_hash, std::vector<prim::Digest> part_hashes);

    Representation representation_ = Representation::Original;
    std::uint64_t size_ = 0;
    std::uint64_t chunks_ = 0;
    prim::Digest content_hash_{};
    std::vector<prim::Digest> part_hashes_;
    manifest::ContentMac content_mac_{};
    Key plan_key_;
    stream::Sealer sealer_;
};

// Which parts the server holds. No lock of its own: the owner keeps it under
// one and sets bits, asks and writes while holding it.
class Progress {
  public:
    // All parts missing.
    static Progress create(const UploadPlan& plan);

    // Reads "QELS" against `plan`: `Format` unless the length, the header
    // (magic, version, representation, content id, part count) and the spare
    // bits of the last byte are those of this plan.
    static Result<Progress> from_bytes(const UploadPlan& plan, ByteView bytes);

    // The record "QELS": 26 + ceil(part count / 8) bytes.
    Bytes to_bytes() const;

    // The missing part numbers, ascending, at most `limit` of them.
    std::vector<std::uint32_t> missing(std::uint32_t limit) const;

    // Marks a part as held; `Format` (nothing changed) outside 1..part count.
    Result<void> mark(std::uint32_t number);
    // Whether a part is held; false outside 1..part count.
    bool held(std::uint32_t number) const;
    // Every part missing again.
    void clear();
    // The sealed bytes of the held parts, header not counted: where the
    // progress of a resumed upload starts.
    std::uint64_t sealed_held(const UploadPlan& plan) const;

    std::uint32_t part_count() const { return parts_; }
    const Id& content_id() const { return content_id_; }
    const Bytes& bitmap() const { return bitmap_; }

    friend bool operator==(const Progress&, const Progress&) = default;

  private:
    Progress() = default;

    Bytes bitmap_;
    Id content_id_{};
    std::uint32_t parts_ = 0;
    Representation representation_ = Representation::Original;
};

}  // namespace kovra_ridez_core::upload

// The chunked content stream "QEL1": a 40-byte header, then XChaCha20-Poly1305
// sealed chunks of 4 MiB plain content each. Chunks are sealed and opened one
// at a time, in place in the caller's buffer, so no file is ever held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bytes.hpp"
#include "error.hpp"
#include "prim/hash.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::stream {

inline constexpr std::size_t chunk_size = 4'194'304;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t sealed_chunk_size = chunk_size + tag_size;
inline constexpr std::size_t header_size = 40;
inline constexpr std::size_t nonce_prefix_size = 15;

using NoncePrefix = std::array<std::uint8_t, nonce_prefix_size>;
using HeaderBytes = std::array<std::uint8_t, header_size>;

// Only the variable fields; magic, version and chunk size are constants.
struct Header {
    Id id{};
    NoncePrefix nonce_prefix{};

    // Exactly 40 bytes with magic "QEL1", version 1 and a 4 MiB chunk size,
    // else `Format`.
    static Result<Header> parse(ByteView bytes);
    HeaderBytes bytes() const;

    friend bool operator==(const Header&, const Header&) = default;
};

// Immutable once made, so one sealer may serve several threads at once.
class Sealer {
  public:
    Sealer(const Key& key, const Header& header);

    // Appends the sealed chunk (ciphertext, then tag) to `out`. The index is
    // explicit so that parts of a stream can be sealed in any order. `plain`
    // must not point into `out`.
    Result<void> seal_into(std::uint64_t index, ByteView plain, bool last, Bytes& out) const;
    // Seals a chunk where it lies: `chunk` holds its plain bytes followed by
    // `tag_size` bytes of room for the tag. Given a hasher, the plain bytes go
    // to it piece by piece just before each piece is sealed, while in cache.
    // `Format` for a plain size the stream does not allow (nothing touched);
    // on a cipher failure the chunk is wiped.
    Result<void> seal_in_place(std::uint64_t index, std::span<std::uint8_t> chunk, bool last,
                               prim::Sha256* hasher = nullptr) const;

    const Header& header() const noexcept { return header_; }
    const prim::Digest& header_digest() const noexcept { return header_digest_; }

  private:
    Key key_;
    prim::Digest header_digest_;
    Header header_;
};

struct DecryptorTestPeer;

// Opens one stream in order and keeps the running digest of its plain bytes,
// which `finish_checked` proves against the content MAC.
class Decryptor {
  public:
    Decryptor(const Key& key, const Header& header);

    // Opens the chunk at `index` and appends its plain bytes to `out`; the
    // reader's state is not touched. On any error `out` is as it was.
    // `sealed` must not point into `out`.
    Result<void> open_at_into(std::uint64_t index, ByteView sealed, bool last, Bytes& out) const;
    Result<void> open_at_into(std::uint64_t index, ByteView sealed, bool last,
                              SecretBytes& out) const;

    // Opens the next chunk in stream order. A failed call changes neither the
    // reader nor `out`, so the caller may give up cleanly.
    Result<void> open_next_into(ByteView sealed, bool last, Bytes& out);
    Result<void> open_next_into(ByteView sealed, bool last, SecretBytes& out);

    // Takes the plain bytes of the next chunk in stream order, opened apart
    // by `open_at_into`, into the running digest, so that opening and
    // hashing may run on two threads: this call touches nothing that
    // `open_at_into` reads. The size rules are those of `open_next_into`; a
    // failed call changes nothing.
    Result<void> absorb_next(ByteView plain, bool last);

    // `open_next_into` into a fresh buffer.
    Result<SecretBytes> open(ByteView sealed, bool last);

    // Consumes the reader: succeeds only after the last chunk and when the
    // content MAC over the running digest equals `expected_mac`. The keys are
    // wiped on every path.
    Result<void> finish_checked(ByteView expected_mac) &&;
    // The same, giving the SHA-256 of the whole plain stream on success.
    Result<prim::Digest> finish_digest(ByteView expected_mac) &&;

    const Header& header() const noexcept { return header_; }
    std::uint64_t next_index() const noexcept { return next_index_; }
    bool finished() const noexcept { return finished_; }

  private:
    friend struct DecryptorTestPeer;

    // Appends the chunk's plain bytes to `out` and, given a hasher, feeds
    // them to it; on any error `out` is as it was, the hasher may not be.
    template <class Buffer>
    Result<void> open_chunk(std::uint64_t index, ByteView sealed, bool last, Buffer& out,
                            prim::Sha256* hasher) const;
    template <class Buffer>
    Result<void> open_next(ByteView sealed, bool last, Buffer& out);

    Key key_;
    prim::Digest header_digest_;
    Key mac_key_;
    prim::Sha256 hasher_;
    std::uint64_t next_index_ = 0;
    Header header_;
    bool finished_ = false;
};

}  // namespace kovra_ridez_core::stream

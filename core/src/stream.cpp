/*
 * Seals and opens a stream chunk by chunk. The 40-byte header is hashed once, and that digest goes
 * into each chunk's seal as associated data, while the nonce carries the chunk's index and last
 * flag, so a chunk verifies only in its own stream and place. Sealing takes the index from the
 * caller; in-order opening keeps its own index, running digest and finished flag, which move
 * forward only on success. The final step checks that digest against the content MAC and wipes the
 * keys.
 */
#include "stream.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "manifest/content_mac.hpp"
#include "prim/aead.hpp"

namespace kovra_ridez_core::stream {

namespace {

constexpr std::array<std::uint8_t, 4> magic{'Q', 'E', 'L', '1'};
constexpr std::uint8_t version = 1;

// Sealing copies a whole `prim::Tag` into the `tag_size` bytes of room behind the plain bytes; a
// longer tag would run past the chunk.
static_assert(tag_size == prim::tag_size);

// nonce_prefix (15) || index (8, big-endian) || last flag (1)
prim::XNonce chunk_nonce(const NoncePrefix& prefix, std::uint64_t index, bool last) {
    // The parts fill all 24 bytes: 15 + 8 + 1. Index 258 puts 1 into byte 21 and 2 into byte 22. A
    // chunk moved to another index, or a middle chunk passed off as the last, gets another nonce
    // and fails its tag.
    prim::XNonce nonce{};
    std::copy(prefix.begin(), prefix.end(), nonce.begin());
    for (std::size_t i = 0; i < 8; ++i)
        nonce[nonce_prefix_size + i] = static_cast<std::uint8_t>(index >> (56 - 8 * i));
    nonce[23] = last ? 1 : 0;
    return nonce;
}

// Every chunk but the last is full; only a stream's sole chunk may be empty.
bool plain_size_ok(std::uint64_t index, std::size_t size, bool last) {
    // This gives each content length one chunk layout: 8 MiB is two full chunks with index 1
    // marked last, never followed by an empty third.
    if (!last) return size == chunk_size;
    return size <= chunk_size && (size > 0 || index == 0);
}

// Opening and sealing hash a chunk in pieces of this size, small enough to
// stay in the core's cache between the two.
constexpr std::size_t piece_size = 64 * 1024;

// One reservation per call; grows geometrically so that callers appending
// many chunks into one buffer do not copy it over and over.
template <class Buffer>
void reserve_more(Buffer& out, std::size_t extra) {
    // With capacity and size both at 4 MiB, 4 MiB more reserves 8 MiB; the next call then reserves
    // 16 MiB rather than 12.
    const std::size_t need = out.size() + extra;
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
}

// Decrypts a whole chunk a piece at a time and hashes each piece while it is
// still in cache. Growing `out` a piece at a time likewise keeps its zero fill
// in cache rather than a separate pass over the chunk. On a bad tag `out` is
// wiped and cut back.
template <class Buffer>
Result<void> open_in_pieces(prim::XChachaCipher& cipher, ByteView cipher_text, Buffer& out,
                            prim::Sha256* hasher) {
    const std::size_t old = out.size();
    bool ok = true;
    // 100,000 bytes go as pieces of 65,536 and 34,464. The caller has reserved the full plain
    // size, so these resizes do not reallocate.
    for (std::size_t done = 0; ok && done < cipher_text.size(); done += piece_size) {
        const std::size_t n = std::min(piece_size, cipher_text.size() - done);
        out.resize(old + done + n);
        const auto piece = std::span(out).subspan(old + done, n);
        ok = cipher.update(cipher_text.subspan(done, n), piece);
        if (ok && hasher != nullptr) hasher->update(piece);
    }
    // The tag is judged only here, after the hasher has taken the pieces, so on failure the
    // hasher's state must be thrown away.
    if (!ok || !cipher.finish()) {
        // Wiping comes before the cut, since shrinking alone leaves the unverified bytes in the
        // spare capacity.
        wipe(out.data() + old, out.size() - old);
        out.resize(old);
        return fail(Error::Verify);
    }
    return {};
}

}  // namespace

// ---- Header -----------------------------------------------------------------

Result<Header> Header::parse(ByteView bytes) {
    // The exact length comes first: it keeps the fixed offsets below in bounds. Magic lies at 0,
    // version at 4, chunk size at 5, id at 9 and nonce prefix at 25.
    if (bytes.size() != header_size) return fail(Error::Format);
    if (!std::equal(magic.begin(), magic.end(), bytes.begin())) return fail(Error::Format);
    if (bytes[4] != version || get_u32(bytes.data() + 5) != chunk_size) return fail(Error::Format);
    Header h;
    std::copy_n(bytes.begin() + 9, h.id.size(), h.id.begin());
    std::copy_n(bytes.begin() + 25, h.nonce_prefix.size(), h.nonce_prefix.begin());
    return h;
}

// The inverse of `parse`. Sealer and Decryptor both hash this output, so changing a single byte of
// the layout makes existing chunks fail to verify.
HeaderBytes Header::bytes() const {
    HeaderBytes out{};
    auto it = std::copy(magic.begin(), magic.end(), out.begin());
    *it++ = version;
    // Big-endian: 4 MiB is written as 00 40 00 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        *it++ = static_cast<std::uint8_t>(chunk_size >> shift);
    it = std::copy(id.begin(), id.end(), it);
    std::copy(nonce_prefix.begin(), nonce_prefix.end(), it);
    return out;
}

// ---- Sealer -----------------------------------------------------------------

Sealer::Sealer(const Key& key, const Header& header)
    : key_(key), header_digest_(prim::sha256(header.bytes())), header_(header) {}

// The caller must not seal different plain bytes under one key with the same prefix, index and
// last flag: that repeats a nonce, which XChaCha20-Poly1305 does not tolerate.
Result<void> Sealer::seal_into(std::uint64_t index, ByteView plain, bool last, Bytes& out) const {
    if (!plain_size_ok(index, plain.size(), last)) return fail(Error::Format);
    const std::size_t old = out.size();
    // Room for the tag is reserved too, so the insert at the end does not move the buffer.
    reserve_more(out, plain.size() + tag_size);
    out.resize(old + plain.size());
    const auto nonce = chunk_nonce(header_.nonce_prefix, index, last);
    const auto tag =
        prim::xchacha_seal_to(key_, nonce, header_digest_, plain, std::span(out).subspan(old));
    if (!tag) {
        wipe(out.data() + old, out.size() - old);
        out.resize(old);
        return fail(Error::Verify);
    }
    out.insert(out.end(), tag->begin(), tag->end());
    return {};
}

// The size check guards the subtraction from wrapping below zero and runs before the chunk or the
// hasher is touched.
Result<void> Sealer::seal_in_place(std::uint64_t index, std::span<std::uint8_t> chunk, bool last,
                                   prim::Sha256* hasher) const {
    if (chunk.size() < tag_size || !plain_size_ok(index, chunk.size() - tag_size, last))
        return fail(Error::Format);
    const auto plain = chunk.first(chunk.size() - tag_size);
    const auto nonce = chunk_nonce(header_.nonce_prefix, index, last);
    std::optional<prim::Tag> tag;
    // A chunk below one piece goes through the one-shot call. Both paths must give the same
    // ciphertext and tag, since the opener may use either on what was sealed here.
    if (plain.size() >= piece_size) {
        prim::XChachaCipher cipher(key_, nonce, header_digest_, prim::XChachaCipher::Mode::seal);
        bool ok = cipher.ready();
        for (std::size_t done = 0; ok && done < plain.size(); done += piece_size) {
            const auto piece = plain.subspan(done, std::min(piece_size, plain.size() - done));
            // Hashing has to come first: the update overwrites the piece with ciphertext.
            if (hasher != nullptr) hasher->update(piece);
            ok = cipher.update(piece, piece);
        }
        prim::Tag t;
        if (ok && cipher.finish() && cipher.get_tag(t)) tag = t;
        // By now the chunk may be part plain, part ciphertext, so all of it is wiped. A caller
        // that wants to retry must supply the plain bytes again.
        if (!ok || !tag) {
            wipe(chunk.data(), chunk.size());
            return fail(Error::Verify);
        }
    } else {
        if (hasher != nullptr) hasher->update(plain);
        tag = prim::xchacha_seal_in_place(key_, nonce, header_digest_, plain);
        if (!tag) {
            wipe(chunk.data(), chunk.size());
            return fail(Error::Verify);
        }
    }
    std::copy(tag->begin(), tag->end(), chunk.begin() + static_cast<std::ptrdiff_t>(plain.size()));
    return {};
}

// ---- Decryptor --------------------------------------------------------------

Decryptor::Decryptor(const Key& key, const Header& header)
    : key_(key),
      header_digest_(prim::sha256(header.bytes())),
      mac_key_(manifest::content_mac_key(key)),
      header_(header) {}

// Size errors are found before `out` grows. The hasher may see bytes before they are verified on
// the piecewise path, but only after on the one-shot path.
template <class Buffer>
Result<void> Decryptor::open_chunk(std::uint64_t index, ByteView sealed, bool last, Buffer& out,
                                   prim::Sha256* hasher) const {
    if (sealed.size() < tag_size || !plain_size_ok(index, sealed.size() - tag_size, last))
        return fail(Error::Format);
    const std::size_t plain_size = sealed.size() - tag_size;
    const ByteView cipher_text = sealed.first(plain_size), tag = sealed.subspan(plain_size);
    const std::size_t old = out.size();
    reserve_more(out, plain_size);
    const auto nonce = chunk_nonce(header_.nonce_prefix, index, last);

    // If the cipher cannot be set up, nothing has been appended or hashed yet, so control falls
    // through to the one-shot opener.
    if (plain_size >= piece_size) {
        prim::XChachaCipher cipher(key_, nonce, header_digest_, prim::XChachaCipher::Mode::open);
        if (cipher.ready() && cipher.set_tag(tag))
            return open_in_pieces(cipher, cipher_text, out, hasher);
    }
    out.resize(old + plain_size);
    if (!prim::xchacha_open_to(key_, nonce, header_digest_, cipher_text,
                               std::span(out).subspan(old), tag)) {
        // The opener has wiped the forged bytes; drop them too.
        out.resize(old);
        return fail(Error::Verify);
    }
    if (hasher != nullptr) hasher->update(ByteView(out).subspan(old));
    return {};
}

// The expected index comes from the reader, so a skipped, repeated or swapped chunk fails with
// `Verify`.
template <class Buffer>
Result<void> Decryptor::open_next(ByteView sealed, bool last, Buffer& out) {
    if (finished_) return fail(Error::Format);
    // Checked before anything is opened or hashed, so that this failure, like
    // every other, leaves the reader and `out` as they were.
    if (next_index_ == std::numeric_limits<std::uint64_t>::max()) return fail(Error::Format);
    // The plain bytes are hashed before their tag is checked, so into a copy
    // that replaces the running digest only once the chunk proves genuine.
    prim::Sha256 hasher = hasher_;
    if (auto r = open_chunk(next_index_, sealed, last, out, &hasher); !r) return r;
    // Digest, index and flag change together, only after the chunk has verified; a failed chunk
    // can therefore be offered again.
    hasher_ = hasher;
    ++next_index_;
    finished_ = last;
    return {};
}

// Without a hasher the call changes no member, so chunks may be opened in any order.
Result<void> Decryptor::open_at_into(std::uint64_t index, ByteView sealed, bool last,
                                     Bytes& out) const {
    return open_chunk(index, sealed, last, out, nullptr);
}
Result<void> Decryptor::open_at_into(std::uint64_t index, ByteView sealed, bool last,
                                     SecretBytes& out) const {
    return open_chunk(index, sealed, last, out, nullptr);
}
Result<void> Decryptor::open_next_into(ByteView sealed, bool last, Bytes& out) {
    return open_next(sealed, last, out);
}
Result<void> Decryptor::open_next_into(ByteView sealed, bool last, SecretBytes& out) {
    return open_next(sealed, last, out);
}

// No tag is checked here. The caller must pass chunks that opened, in stream order; swapped full
// chunks would be accepted now and fail only at the content MAC. Every check precedes the update,
// so no copy of the hasher is needed.
Result<void> Decryptor::absorb_next(ByteView plain, bool last) {
    if (finished_ || next_index_ == std::numeric_limits<std::uint64_t>::max())
        return fail(Error::Format);
    if (!plain_size_ok(next_index_, plain.size(), last)) return fail(Error::Format);
    hasher_.update(plain);
    ++next_index_;
    finished_ = last;
    return {};
}

Result<SecretBytes> Decryptor::open(ByteView sealed, bool last) {
    SecretBytes out;
    if (auto r = open_next(sealed, last, out); !r) return fail(r.error());
    return out;
}

// The digest is not handed out, so it is wiped here once the check has passed.
Result<void> Decryptor::finish_checked(ByteView expected_mac) && {
    auto digest = std::move(*this).finish_digest(expected_mac);
    if (!digest) return fail(digest.error());
    wipe(digest->data(), digest->size());
    return {};
}

// All outcomes are gathered in `result` rather than returned early, so that the key wipes below
// are always reached. A stream cut off before its last chunk gives `Format` without the MAC being
// looked at.
Result<prim::Digest> Decryptor::finish_digest(ByteView expected_mac) && {
    Result<prim::Digest> result;
    if (!finished_) {
        result = fail(Error::Format);
    } else {
        prim::Digest digest = hasher_.finish();
        if (auto checked = manifest::check_content_mac(mac_key_, digest, expected_mac); !checked)
            result = fail(checked.error());
        else
            result = digest;
        wipe(digest.data(), digest.size());
    }
    wipe(key_.data(), key_.size());
    wipe(mac_key_.data(), mac_key_.size());
    return result;
}

}  // namespace kovra_ridez_core::stream

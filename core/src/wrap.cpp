/*
 * Seals one key under another into a fixed-size record and opens it again. `wrap` draws a random
 * nonce on each call and stores it in front, where `unwrap` finds it. The associated data is not
 * stored, so the caller must rebuild it byte for byte or the tag will not match.
 */
#include "wrap.hpp"

#include <algorithm>
#include <string_view>

#include "prim/aead.hpp"
#include "random.hpp"

namespace kovra_ridez_core::wrap {

namespace {

constexpr std::string_view node_label = "QEL node v1";
static_assert(node_label.size() == 11);

constexpr std::size_t nonce_at = 0;
constexpr std::size_t body_at = prim::xnonce_size;
// 24 + 32 = 56, and the 16 tag bytes from there end at 72.
constexpr std::size_t tag_at = body_at + Key::size();
static_assert(tag_at + prim::tag_size == wrapped_size);

}  // namespace

Result<Wrapped> wrap(const Key& key, const Key& plain, ByteView aad) {
    Wrapped out{};
    auto nonce = std::span(out).subspan(nonce_at, prim::xnonce_size);
    if (auto r = random::fill(nonce); !r) return fail(r.error());
    // Encrypted in place inside the output, so no other copy of the plain key
    // is made.
    auto body = std::span(out).subspan(body_at, Key::size());
    std::copy_n(plain.data(), Key::size(), body.begin());
    const auto tag = prim::xchacha_seal_in_place(key, nonce, aad, body);
    if (!tag) return fail(Error::Verify);
    std::copy(tag->begin(), tag->end(), out.begin() + tag_at);
    return out;
}

Result<Key> unwrap(const Key& key, ByteView wrapped, ByteView aad) {
    if (wrapped.size() != wrapped_size) return fail(Error::Format);
    // The ciphertext is copied into a `Key` and decrypted there, so the plain key does not pass
    // through an ordinary buffer. It is returned only once the tag holds.
    Key plain(wrapped.subspan(body_at, Key::size()));
    if (!prim::xchacha_open_in_place(key, wrapped.subspan(nonce_at, prim::xnonce_size), aad,
                                     plain.span(), wrapped.subspan(tag_at, prim::tag_size)))
        return fail(Error::Verify);
    return plain;
}

Bytes node_aad(const Id& owner, const Id& node, const Id& parent) {
    return concat({view(node_label), owner, node, parent});
}

}  // namespace kovra_ridez_core::wrap

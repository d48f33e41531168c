#include "padded.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "prim/aead.hpp"
#include "random.hpp"

namespace kovra_ridez_core::padded {

namespace {

constexpr std::size_t overhead = prim::xnonce_size + prim::tag_size;
constexpr std::size_t fixed_prefix = 2;
constexpr std::size_t fixed_block = 32;
constexpr std::size_t fixed_limit = 65535;

bool valid(const BlockPolicy& p) {
    return p.prefix >= 1 && p.prefix <= 8 && p.block != 0 && p.block >= p.prefix;
}

// Smallest multiple of `block` that holds `used` bytes; the caller has ruled
// out overflow.
std::size_t padded_size(std::size_t used, std::size_t block) {
    return (used + block - 1) / block * block;
}

bool fits_prefix(std::uint64_t n, std::size_t prefix) {
    return prefix >= 8 || n >> (8 * prefix) == 0;
}

// Seals `data` as a plain form of `size` bytes. The plain form is laid out
// inside the output and encrypted there, so no other copy of it exists.
Result<Bytes> seal_padded(std::size_t prefix, std::size_t size, const Key& key, ByteView data,
                          ByteView aad) {
    Bytes out(size + overhead, 0);
    auto nonce = std::span(out).first(prim::xnonce_size);
    if (auto r = random::fill(nonce); !r) return fail(r.error());
    auto body = std::span(out).subspan(prim::xnonce_size, size);
    const std::uint64_t n = data.size();
    for (std::size_t i = 0; i < prefix; ++i)
        body[i] = static_cast<std::uint8_t>(n >> (8 * (prefix - 1 - i)));
    std::copy(data.begin(), data.end(), body.begin() + static_cast<std::ptrdiff_t>(prefix));
    const auto tag = prim::xchacha_seal_in_place(key, nonce, aad, body);
    if (!tag) {
        wipe(out.data(), out.size());
        return fail(Error::Verify);
    }
    std::copy(tag->begin(), tag->end(), out.end() - prim::tag_size);
    return out;
}

// Decrypts and checks the plain form: a whole number of blocks, a length of
// at most `max_n`, exactly the minimal padding, all of it zero.
Result<SecretBytes> open_padded(std::size_t prefix, std::size_t block, std::uint64_t max_n,
                                const Key& key, ByteView sealed, ByteView aad) {
    const std::size_t size = sealed.size() - overhead;
    SecretBytes plain(sealed.begin() + prim::xnonce_size,
                      sealed.begin() + static_cast<std::ptrdiff_t>(prim::xnonce_size + size));
    if (!prim::xchacha_open_in_place(key, sealed.first(prim::xnonce_size), aad, plain,
                                     sealed.last(prim::tag_size)))
        return fail(Error::Verify);
    if (size % block != 0) return fail(Error::Format);
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < prefix; ++i) n = (n << 8) | plain[i];
    if (n > max_n || n > size - prefix) return fail(Error::Format);
    const std::size_t used = prefix + static_cast<std::size_t>(n);
    if (padded_size(used, block) != size) return fail(Error::Format);
    if (!is_zero(ByteView(plain).subspan(used))) return fail(Error::Format);
    plain.erase(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(prefix));
    plain.resize(static_cast<std::size_t>(n));
    return plain;
}

}  // namespace

Result<Bytes> seal(const Key& key, ByteView data, ByteView aad, std::size_t max) {
    if (data.size() > std::min(max, fixed_limit)) return fail(Error::Format);
    return seal_padded(fixed_prefix, padded_size(fixed_prefix + data.size(), fixed_block), key,
                       data, aad);
}

Result<SecretBytes> open(const Key& key, ByteView sealed, ByteView aad, std::size_t max) {
    // Past 65,535 the 2-byte prefix cannot go, so a larger `max` changes nothing.
    max = std::min(max, fixed_limit);
    const std::size_t largest = padded_size(fixed_prefix + max, fixed_block) + overhead;
    if (sealed.size() < fixed_block + overhead || sealed.size() > largest)
        return fail(Error::Format);
    return open_padded(fixed_prefix, fixed_block, max, key, sealed, aad);
}

Result<Bytes> seal_blocks(const BlockPolicy& policy, const Key& key, ByteView data, ByteView aad) {
    if (!valid(policy)) return fail(Error::Format);
    // A length that its prefix cannot hold would seal a record that never opens.
    if (policy.prefix > policy.max || data.size() > policy.max - policy.prefix ||
        !fits_prefix(data.size(), policy.prefix))
        return fail(Error::Format);
    const std::size_t used = policy.prefix + data.size();
    if (used > std::numeric_limits<std::size_t>::max() - policy.block + 1)
        return fail(Error::Format);
    const std::size_t size = padded_size(used, policy.block);
    if (size > policy.max) return fail(Error::Format);
    return seal_padded(policy.prefix, size, key, data, aad);
}

Result<SecretBytes> open_blocks(const BlockPolicy& policy, const Key& key, ByteView sealed,
                                ByteView aad) {
    if (!valid(policy)) return fail(Error::Format);
    if (sealed.size() < overhead || sealed.size() - overhead < policy.block ||
        sealed.size() - overhead > policy.max)
        return fail(Error::Format);
    return open_padded(policy.prefix, policy.block, std::numeric_limits<std::uint64_t>::max(), key,
                       sealed, aad);
}

}  // namespace kovra_ridez_core::padded

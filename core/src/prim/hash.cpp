#include "prim/hash.hpp"

#include <algorithm>

namespace kovra_ridez_core::prim {

Digest sha256(ByteView b) {
    Digest d;
    crypto_hash_sha256(d.data(), b.data(), b.size());
    return d;
}

Digest hmac_sha256(ByteView key, ByteView msg) {
    HmacSha256 h(key);
    h.update(msg);
    return h.finish();
}

Key hkdf_extract(std::optional<ByteView> salt, ByteView ikm) {
    static constexpr std::array<std::uint8_t, 32> zero_salt{};
    HmacSha256 h(salt ? *salt : ByteView(zero_salt));
    h.update(ikm);
    Digest d = h.finish();
    Key prk(d);
    wipe(d.data(), d.size());
    return prk;
}

void hkdf_expand(const Key& prk, ByteView info, std::span<std::uint8_t> out) {
    Digest t{};
    std::size_t t_len = 0;
    std::size_t done = 0;
    for (std::uint8_t counter = 1; done < out.size(); ++counter) {
        HmacSha256 h(prk.view());
        h.update(ByteView(t.data(), t_len));
        h.update(info);
        h.update(ByteView(&counter, 1));
        t = h.finish();
        t_len = t.size();
        std::size_t n = std::min(t.size(), out.size() - done);
        std::copy_n(t.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    wipe(t.data(), t.size());
}

void hkdf(std::optional<ByteView> salt, ByteView ikm, ByteView info, std::span<std::uint8_t> out) {
    Key prk = hkdf_extract(salt, ikm);
    hkdf_expand(prk, info, out);
}

}  // namespace kovra_ridez_core::prim

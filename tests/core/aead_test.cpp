#include "prim/aead.hpp"

#include <gtest/gtest.h>

namespace aead_test_unit {

using namespace kovra_ridez_core;

// An empty text still gets a tag that binds the key, nonce and aad.
TEST(Aead, EmptyTextInPlace) {
    const Key key(Bytes(32, 7));
    const prim::XNonce nonce{};
    const Bytes aad = to_bytes("aad");
    std::span<std::uint8_t> empty;
    prim::Tag tag = *prim::xchacha_seal_in_place(key, nonce, aad, empty);
    EXPECT_TRUE(prim::xchacha_open_in_place(key, nonce, aad, empty, tag));
    EXPECT_FALSE(prim::xchacha_open_in_place(key, nonce, to_bytes("other"), empty, tag));
    tag[0] ^= 1;
    EXPECT_FALSE(prim::xchacha_open_in_place(key, nonce, aad, empty, tag));
}

}  // namespace aead_test_unit

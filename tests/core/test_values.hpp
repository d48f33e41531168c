// Fixed identifiers and keys for tests.
#pragma once

#include <cstdint>

#include "bytes.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::test_support {

// Sixteen bytes of `n`.
inline Id id(std::uint8_t n) {
    Id out;
    out.fill(n);
    return out;
}

// Bytes counting up from `n`, so keys made from different `n` differ.
inline Key key(std::uint8_t n) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(n + i);
    return k;
}

// Thirty-two bytes of `n`.
inline Key filled_key(std::uint8_t n) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = n;
    return k;
}

}  // namespace kovra_ridez_core::test_support

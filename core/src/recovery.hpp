// Recovery words (the recovery secret as a 24-word BIP-39 English mnemonic)
// and the recovery wrap of the account key.
#pragma once

#include <string_view>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"
#include "wrap.hpp"

namespace kovra_ridez_core::recovery {

// The 24 lower-case words of the secret joined by single spaces (ASCII text).
SecretBytes to_words(const Key& recovery_secret);

// What a person typed: any white space between words, any letter case.
// `Format` unless it is a 24-word mnemonic with a valid checksum.
Result<Key> from_words(std::string_view text);

// BIP-39 for every entropy size: 16 to 32 bytes in steps of 4 (else `Format`).
Result<SecretBytes> bip39_words(ByteView entropy);
// Normalises the text as `from_words` does and parses a mnemonic of 12, 15,
// 18, 21 or 24 words; `Format` on any failure.
Result<SecretBytes> bip39_entropy(std::string_view text);

// The account key wrapped under a key derived from the recovery secret and
// bound to the account.
Result<wrap::Wrapped> wrap_account_key(const Key& recovery_secret, const Key& account_key,
                                       const Id& account);
Result<Key> unwrap_account_key(const Key& recovery_secret, ByteView wrapped, const Id& account);

}  // namespace kovra_ridez_core::recovery

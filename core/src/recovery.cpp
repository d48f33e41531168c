/*
 * Turns secret bytes into checksummed BIP-39 words and back, and wraps the account key under a key
 * derived from the recovery secret. Typed text passes through normalise, which leaves lower-case
 * words with single spaces, and then parse, which relies on exactly that form. Wrapping and
 * unwrapping build their key and associated data with the same two helpers, so a change to either
 * helper stops existing wraps from opening.
 */
#include "recovery.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>

#include "keys.hpp"
#include "prim/hash.hpp"

namespace kovra_ridez_core::recovery {

namespace {

// Feeds the key derivation, so another label would give another wrapping key.
constexpr std::string_view recovery_label = "QEL recovery v1";
static_assert(recovery_label.size() == 15);

// Must stay in byte order for the binary search in word_index. 2048 is 2 to the power 11, so an
// index of eleven bits cannot run past the end.
constexpr std::array<const char*, 2048> word_list = {
#include "bip39_words.inc"
};

constexpr int bits_per_word = 11;

// Index of `word` in the (sorted) list, or -1.
int word_index(std::string_view word) {
    auto it =
        std::lower_bound(word_list.begin(), word_list.end(), word,
                         [](const char* a, std::string_view b) { return std::string_view(a) < b; });
    // lower_bound stops at the first entry not below `word`, which for an unknown word is merely
    // its neighbour, hence the equality test.
    if (it == word_list.end() || std::string_view(*it) != word) return -1;
    return static_cast<int>(it - word_list.begin());
}

void append_text(SecretBytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Appends the full Unicode lower-case mapping of `piece`.
Result<void> append_lower(SecretBytes& out, UCaseMap* map, std::string_view piece) {
    // Lower-casing can lengthen UTF-8 text, so the buffer starts with spare room. If it is still
    // too small, ICU reports the needed length in `n` and the second round runs with that size.
    SecretBytes lowered(piece.size() * 3 + 4);
    for (int round = 0; round < 2; ++round) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map, reinterpret_cast<char*>(lowered.data()),
                                         static_cast<int32_t>(lowered.size()), piece.data(),
                                         static_cast<int32_t>(piece.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR && round == 0) {
            lowered.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(err)) return fail(Error::Format);
        out.insert(out.end(), lowered.begin(), lowered.begin() + n);
        return {};
    }
    return fail(Error::Format);
}

// Splits at every run of White_Space, drops empty pieces, lower-cases each
// piece and joins them with single spaces.
Result<SecretBytes> normalise(std::string_view text) {
    // ICU counts in int32_t, so this bound is what makes the casts below lossless.
    if (text.size() > INT32_MAX) return fail(Error::Format);
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &err),
                                                             &ucasemap_close);
    if (U_FAILURE(err)) return fail(Error::Format);
    SecretBytes out;
    out.reserve(text.size());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0, piece_start = 0, piece_end = 0;
    // An empty piece adds nothing, so leading, trailing and repeated white space vanish: "  Ab
    // cD " becomes "ab cd".
    auto flush = [&]() -> Result<void> {
        if (piece_end == piece_start) return {};
        if (!out.empty()) out.push_back(' ');
        return append_lower(out, map.get(), text.substr(piece_start, piece_end - piece_start));
    };
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        // U8_NEXT gives a negative value for ill-formed UTF-8.
        if (c < 0) return fail(Error::Format);
        if (u_isUWhiteSpace(c)) {
            if (auto r = flush(); !r) return fail(r.error());
            // `i` already stands after the white-space character, so the next piece starts there.
            piece_start = piece_end = i;
        } else {
            piece_end = i;
        }
    }
    // The last word has no white space after it to trigger a flush.
    if (auto r = flush(); !r) return fail(r.error());
    return out;
}

// Parses words separated by single spaces.
Result<SecretBytes> parse(ByteView text) {
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    // There is one more word than there are spaces; empty text is set apart because it would
    // otherwise count as one word.
    std::size_t count = all.empty() ? 0 : std::count(all.begin(), all.end(), ' ') + 1;
    if (count < 12 || count > 24 || count % 3 != 0) return fail(Error::Format);

    // Entropy followed by its checksum, eleven bits per word.
    SecretBytes bits((count * bits_per_word + 7) / 8, 0);
    std::size_t bit = 0, start = 0;
    for (std::size_t w = 0; w < count; ++w) {
        std::size_t end = all.find(' ', start);
        if (end == std::string_view::npos) end = all.size();
        const int index = word_index(all.substr(start, end - start));
        if (index < 0) return fail(Error::Format);
        // Writes the index from its highest bit down into a buffer that starts as zeros. Word 1
        // fills bits 11 to 21, which touch bytes 1 and 2.
        for (int b = bits_per_word - 1; b >= 0; --b, ++bit)
            if ((index >> b) & 1) bits[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        start = end + 1;
    }

    // 12 words carry 132 bits: 16 bytes of entropy and 4 checksum bits. 24 words carry 264: 32
    // bytes and 8 bits.
    const std::size_t entropy_bytes = count * 4 / 3, checksum_bits = count / 3;
    prim::Digest digest = prim::sha256(ByteView(bits).first(entropy_bytes));
    const std::uint8_t want = digest[0] >> (8 - checksum_bits);
    // The checksum sits in the high bits of the byte after the entropy, so both sides are shifted
    // down by the same amount before they are compared; for 24 words the shift is zero.
    const std::uint8_t got = bits[entropy_bytes] >> (8 - checksum_bits);
    wipe(digest.data(), digest.size());
    if (want != got) return fail(Error::Format);
    // Drops the checksum byte, leaving only the entropy.
    bits.resize(entropy_bytes);
    return bits;
}

// The account goes into the derivation, so a wrap made for one account is not opened with
// another's id.
Key recovery_wrap_key(const Key& recovery_secret, const Id& account) {
    return keys::derive(recovery_secret, ByteView(account), view(recovery_label));
}

// The account id followed by "recovery"; unwrapping must supply the same bytes.
Bytes recovery_aad(const Id& account) {
    Bytes aad(account.begin(), account.end());
    append(aad, "recovery");
    return aad;
}

}  // namespace

Result<SecretBytes> bip39_words(ByteView entropy) {
    if (entropy.size() < 16 || entropy.size() > 32 || entropy.size() % 4 != 0)
        return fail(Error::Format);
    // Three words for every four bytes: 16 bytes give 12 words, 32 give 24.
    const std::size_t count = entropy.size() * 3 / 4;
    // The checksum is at most 8 bits, so one byte of the digest covers it.
    SecretBytes bits(entropy.begin(), entropy.end());
    prim::Digest digest = prim::sha256(entropy);
    bits.push_back(digest[0]);
    wipe(digest.data(), digest.size());

    SecretBytes out;
    // The longest English BIP-39 word has 8 letters, plus one for the space, so the buffer does
    // not grow and leave copies of the words behind.
    out.reserve(count * 9);
    for (std::size_t w = 0; w < count; ++w) {
        unsigned index = 0;
        for (int b = 0; b < bits_per_word; ++b) {
            // Reads in the same high-bit-first order that parse writes. For 16 bytes the last word
            // ends at bit 131, so just the top 4 bits of the digest byte are used.
            const std::size_t bit = w * bits_per_word + static_cast<std::size_t>(b);
            index = (index << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        if (w != 0) out.push_back(' ');
        append_text(out, word_list[index]);
    }
    return out;
}

Result<SecretBytes> bip39_entropy(std::string_view text) {
    auto normal = normalise(text);
    if (!normal) return fail(normal.error());
    return parse(*normal);
}

SecretBytes to_words(const Key& recovery_secret) {
    // 32 bytes are always a valid entropy size.
    return *bip39_words(recovery_secret.view());
}

Result<Key> from_words(std::string_view text) {
    auto entropy = bip39_entropy(text);
    if (!entropy) return fail(entropy.error());
    // A valid shorter mnemonic gets this far, such as 12 words giving 16 bytes, but cannot fill a
    // key.
    if (entropy->size() != Key::size()) return fail(Error::Format);
    return Key(*entropy);
}

Result<wrap::Wrapped> wrap_account_key(const Key& recovery_secret, const Key& account_key,
                                       const Id& account) {
    return wrap::wrap(recovery_wrap_key(recovery_secret, account), account_key,
                      recovery_aad(account));
}

Result<Key> unwrap_account_key(const Key& recovery_secret, ByteView wrapped, const Id& account) {
    return wrap::unwrap(recovery_wrap_key(recovery_secret, account), wrapped,
                        recovery_aad(account));
}

}  // namespace kovra_ridez_core::recovery

// Whatever `read_card` accepts checks against its own keys and gives a safety
// number of the fixed shape with any other card.
#include <cstdlib>

#include "card.hpp"

using namespace kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in(data, size);
    auto card = card::read_card(in);
    if (!card) return 0;
    card::IdentityCard other = *card;
    other.account[15] ^= 1;
    auto number = card::safety_number(*card, other);
    auto qr = card::safety_qr(other, *card);
    if (!number || number->size() != card::safety_number_size || !qr ||
        qr->size() != card::safety_qr_size)
        std::abort();
    // Any receiving key other than the one digested fails the check.
    auto checked = card::check_card(in, card->account, card->signing_key, {});
    if (checked.has_value() != (card->receiving_digest == card::receiving_key_sha256({})))
        std::abort();
    return 0;
}

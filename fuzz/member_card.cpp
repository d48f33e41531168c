// Every plain map that `MemberCard::from_value` accepts seals and opens again
// to the same card.
#include <cstdlib>

#include "cbor.hpp"
#include "member_card.hpp"

using namespace kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = cbor::decode(ByteView(data, size));
    if (!value) return 0;
    auto card = member_card::MemberCard::from_value(*value);
    if (!card) return 0;
    Key share_key, seed;
    share_key[0] = 1;
    seed[0] = 2;
    Id share{}, account{};
    share[0] = account[1] = 3;
    const auto identity = manifest::SigningIdentity::from_seed(seed);
    auto sealed = member_card::seal(share_key, share, account, 1, 1, *card, identity);
    if (!sealed) {
        // Only a card too large for the seal may fail.
        if (sealed.error() != Error::Format || size < 4000) std::abort();
        return 0;
    }
    auto opened = member_card::open(share_key, share, account, 1, 1, sealed->sealed,
                                    sealed->signature, identity.public_key(), 1);
    if (!opened || !(*opened == *card)) std::abort();
    return 0;
}

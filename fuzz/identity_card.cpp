// Identity cards made by our own writer for an account the input chooses,
// then head fields the input overrides (magic, version, account, signing key,
// digest) and the head signed again with the fixed identity, so `read_card`
// gets past its signature check; some runs keep the edits unsigned. Whatever
// reads checks against its own keys and gives a safety number of the fixed
// shape with any other card.
#include <cstdlib>
#include <string_view>

#include "card.hpp"
#include "share.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;

namespace {

constexpr std::size_t signed_size = 85;

const manifest::SigningIdentity& identity() {
    static const auto id = [] {
        Key seed;
        seed[0] = 7;
        return manifest::SigningIdentity::from_seed(seed);
    }();
    return id;
}

const Bytes& receiving_key() {
    static const Bytes key = [] {
        Key seed;
        seed[0] = 9;
        return share::ReceivingKey::from_seed(seed).public_key();
    }();
    return key;
}

void check_read(const card::IdentityCard& c) {
    card::IdentityCard other = c;
    other.account[15] ^= 1;
    auto number = card::safety_number(c, other);
    auto qr = card::safety_qr(other, c);
    if (!number || number->size() != card::safety_number_size || !qr ||
        qr->size() != card::safety_qr_size)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    Id account = in.fixed<16>();
    account[0] |= 1;
    auto made = card::make_card(account, identity(), receiving_key());
    if (!made) std::abort();
    Bytes bytes(made->begin(), made->end());

    if ((mode & 3) == 0) {
        // Unchanged: it reads and checks as made.
        auto c = card::check_card(bytes, account, identity().public_key(), receiving_key());
        if (!c || c->account != account) std::abort();
        check_read(*c);
        return 0;
    }
    // Overrides of head fields, each an offset below the signature and bytes.
    const std::size_t count = in.byte() % 5 + 1;
    for (std::size_t i = 0; i < count && !in.empty(); ++i) {
        const std::size_t at = in.byte() % signed_size;
        const ByteView value = in.sized(signed_size - at);
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (mode & 4) {
        // A signing key of the input's choice (small-order or no point at all).
        const ByteView key = in.bytes(32);
        std::copy(key.begin(), key.end(), bytes.begin() + 21);
    }
    if (mode & 8) {
        const ByteView head(bytes.data(), signed_size);
        const auto sig =
            identity().sign(concat({view(std::string_view("QEL identity card v1")), head}));
        std::copy(sig.begin(), sig.end(), bytes.begin() + signed_size);
    }
    kovra_fuzz::edit(in, bytes, (mode & 16) ? 2 : 0);

    auto c = card::read_card(bytes);
    if (!c) return 0;
    check_read(*c);
    // The card reads only with the key it names; any other receiving key fails.
    auto checked = card::check_card(bytes, c->account, c->signing_key, receiving_key());
    if (checked.has_value() != (c->receiving_digest == card::receiving_key_sha256(receiving_key())))
        std::abort();
    return 0;
}

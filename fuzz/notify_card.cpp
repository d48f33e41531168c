// Notify cards made by our own writer for a fixed pair and identity, then
// fields the input overrides (magic, version, account, generation, parts of
// the public key), signed again in some runs, and edited in others. A card
// signed again after its overrides passes the check whenever it reads; a card
// of another account or below the lowest generation never does.
#include <cstdlib>
#include <string_view>

#include "notify/key.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;
using kovra_fuzz::id_of;
using kovra_fuzz::key_of;
namespace key = notify::key;

namespace {

const manifest::SigningIdentity& identity() {
    static const auto id = manifest::SigningIdentity::from_seed(key_of(7));
    return id;
}

const Bytes& made_card() {
    static const Bytes card =
        notify::NotifyKey::derive(key_of(3), id_of(0x31), 1)->card(identity());
    return card;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    Bytes bytes = made_card();
    const ByteView identity_key(identity().public_key());

    if ((mode & 3) == 0) {
        auto c = key::check_card(bytes, id_of(0x31), identity_key, 1);
        if (!c || c->generation != 1) std::abort();
        return 0;
    }
    const std::size_t count = in.byte() % 5 + 1;
    for (std::size_t i = 0; i < count && !in.empty(); ++i) {
        // Mostly the head; now and then somewhere in the public key.
        const std::size_t at =
            in.byte() % 4 == 0 ? in.u16() % key::card_signed_size : in.byte() % 25;
        const ByteView value = in.sized(key::card_signed_size - at);
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const bool resigned = mode & 4;
    if (resigned) {
        const ByteView head(bytes.data(), key::card_signed_size);
        const auto sig =
            identity().sign(concat({view(std::string_view("QEL notify card v1")), head}));
        std::copy(sig.begin(), sig.end(), bytes.begin() + key::card_signed_size);
    }
    const bool edited = mode & 8;
    if (edited) kovra_fuzz::edit(in, bytes, 2);

    auto c = key::read_card(bytes);
    if (!c) {
        if (key::check_card(bytes, id_of(0x31), identity_key, 0)) std::abort();
        return 0;
    }
    auto checked = key::check_card(bytes, c->account, identity_key, 0);
    if (resigned && !edited && !checked) std::abort();
    if (checked && !(*checked == *c)) std::abort();
    Id other = c->account;
    other[0] ^= 1;
    if (key::check_card(bytes, other, identity_key, 0)) std::abort();
    if (c->generation != 0xFFFFFFFFu &&
        key::check_card(bytes, c->account, identity_key, c->generation + 1))
        std::abort();
    return 0;
}

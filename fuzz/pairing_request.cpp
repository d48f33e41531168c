// A real pairing request, made under a counting random source for a name the
// input chooses, then fields the input overrides (id, account, device, keys,
// time, name length, the sealed name re-sealed or edited) before the enrolled
// side checks it against the text's key. The text's digest follows the edited
// record, so every check behind it is reached. An untouched request is
// accepted, approved, accepted back and its proof verifies.
#include <cstdlib>

#include "padded.hpp"
#include "pairing.hpp"
#include "share.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;

namespace {

constexpr std::uint64_t now = 1'700'000'000'000;

struct Keys {
    share::ReceivingKey receiving;
    manifest::SigningIdentity signing;
    Id account{};
    Id device{};
};

const Keys& keys() {
    static const Keys k = [] {
        Key seed;
        seed[0] = 3;
        auto receiving = share::ReceivingKey::from_seed(seed);
        seed[0] = 4;
        Keys out{std::move(receiving), manifest::SigningIdentity::from_seed(seed), {}, {}};
        out.account[0] = 0x11;
        out.device[0] = 0x22;
        return out;
    }();
    return k;
}

// Field offsets of the record and their sizes.
struct Field {
    std::size_t at, size;
};
constexpr Field fields[] = {{0, 4},   {4, 1},     {5, 16},   {21, 16}, {37, 16},
                            {53, 32}, {85, 1216}, {1301, 8}, {1309, 2}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    kovra_fuzz::CountingSource counter;
    random::ScopedSource scoped(counter);
    const Keys& k = keys();

    const std::uint8_t mode = in.byte();
    const ByteView name = in.sized(255);
    auto pending = pairing::request(k.account, k.device, k.signing.public_key(), k.receiving, name,
                                    now - (in.byte() % 180) * 1000u);
    if (!pending) std::abort();
    auto scanned = pairing::scan(std::string_view(pending->text.data(), pending->text.size()));
    if (!scanned) std::abort();

    Bytes record = pending->record;
    if (mode & 1) {
        const std::size_t count = in.byte() % 4 + 1;
        for (std::size_t i = 0; i < count && !in.empty(); ++i) {
            const Field f = fields[in.byte() % std::size(fields)];
            const ByteView value = in.bytes(f.size);
            std::copy(value.begin(), value.end(),
                      record.begin() + static_cast<std::ptrdiff_t>(f.at));
        }
    }
    if (mode & 2) {
        // A new sealed name of any length under the text's key, length field kept.
        Bytes aad =
            concat({view(std::string_view("QEL pairing name")), ByteView(record).subspan(5, 16),
                    ByteView(record).subspan(21, 16), ByteView(record).subspan(37, 16)});
        const ByteView plain = in.sized(255);
        const std::size_t max = in.byte() % 2 ? pairing::max_name : plain.size();
        if (auto sealed = padded::seal(scanned->key, plain, aad, max)) {
            record.resize(pairing::record_head_size);
            append(record, *sealed);
        }
    }
    if (mode & 4) kovra_fuzz::edit(in, record);
    if (mode & 8) {
        // The length field follows the record, so the name is opened.
        const std::size_t tail = record.size() > pairing::record_head_size
                                     ? record.size() - pairing::record_head_size
                                     : 0;
        if (record.size() >= pairing::record_head_size) {
            record[1309] = static_cast<std::uint8_t>(tail >> 8);
            record[1310] = static_cast<std::uint8_t>(tail);
        }
    }
    if ((mode & 15) != 0) scanned->digest = prim::sha256(record);
    if (mode & 16) scanned->id = take<16>(ByteView(record).subspan(5, 16));

    auto req = pairing::check(*scanned, record, k.account, now);
    if ((mode & 31) == 0 && !req) std::abort();
    if (!req) return 0;
    if (req->account != k.account || req->digest != scanned->digest ||
        req->receiving_key.size() != share::public_key_size || req->name.size() > pairing::max_name)
        std::abort();
    if (!(mode & 32)) return 0;
    Key account_key;
    account_key[0] = 5;
    auto approval = pairing::approve(*req, account_key);
    if (!approval) return 0;
    Bytes sealed = approval->sealed;
    if (mode & 64) kovra_fuzz::edit(in, sealed, 2);
    auto accepted = pairing::accept(*pending, k.receiving, k.signing, sealed);
    const bool original = (mode & 95) == 0;  // no edit of any kind
    if (original && (!accepted || !(accepted->account_key == account_key))) std::abort();
    if (!accepted) return 0;
    auto proof = pairing::check_proof(*req, *approval, accepted->proof);
    if (original && !proof) std::abort();
    return 0;
}

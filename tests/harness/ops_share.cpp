// Sealed share keys, for checking their layout against an independent HPKE.
#include "harness/ops.hpp"
#include "share.hpp"

namespace harness {

using namespace kovra_ridez_core;

// Seals a share key to a recipient's public key and opens it again from the recipient's seed. Both
// ops take the account, share, folder and version as arguments, while the digest is needed only
// for sealing.
HARNESS_OP("share_seal_key", [](const json& a) -> std::expected<json, Error> {
    Bytes pk = hex_arg(a, "pk"), digest = hex_arg(a, "digest");
    // take<32> needs exactly 32 bytes; another length is answered as Error::Format.
    if (digest.size() != 32) return std::unexpected(Error::Format);
    share::Recipient recipient{id_arg(a, "account"), take<32>(digest)};
    auto sealed = share::seal_share_key(recipient, pk, key_arg(a, "key"), id_arg(a, "share"),
                                        id_arg(a, "folder"), a.at("version").get<std::uint32_t>());
    if (!sealed) return std::unexpected(sealed.error());
    return json{{"sealed", hex(*sealed)}};
});

HARNESS_OP("share_open_key", [](const json& a) -> std::expected<json, Error> {
    auto rk = share::ReceivingKey::from_seed(key_arg(a, "seed"));
    Bytes sealed = hex_arg(a, "sealed");
    // Repeat the share, folder, version and account given to share_seal_key, since the answer
    // there holds only the sealed bytes.
    auto key = share::open_share_key(rk, sealed, id_arg(a, "share"), id_arg(a, "folder"),
                                     a.at("version").get<std::uint32_t>(), id_arg(a, "account"));
    if (!key) return std::unexpected(key.error());
    return json{{"key", hex(key->view())}};
});

}  // namespace harness

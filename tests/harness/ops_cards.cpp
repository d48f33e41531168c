// Identity cards and safety numbers, for checking them against cards and
// digits made elsewhere.
#include <stdexcept>

#include "card.hpp"
#include "contacts.hpp"
#include "harness/ops.hpp"
#include "member_card.hpp"
#include "share.hpp"

namespace harness {

using namespace kovra_ridez_core;

namespace {

// A card read in full and of the account it is said to be of.
std::expected<card::IdentityCard, Error> card_of(const json& a, const char* account,
                                                 const char* card) {
    auto read = card::read_card(hex_arg(a, card));
    if (!read) return std::unexpected(read.error());
    // The card names its own account, so a readable card given for another account is refused here
    // rather than used for the wrong person.
    if (read->account != id_arg(a, account)) return std::unexpected(Error::Refused);
    return *read;
}

// A missing field throws in at(), which handle_line answers with Format.
std::uint32_t u32_field(const json& a, const char* field) {
    return a.at(field).get<std::uint32_t>();
}

// Uses the same keys as card_from_json, so a card returned by member_card_open can be passed back
// to member_card_seal.
json card_json(const member_card::MemberCard& card) {
    // Starts as an array so that a card without devices gives [] and not null.
    json devices = json::array();
    for (const auto& d : card.devices)
        devices.push_back({{"id", hex(d.id)}, {"key", hex(d.key)}, {"name", d.name}});
    return json{{"name", card.name}, {"devices", devices}};
}

member_card::MemberCard card_from_json(const json& j) {
    member_card::MemberCard card{.name = j.at("name").get<std::string>(), .devices = {}};
    for (const auto& d : j.at("devices")) {
        Bytes key = hex_arg(d, "key");
        // Throws instead of returning an error because this function returns a plain card; the
        // caller still sees Format.
        if (key.size() != 32) throw std::invalid_argument("key");
        card.devices.push_back(
            {.id = id_arg(d, "id"), .key = take<32>(key), .name = d.at("name").get<std::string>()});
    }
    return card;
}

}  // namespace

// The card of an identity seed and a receiving key derived from its own seed.
HARNESS_OP("identity_card", [](const json& a) -> std::expected<json, Error> {
    auto identity = manifest::SigningIdentity::from_seed(key_arg(a, "seed"));
    // The receiving key has a seed separate from the signing seed. Its public half goes into the
    // card and is also returned, so a test can compare it without parsing the card.
    Bytes receiving = share::ReceivingKey::from_seed(key_arg(a, "receiving_seed")).public_key();
    auto made = card::make_card(id_arg(a, "account"), identity, receiving);
    if (!made) return std::unexpected(made.error());
    return json{{"card", hex(*made)}, {"receiving_key", hex(receiving)}};
});

// Each card is checked against its stated account before anything is computed, and the first
// failure ends the request. The number and the QR content come from the same two cards, and both
// must succeed for either to be returned.
HARNESS_OP("safety_number", [](const json& a) -> std::expected<json, Error> {
    auto first = card_of(a, "a_account", "a_card");
    if (!first) return std::unexpected(first.error());
    auto second = card_of(a, "b_account", "b_card");
    if (!second) return std::unexpected(second.error());
    auto number = card::safety_number(*first, *second);
    if (!number) return std::unexpected(number.error());
    auto qr = card::safety_qr(*first, *second);
    if (!qr) return std::unexpected(qr.error());
    return json{{"number", *number}, {"qr", *qr}};
});

HARNESS_OP("member_card_seal", [](const json& a) -> std::expected<json, Error> {
    // The identity is used twice: to seal the card and, through its public key, to fill
    // "identity_key" in the answer.
    auto identity = manifest::SigningIdentity::from_seed(key_arg(a, "seed"));
    auto sealed =
        member_card::seal(key_arg(a, "share_key"), id_arg(a, "share"), id_arg(a, "account"),
                          u32_field(a, "key_version"), u32_field(a, "revision"),
                          card_from_json(a.at("card")), identity);
    if (!sealed) return std::unexpected(sealed.error());
    // These three fields have the names member_card_open reads. A test can copy them into that
    // request, adding the same share key, ids, key version and revision, plus a minimum revision.
    return json{{"sealed", hex(sealed->sealed)},
                {"signature", hex(sealed->signature)},
                {"identity_key", hex(identity.public_key())}};
});

// The values given beside the sealed bytes have the same field names as in member_card_seal, with
// "min_revision" as the one extra number.
HARNESS_OP("member_card_open", [](const json& a) -> std::expected<json, Error> {
    auto card = member_card::open(key_arg(a, "share_key"), id_arg(a, "share"), id_arg(a, "account"),
                                  u32_field(a, "key_version"), u32_field(a, "revision"),
                                  hex_arg(a, "sealed"), hex_arg(a, "signature"),
                                  hex_arg(a, "identity_key"), u32_field(a, "min_revision"));
    if (!card) return std::unexpected(card.error());
    return json{{"card", card_json(*card)}};
});

// Opens a sealed book and seals it again under a new revision.
HARNESS_OP("contacts_reseal", [](const json& a) -> std::expected<json, Error> {
    // The key and account are read once and serve both opening and sealing, so only the revision
    // changes between the two forms. The returned count is that of the opened book.
    const Key key = key_arg(a, "key");
    const Id account = id_arg(a, "account");
    auto book = contacts::ContactBook::open(key, account, a.at("revision").get<std::uint64_t>(),
                                            hex_arg(a, "sealed"),
                                            a.at("min_revision").get<std::uint64_t>());
    if (!book) return std::unexpected(book.error());
    auto sealed = book->seal(key, account, a.at("new_revision").get<std::uint64_t>());
    if (!sealed) return std::unexpected(sealed.error());
    return json{{"sealed", hex(*sealed)}, {"contacts", book->entries().size()}};
});

}  // namespace harness

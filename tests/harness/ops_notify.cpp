// Notify keys, cards, notice bodies and sealed notices, for checking them
// against HKDF, X-Wing HPKE, Ed25519 and CBOR done elsewhere.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cbor.hpp"
#include "core/notice_directory.hpp"
#include "harness/ops.hpp"
#include "notify/body.hpp"
#include "notify/key.hpp"
#include "notify/open.hpp"
#include "notify/seal.hpp"

namespace harness {

using namespace kovra_ridez_core;
using notify::NoticeBody;
using test_support::NoticeDirectory;
using test_support::NoticePerson;
using test_support::NoticePlace;

namespace {

// Lets a test derive notify keys, make and check cards, encode and decode notice bodies, and seal
// and open whole notices, with JSON in and out. The helpers turn JSON into bodies and directories,
// and bodies and notices back into JSON; the ops join them to the library. A full run goes from
// notify_card to notify_seal, which takes that card, and on to notify_open, which derives the keys
// again from the account key and the generations listed. Times in milliseconds travel as decimal
// text both ways.
std::optional<Id> notice_opt_id(const json& a, const char* field) {
    if (!a.contains(field)) return std::nullopt;
    return id_arg(a, field);
}

// Absent and empty are different: a missing field gives nullopt, while "" gives a present, empty
// text. A JSON null counts as present and throws, since it is not a string.
std::optional<std::string> notice_opt_text(const json& a, const char* field) {
    if (!a.contains(field)) return std::nullopt;
    return a.at(field).get<std::string>();
}

// A body from its one-letter fields; "e" as a decimal text (it may pass 2^53).
NoticeBody body_from_json(const json& j) {
    NoticeBody b;
    // Only "t" is required. The counts and "k" fall back to 0, and the remaining fields stay unset
    // when their key is missing.
    b.kind = static_cast<notify::NoticeKind>(j.at("t").get<std::uint32_t>());
    b.share = notice_opt_id(j, "s");
    b.family = notice_opt_id(j, "f");
    b.space_kind = j.value("k", std::uint8_t{0});
    b.space_name = notice_opt_text(j, "a");
    b.sub_name = notice_opt_text(j, "u");
    b.item_name = notice_opt_text(j, "n");
    b.photos = j.value("p", 0u);
    b.videos = j.value("v", 0u);
    b.files = j.value("d", 0u);
    b.folders = j.value("c", 0u);
    b.folder = notice_opt_id(j, "i");
    b.member = notice_opt_id(j, "m");
    if (j.contains("e")) b.until_ms = std::stoull(j.at("e").get<std::string>());
    // Tested by key rather than value, so a percent of 0 is kept apart from no percent at all.
    if (j.contains("r")) b.percent = j.at("r").get<std::uint32_t>();
    b.sender_name = notice_opt_text(j, "g");
    return b;
}

// The code comes in beside the body because decoding returns it separately from the body's own
// kind. "k" and the four counts are written even when 0, unlike the optional fields, so a body
// encoded without "p" decodes to one showing "p" as 0.
json body_json(const NoticeBody& b, std::uint32_t code) {
    json j{{"t", code}};
    const auto put_id = [&](const char* k, const std::optional<Id>& id) {
        if (id) j[k] = hex(*id);
    };
    const auto put_text = [&](const char* k, const std::optional<std::string>& t) {
        if (t) j[k] = *t;
    };
    put_id("s", b.share);
    put_id("f", b.family);
    j["k"] = b.space_kind;
    put_text("a", b.space_name);
    put_text("u", b.sub_name);
    put_text("n", b.item_name);
    j["p"] = b.photos;
    j["v"] = b.videos;
    j["d"] = b.files;
    j["c"] = b.folders;
    put_id("i", b.folder);
    put_id("m", b.member);
    // Text keeps the value exact for readers that hold numbers as doubles, where 9007199254740993
    // would turn into 9007199254740992.
    if (b.until_ms) j["e"] = std::to_string(*b.until_ms);
    if (b.percent) j["r"] = *b.percent;
    put_text("g", b.sender_name);
    return j;
}

// The same three inputs must be given again to get the same pair, which is how notify_open
// recovers the keys behind a card made by notify_card.
std::expected<notify::NotifyKey, Error> notify_pair_of(const json& a, std::uint32_t generation) {
    auto k = notify::NotifyKey::derive(key_arg(a, "account_key"), id_arg(a, "account"), generation);
    if (!k) return std::unexpected(k.error());
    // Moves the pair out of the local result, so the seed is handed on to the caller's result and
    // not deliberately duplicated.
    return std::move(*k);
}

NoticeDirectory notice_directory_from_json(const json& j) {
    NoticeDirectory d;
    d.account = id_arg(j, "account");
    for (const auto& e : j.value("accounts", json::array())) {
        Bytes key = hex_arg(e, "key");
        // Checked before take<32>, which needs the full 32 bytes; the exception names the field.
        if (key.size() != 32) throw std::invalid_argument("key");
        // Entries are stored by account id, so a later entry for the same account replaces the
        // earlier one. A person without "verified" counts as not verified.
        d.accounts[id_arg(e, "account")] =
            NoticePerson{take<32>(key), notice_opt_text(e, "name"), e.value("verified", false)};
    }
    // Name, kind and origin must be given for each space; only "mark" has a default. A repeated id
    // keeps the last entry.
    for (const auto& e : j.value("spaces", json::array()))
        d.spaces[id_arg(e, "id")] =
            NoticePlace{e.at("name").get<std::string>(), e.at("kind").get<std::uint8_t>(),
                             e.at("origin").get<std::uint8_t>(), e.value("mark", std::uint8_t{0})};
    return d;
}

// Fields that the notice always has are written first, zero counts included. The optional ones
// appear only when set, so a missing key means the opened notice had no such value.
json notice_json(const notify::Notice& n) {
    json j{{"source", static_cast<int>(n.source)},
           {"code", n.code},
           {"batch", hex(n.batch)},
           {"seq", n.seq},
           {"sent_ms", std::to_string(n.sent_ms)},
           {"photos", n.photos},
           {"videos", n.videos},
           {"files", n.files},
           {"folders", n.folders}};
    // "code" is written regardless, but "kind" only when the notice has one; it is turned back
    // into its number so that the two can be compared.
    if (n.kind) j["kind"] = notify::body::code(*n.kind);
    // Two levels of absence: without a sender there is no "sender" key, and a sender without a
    // name gives an object holding only the account and the verified flag.
    if (n.sender) {
        j["sender"] = {{"account", hex(n.sender->account)}, {"verified", n.sender->verified}};
        if (n.sender->name) j["sender"]["name"] = *n.sender->name;
    }
    if (n.space) {
        json s{{"kind", n.space->kind}, {"origin", n.space->origin}, {"mark", n.space->mark}};
        if (n.space->name) s["name"] = *n.space->name;
        if (n.space->id) s["id"] = hex(*n.space->id);
        j["space"] = s;
    }
    if (n.until_ms) j["until_ms"] = std::to_string(*n.until_ms);
    if (n.sub_name) j["sub_name"] = *n.sub_name;
    if (n.item_name) j["item_name"] = *n.item_name;
    if (n.percent) j["percent"] = *n.percent;
    if (n.family) j["family"] = hex(*n.family);
    if (n.folder) j["folder"] = hex(*n.folder);
    if (n.member) j["member"] = hex(*n.member);
    return j;
}

}  // namespace

// The pair of an account key, account and generation.
HARNESS_OP("notify_key", [](const json& a) -> std::expected<json, Error> {
    auto k = notify_pair_of(a, a.at("generation").get<std::uint32_t>());
    if (!k) return std::unexpected(k.error());
    return json{{"seed", hex(k->seed.view())}, {"public_key", hex(k->public_key)}};
});

HARNESS_OP("notify_card", [](const json& a) -> std::expected<json, Error> {
    auto k = notify_pair_of(a, a.at("generation").get<std::uint32_t>());
    if (!k) return std::unexpected(k.error());
    auto identity = manifest::SigningIdentity::from_seed(key_arg(a, "identity_seed"));
    // The public key goes out with the card under the name notify_check_card reads, so this answer
    // can be passed on to it with the account added.
    return json{{"card", hex(k->card(identity))}, {"identity_key", hex(identity.public_key())}};
});

HARNESS_OP("notify_check_card", [](const json& a) -> std::expected<json, Error> {
    // Here the card is checked against a given account and identity key. A missing "lowest" is
    // passed as 0.
    auto c = notify::key::check_card(hex_arg(a, "card"), id_arg(a, "account"),
                                     hex_arg(a, "identity_key"), a.value("lowest", 0u));
    if (!c) return std::unexpected(c.error());
    return json{{"account", hex(c->account)}, {"generation", c->generation}, {"key", hex(c->key)}};
});

HARNESS_OP("notify_body_encode", [](const json& a) -> std::expected<json, Error> {
    auto e = body_from_json(a.at("body")).encode();
    if (!e) return std::unexpected(e.error());
    return json{{"bytes", hex(*e)}};
});

HARNESS_OP("notify_body_decode", [](const json& a) -> std::expected<json, Error> {
    auto d = notify::body::decode(hex_arg(a, "bytes"));
    if (!d) return std::unexpected(d.error());
    return json{{"body", body_json(d->body, d->code)}};
});

// A notice to the card, signed with the identity seed unless "unsigned".
HARNESS_OP("notify_seal", [](const json& a) -> std::expected<json, Error> {
    // Reads the card from its bytes alone; no account or identity key is compared at this step,
    // unlike in notify_check_card.
    auto card = notify::key::read_card(hex_arg(a, "card"));
    if (!card) return std::unexpected(card.error());
    const auto identity = manifest::SigningIdentity::from_seed(key_arg(a, "identity_seed"));
    // An unsigned notice is asked for by passing a null signer. The identity seed is still read
    // above, so it must be given even then, and so must "sender".
    const bool is_signed = !a.value("unsigned", false);
    auto sealed = notify::seal(is_signed ? &identity : nullptr, id_arg(a, "sender"), *card,
                               body_from_json(a.at("body")), id_arg(a, "batch"),
                               a.at("seq").get<std::int32_t>(),
                               std::stoull(a.at("sent_ms").get<std::string>()));
    if (!sealed) return std::unexpected(sealed.error());
    return json{{"sealed", hex(*sealed)}};
});

// Opens with the pairs of the given generations of the directory's account.
HARNESS_OP("notify_open", [](const json& a) -> std::expected<json, Error> {
    const NoticeDirectory d = notice_directory_from_json(a.at("directory"));
    std::vector<notify::NotifyKey> keys;
    for (const auto& g : a.at("generations")) {
        // One generation that fails to derive ends the whole op, even if another listed key could
        // open the notice.
        auto k =
            notify::NotifyKey::derive(key_arg(a, "account_key"), d.account, g.get<std::uint32_t>());
        if (!k) return std::unexpected(k.error());
        keys.push_back(std::move(*k));
    }
    // The span only refers to keys, so the vector must be complete before this call and outlive
    // it. The current time is an argument, which keeps results independent of the machine's clock.
    auto n =
        notify::open::open_notice(std::span<const notify::NotifyKey>(keys), d, hex_arg(a, "sealed"),
                                  std::stoull(a.at("now_ms").get<std::string>()));
    if (!n) return std::unexpected(n.error());
    return json{{"notice", notice_json(*n)}};
});

}  // namespace harness

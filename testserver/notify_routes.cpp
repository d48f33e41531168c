// The notice endpoints: an account's notify card under its key generation,
// the look-up of other accounts' cards, and the relay of sealed copies to
// their recipients' event streams.
#include <algorithm>

#include "notices.hpp"
#include "keys.hpp"
#include "manifest.hpp"
#include "notify/key.hpp"
#include "prim/base64.hpp"
#include "server.hpp"
#include "uploads.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace notices {
namespace {

constexpr std::uint32_t max_seq = 2'147'483'647;

Account* account_of(State& state, std::string_view uuid) {
    for (auto& [name, a] : state.accounts)
        if (a.id == uuid) return &a;
    return nullptr;
}

// The Ed25519 key the account's identity names; none without an identity.
std::optional<Bytes> identity_key(const Account& a) {
    if (!a.identity) return std::nullopt;
    const auto body = parse_object(*a.identity);
    const auto key = body ? text_field(*body, "signingKey") : std::nullopt;
    return key ? core::prim::from_base64url(*key) : std::nullopt;
}

// The generation of a notify card that `a` signed for itself; none for any
// other bytes.
std::optional<std::uint32_t> checked_generation(const Account& a, core::ByteView card) {
    const auto key = identity_key(a);
    const auto id = uploads::uuid_bytes(a.id);
    if (!key || !id) return std::nullopt;
    const auto checked = core::notify::key::check_card(card, *id, *key, 0);
    if (!checked) return std::nullopt;
    return checked->generation;
}

// A well-formed card of `a` for `generation`, signed by a key that is not its identity.
std::optional<std::string> forged_card(const Account& a, std::uint32_t generation) {
    const auto id = uploads::uuid_bytes(a.id);
    const auto account_key = core::keys::random_key();
    const auto seed = core::keys::random_key();
    if (!id || !account_key || !seed) return std::nullopt;
    const auto pair = core::notify::NotifyKey::derive(*account_key, *id, generation);
    if (!pair) return std::nullopt;
    return core::prim::base64url(pair->card(core::manifest::SigningIdentity::from_seed(*seed)));
}

// The card served for `user` after the switch's lies; none when there is none.
std::optional<std::string> served_card(Notices& n, const std::string& user) {
    const auto own = [&](const std::string& who) -> std::optional<std::string> {
        const auto h = n.held.find(who);
        return h == n.held.end() ? std::nullopt : h->second.card;
    };
    const auto lie = n.lies.find(user);
    if (lie == n.lies.end()) return own(user);
    Lie& l = lie->second;
    std::optional<std::string> card;
    switch (l.serve) {
        case Lie::Serve::Own: card = own(user); break;
        case Lie::Serve::Older: {
            const auto h = n.held.find(user);
            card = h == n.held.end() || h->second.older.empty() ? own(user)
                                                                 : h->second.older.back();
            break;
        }
        case Lie::Serve::Other: card = own(l.other); break;
        case Lie::Serve::Card: card = l.card; break;
    }
    if (l.times && --*l.times == 0) n.lies.erase(lie);
    return card;
}

// Whether `kind` may travel with the id under `key`.
bool topic_ok(std::string_view kind, std::string_view key) {
    if (kind == "content") return key == "share";
    return kind == "invite" || kind == "family";
}

}  // namespace
}  // namespace notices

void Server::notify_routes() {
    auto ridez = [this](SignedHandler fn) { return signed_route(std::move(fn)); };

    // The caller's notify card. A card below the held generation is refused
    // with the generation held, so every device follows the highest one.
    http_.Put("/v1/identity/notify-card",
              ridez([this](const httplib::Request& req, httplib::Response& res, const Caller& who) {
                  const auto body = parse_object(req.body);
                  const auto text = body ? text_field(*body, "card") : std::nullopt;
                  const auto card = text ? core::prim::from_base64url(*text) : std::nullopt;
                  const auto generation =
                      card ? notices::checked_generation(*who.account, *card) : std::nullopt;
                  if (!generation) return refuse(res, 400, "bad_request");
                  const std::string& user = who.account->username;
                  notices::Held& held = notices_.held[user];
                  auto& conflicts = notices_.conflicts[user];
                  if (!conflicts.empty()) {
                      const std::uint32_t revision = conflicts.front();
                      conflicts.pop_front();
                      return reply(res, 409, json{{"error", "exists"}, {"revision", revision}});
                  }
                  if (*generation < held.generation)
                      return reply(res, 409,
                                   json{{"error", "exists"}, {"revision", held.generation}});
                  const std::string canonical = core::prim::base64url(*card);
                  if (held.card && *held.card != canonical) held.older.push_back(*held.card);
                  held.generation = *generation;
                  held.card = canonical;
                  reply(res, 200, json::object());
              }));

    // The cards of the accounts asked for, in the order asked; accounts
    // without a card are left out.
    http_.Get("/v1/notify/cards",
              ridez([this](const httplib::Request& req, httplib::Response& res, const Caller&) {
                  const std::string asked = req.get_param_value("accounts");
                  std::vector<std::string> ids;
                  for (std::size_t at = 0; at <= asked.size();) {
                      const std::size_t comma = std::min(asked.find(',', at), asked.size());
                      ids.push_back(asked.substr(at, comma - at));
                      at = comma + 1;
                  }
                  if (asked.empty() || ids.size() > notices::max_asked)
                      return refuse(res, 400, "bad_request");
                  json cards = json::array();
                  for (const std::string& id : ids) {
                      const auto bytes = uploads::uuid_bytes(id);
                      if (id.size() != 36 || !bytes || *bytes == core::zero_id)
                          return refuse(res, 400, "bad_request");
                      Account* a = notices::account_of(state_, id);
                      if (!a) continue;
                      if (const auto card = notices::served_card(notices_, a->username))
                          cards.push_back(json{{"account", id}, {"card", *card}});
                  }
                  reply(res, 200, json{{"cards", cards}});
              }));

    // Relays each sealed copy sealed to its recipient's current generation
    // as the event "notice", with the share the post names; the others come
    // back as "stale". A recipient who muted the post's share gets nothing.
    http_.Post("/v1/notify", ridez([this](const httplib::Request& req, httplib::Response& res,
                                          const Caller& who) {
                   const auto body = parse_object(req.body);
                   if (!body) return refuse(res, 400, "bad_request");
                   const auto kind = text_field(*body, "kind");
                   const bool by_share = body->contains("share");
                   const bool by_family = body->contains("family");
                   const auto topic_id = text_field(*body, by_share ? "share" : "family");
                   const auto batch = text_field(*body, "batch");
                   const auto seq = body->find("seq");
                   const auto copies = body->find("notices");
                   if (!kind || by_share == by_family || !topic_id || !id_of(*topic_id) ||
                       !notices::topic_ok(*kind, by_share ? "share" : "family") || !batch ||
                       !id_of(*batch) || seq == body->end() || !seq->is_number_unsigned() ||
                       seq->get<std::uint64_t>() == 0 ||
                       seq->get<std::uint64_t>() > notices::max_seq || copies == body->end() ||
                       !copies->is_array() || copies->empty())
                       return refuse(res, 400, "bad_request");
                   if (copies->size() > notices::max_copies)
                       return refuse(res, 413, "too_many_recipients");
                   struct Copy {
                       Account* to;
                       std::uint32_t revision;
                       std::string payload;
                   };
                   std::vector<Copy> checked;
                   for (const json& c : *copies) {
                       const auto account = c.is_object() ? text_field(c, "account") : std::nullopt;
                       const auto payload = c.is_object() ? text_field(c, "payload") : std::nullopt;
                       const auto raw = payload ? core::prim::from_base64url(*payload) : std::nullopt;
                       const auto revision = c.is_object() ? c.find("revision") : c.end();
                       if (!account || !raw || revision == c.end() ||
                           !revision->is_number_unsigned() ||
                           revision->get<std::uint64_t>() > UINT32_MAX ||
                           std::ranges::find(notices::sealed_sizes, raw->size()) ==
                               std::end(notices::sealed_sizes))
                           return refuse(res, 400, "bad_request");
                       Account* to = notices::account_of(state_, *account);
                       if (!to) return refuse(res, 404, "not_found");
                       checked.push_back(
                           {to, static_cast<std::uint32_t>(revision->get<std::uint64_t>()),
                            *payload});
                   }
                   json stale = json::array();
                   for (const Copy& c : checked) {
                       const auto held = notices_.held.find(c.to->username);
                       if (held == notices_.held.end() || !held->second.card ||
                           held->second.generation != c.revision) {
                           stale.push_back(c.to->id);
                           continue;
                       }
                       json event{{"b", c.payload}};
                       if (by_share) {
                           const auto& muted = push_.by_account[c.to->id].muted;
                           if (std::ranges::find(muted, *topic_id) != muted.end()) continue;
                           event["s"] = *topic_id;
                       }
                       state_.publish(c.to->username, "notice", event.dump());
                   }
                   json logged = *body;
                   logged["from"] = who.account->username;
                   notices_.posts.push_back(std::move(logged));
                   reply(res, 200, json{{"stale", stale}});
               }));

    notify_switches();
}

void Server::notify_switches() {
    // For the account "username": "generation" sets the generation held
    // (its card stays); "serve" names the card served for it instead of its
    // own ("older": the one before, "other": that of the account "other",
    // "forged": one of its id and generation signed by another key, "card":
    // the given bytes, "own": no lie), for "times" look-ups or until
    // changed; "conflicts" lists revisions that the next PUTs of its card are
    // refused with. Without an account, "clear" forgets the posts.
    http_.Post("/test/notify", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return refuse(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        if (body->value("clear", false)) notices_.posts.clear();
        const auto user = text_field(*body, "username");
        if (!user) return res.status = 204, void();
        if (!state_.accounts.contains(*user)) return refuse(res, 404, "not_found");
        if (const auto it = body->find("generation"); it != body->end()) {
            if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
                return refuse(res, 400, "bad_request");
            notices_.held[*user].generation = it->get<std::uint32_t>();
        }
        if (const auto it = body->find("conflicts"); it != body->end()) {
            if (!it->is_array()) return refuse(res, 400, "bad_request");
            std::deque<std::uint32_t> revisions;
            for (const json& r : *it) {
                if (!r.is_number_unsigned() || r.get<std::uint64_t>() > UINT32_MAX)
                    return refuse(res, 400, "bad_request");
                revisions.push_back(r.get<std::uint32_t>());
            }
            notices_.conflicts[*user] = std::move(revisions);
        }
        if (const auto serve = text_field(*body, "serve")) {
            notices::Lie lie;
            if (*serve == "own") {
                notices_.lies.erase(*user);
                return res.status = 204, void();
            }
            if (*serve == "older") {
                lie.serve = notices::Lie::Serve::Older;
            } else if (*serve == "other") {
                const auto other = text_field(*body, "other");
                if (!other || !state_.accounts.contains(*other))
                    return refuse(res, 400, "bad_request");
                lie.serve = notices::Lie::Serve::Other;
                lie.other = *other;
            } else if (*serve == "forged") {
                const auto held = notices_.held.find(*user);
                const auto card = notices::forged_card(
                    state_.accounts.at(*user),
                    held == notices_.held.end() ? 1 : std::max<std::uint32_t>(held->second.generation, 1));
                if (!card) return refuse(res, 500, "internal");
                lie.serve = notices::Lie::Serve::Card;
                lie.card = *card;
            } else if (*serve == "card") {
                const auto card = text_field(*body, "card");
                if (!card || !core::prim::from_base64url(*card))
                    return refuse(res, 400, "bad_request");
                lie.serve = notices::Lie::Serve::Card;
                lie.card = *card;
            } else {
                return refuse(res, 400, "bad_request");
            }
            if (const auto it = body->find("times"); it != body->end()) {
                if (!it->is_number_unsigned() || it->get<std::uint64_t>() == 0)
                    return refuse(res, 400, "bad_request");
                lie.times = it->get<std::uint64_t>();
            }
            notices_.lies[*user] = std::move(lie);
        }
        res.status = 204;
    });

    // The account "username"'s id, with the notify card it published and its
    // generation, so a test can seal notices to it without signing in:
    // {"account", "generation", "card"}, the card null before the first PUT.
    http_.Get("/test/notify/card", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state_.mu);
        const auto account = state_.accounts.find(req.get_param_value("username"));
        if (account == state_.accounts.end()) return refuse(res, 404, "not_found");
        const auto held = notices_.held.find(account->first);
        json out{{"account", account->second.id}, {"generation", 0}, {"card", nullptr}};
        if (held != notices_.held.end() && held->second.card) {
            out["generation"] = held->second.generation;
            out["card"] = *held->second.card;
        }
        reply(res, 200, out);
    });

    // What was posted to "/v1/notify" so far, each body as sent with the
    // sender's username under "from": {"posts": [...]}.
    http_.Get("/test/notify", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state_.mu);
        reply(res, 200, json{{"posts", notices_.posts}});
    });
}

}  // namespace ridez_testserver

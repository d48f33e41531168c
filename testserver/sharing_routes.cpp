// The sharing endpoints: the directory, contact books, shares with their
// chains, keys, cards and views, and the shared folders' feeds.
#include <algorithm>
#include <charconv>

#include "keys.hpp"
#include "manifest.hpp"
#include "prim/base64.hpp"
#include "random.hpp"
#include "share_chain.hpp"
#include "server.hpp"
#include "sharing.hpp"
#include "tree.hpp"
#include "uploads.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace {

// Bounds a chain both when a share is created and when a link is appended. A chain already holding
// this many links refuses the next one with 409.
constexpr std::size_t max_links = 10000;
constexpr std::size_t max_note = 1000;

// The extra fields travel beside the error code, which is written last and so wins over an extra
// field named "error". It returns void, so a handler can answer and stop with one return
// statement.
void fail(httplib::Response& res, int status, std::string_view code, json extra = json::object()) {
    extra["error"] = code;
    reply(res, status, extra);
}

// Takes the whole text as an unsigned decimal number or gives none. Empty text, "-1", "12x" and a
// value beyond 64 bits all fail, so a query parameter that was not sent ends in the callers' 400
// and not in a silent 0.
std::optional<std::uint64_t> number(const std::string& s) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Accounts are keyed by username, so finding one by its id means a scan. The pointer leads to the
// state's own entry, not to a copy, and is null when no id matches exactly.
Account* by_id(State& state, std::string_view uuid) {
    for (auto& [name, a] : state.accounts)
        if (a.id == uuid) return &a;
    return nullptr;
}

// The chain names accounts by binary id, so each account's text id is converted for the
// comparison. An id that does not convert compares as unequal and is passed over.
Account* by_bytes(State& state, const core::Id& id) {
    for (auto& [name, a] : state.accounts)
        if (uploads::uuid_bytes(a.id) == id) return &a;
    return nullptr;
}

// The signing key the account's identity names; none without an identity.
std::optional<Bytes> signing_key(const Account& a) {
    // Three things lead to none: no identity, an identity that does not parse or lacks the field,
    // and a key that is not valid base64url. The length is left to the callers, which need it to
    // match a key of fixed size.
    if (!a.identity) return std::nullopt;
    const auto body = parse_object(*a.identity);
    const auto key = body ? text_field(*body, "signingKey") : std::nullopt;
    return key ? core::prim::from_base64url(*key) : std::nullopt;
}

// Covers the roles a chain gives to members. The owner's seat gets its "owner" text directly where
// the seat is made.
std::string role_text(core::share_chain::Role r) {
    return r == core::share_chain::Role::Viewer ? "viewer" : "editor";
}

json card_record(const Account& a, const sharing::Card& c) {
    return json{{"account", a.id},
                {"revision", c.revision},
                {"sealed", c.sealed},
                {"signature", c.signature}};
}

// A card body's three fields, or none.
std::optional<sharing::Card> card_of(const json& body) {
    const auto rev = body.find("revision");
    const auto sealed = text_field(body, "sealed");
    const auto sig = text_field(body, "signature");
    if (rev == body.end() || !rev->is_number_unsigned() || !sealed || !sig) return std::nullopt;
    // The range is checked on the 64-bit value before narrowing: 4294967296 would otherwise turn
    // into revision 0. Revision 0 is refused because the first card is number 1. Decoding serves
    // as a check of form here, and the card keeps the text as it was sent.
    const auto r = rev->get<std::uint64_t>();
    if (r == 0 || r > UINT32_MAX || !core::prim::from_base64url(*sealed) ||
        !core::prim::from_base64url(*sig))
        return std::nullopt;
    return sharing::Card{static_cast<std::uint32_t>(r), *sealed, *sig};
}

// The node record as a member sees it: the root carries neither its parent
// nor its key, which are the owner's.
json shared_record(const Node& n, const sharing::Share& s) {
    json r = n.record();
    if (n.id == s.root && !n.deleted) {
        r.erase("parent");
        r.erase("wrappedKey");
    }
    // Lies are merged after the owner's fields are erased, so a lie can also put "parent" or
    // "wrappedKey" back into the root's record.
    if (const auto lie = s.node_lies.find(n.id); lie != s.node_lies.end()) r.update(lie->second);
    return r;
}

}  // namespace

// Registers the signed endpoints. The helper lambdas below are copied into the handlers, which run
// long after this function has returned. Handlers on a share mostly follow one path: find the
// caller's seat, check the request, change the share, announce it, answer with the caller's own
// record. In their paths the first group is the share id and the second, where there is one, the
// node id.
void Server::sharing_routes() {
    using sharing::Share;
    auto ridez = [this](SignedHandler fn) { return signed_route(std::move(fn)); };

    // Tells every account that sees the share that its list changed.
    auto announce = [this](Share& s) {
        // Ended seats are told too, since their record is where they learn of "removed" or "left".
        // Each account has its own sequence, so relisting comes first and the event carries the
        // number that this very account can fetch up to.
        s.updated_ms = now_ms();
        for (const auto& [user, seat] : s.seats) {
            const std::uint64_t seq = sharing_.relist(user, s.id);
            state_.publish(user, "shares", json{{"seq", seq}}.dump());
        }
    };
    // The share of the path when the caller holds a seat in it (an ended one
    // too when `ended` allows); answers 404 otherwise.
    // An ended seat still reads through its copy window.
    auto reads = [this](const Share& s, const std::string& user) {
        // The end itself is outside the window: with 5000 held, a read at 4999 passes and one at
        // 5000 does not.
        const auto held = s.held.find(user);
        return held != s.held.end() && now_ms() < held->second;
    };
    auto seated = [this, reads](const httplib::Request& req, httplib::Response& res, const Caller& who,
                         bool ended = false) -> Share* {
        // Relies on the share id being the first group of the route's pattern. An unknown share
        // and a share without a seat for the caller get the same 404, so the answer does not tell
        // them apart. The pointer leads into the shares map, so what handlers change through it
        // stays.
        const auto it = sharing_.shares.find(req.matches[1].str());
        if (it != sharing_.shares.end()) {
            const auto seat = it->second.seats.find(who.account->username);
            if (seat != it->second.seats.end() &&
                (ended || seat->second.ended.empty() || reads(it->second, seat->first)))
                return &it->second;
        }
        fail(res, 404, "not_found");
        return nullptr;
    };

    // ---- directory -----------------------------------------------------------
    auto entry = [this](httplib::Response& res, const Account* a) {
        // Callers pass null for an account they did not find, and it gets the same 404 as an
        // account without an identity or without a published card. Somebody therefore shows up in
        // the directory after both have been stored.
        if (!a || !a->identity || !sharing_.identity_cards.contains(a->username))
            return fail(res, 404, "not_found");
        const auto body = parse_object(*a->identity);
        json e{{"account", a->id},
               {"signingKey", text_field(*body, "signingKey").value_or("")},
               {"receivingKey", text_field(*body, "receivingKey").value_or("")},
               {"card", sharing_.identity_cards.at(a->username)}};
        // Merged over the finished entry, so a lie can replace single fields, such as one key, and
        // leave the others true.
        if (const auto lie = sharing_.directory_lies.find(a->id);
            lie != sharing_.directory_lies.end())
            e.update(lie->second);
        reply(res, 200, e);
    };
    const std::string account_path =
        "/v1/directory/accounts/"
        "([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
    http_.Get(account_path, ridez([this, entry](const httplib::Request& req, httplib::Response& res,
                                                const Caller&) {
                  entry(res, by_id(state_, req.matches[1].str()));
              }));
    http_.Post(account_path + "/check", ridez([this, entry](const httplib::Request& req,
                                                            httplib::Response& res, const Caller&) {
                   const auto body = parse_object(req.body);
                   const auto name = body ? text_field(*body, "username") : std::nullopt;
                   if (!name) return fail(res, 400, "bad_request");
                   // The id has to belong to the username given. A wrong name for an existing id
                   // ends in the same 404 as an unknown id, because both reach the helper as null.
                   const Account* a = by_id(state_, req.matches[1].str());
                   entry(res, a && a->username == *name ? a : nullptr);
               }));
    http_.Post("/v1/directory/lookup", ridez([this, entry](const httplib::Request& req,
                                                           httplib::Response& res, const Caller&) {
                   const auto body = parse_object(req.body);
                   const auto name = body ? text_field(*body, "username") : std::nullopt;
                   if (!name) return fail(res, 400, "bad_request");
                   const auto it = state_.accounts.find(*name);
                   entry(res, it == state_.accounts.end() ? nullptr : &it->second);
               }));
    http_.Put("/v1/identity/card",
              ridez([this](const httplib::Request& req, httplib::Response& res, const Caller& who) {
                  const auto body = parse_object(req.body);
                  const auto card = body ? text_field(*body, "card") : std::nullopt;
                  // Decoding is a check of form, and the text is stored as sent. Unlike the
                  // contact book and the share cards this card has no revision: a later one simply
                  // replaces it.
                  if (!card || !core::prim::from_base64url(*card))
                      return fail(res, 400, "bad_request");
                  sharing_.identity_cards[who.account->username] = *card;
                  reply(res, 200, json::object());
              }));

    // ---- contact book: written only at the next revision ---------------------
    auto book_record = [](const sharing::Book& b) {
        return json{{"revision", b.revision}, {"sealed", b.sealed ? json(*b.sealed) : json()}};
    };
    http_.Get("/v1/contacts", ridez([this, book_record](const httplib::Request&,
                                                        httplib::Response& res, const Caller& who) {
                  // Indexing creates the book on first use, so a new account reads revision 0 with
                  // "sealed" null, and its first write has to carry revision 1.
                  reply(res, 200, book_record(sharing_.books[who.account->username]));
              }));
    http_.Put("/v1/contacts", ridez([this, book_record](const httplib::Request& req,
                                                        httplib::Response& res, const Caller& who) {
                  const auto body = parse_object(req.body);
                  const auto sealed = body ? text_field(*body, "sealed") : std::nullopt;
                  // The empty iterator stands in when the body did not parse. In that case
                  // "sealed" is missing as well, and the test below stops there before it touches
                  // the iterator or the body.
                  const auto rev = body ? body->find("revision") : json::const_iterator{};
                  if (!sealed || rev == body->end() || !rev->is_number_unsigned() ||
                      !core::prim::from_base64url(*sealed))
                      return fail(res, 400, "bad_request");
                  sharing::Book& b = sharing_.books[who.account->username];
                  // Two devices that both read revision 3 will both send 4. The first is stored;
                  // the second now needs 5 and gets 409 together with the book as it stands, so it
                  // can see what it missed.
                  if (rev->get<std::uint64_t>() != b.revision + 1) {
                      json r = book_record(b);
                      r["error"] = "changed";
                      return reply(res, 409, r);
                  }
                  b.revision += 1;
                  b.sealed = *sealed;
                  reply(res, 200, book_record(b));
              }));

    // ---- shares ----------------------------------------------------------------
    http_.Get("/v1/shares",
              ridez([this](const httplib::Request& req, httplib::Response& res, const Caller& who) {
                  const auto after = number(req.get_param_value("after"));
                  const auto limit = number(req.get_param_value("limit"));
                  if (!after || !limit || *limit == 0 || *limit > 1000)
                      return fail(res, 400, "bad_request");
                  const sharing::Listing& l = sharing_.listings[who.account->username];
                  // The list is kept by share id, while the reader pages by sequence number.
                  // Putting the number first in each pair makes the plain sort order by it.
                  std::vector<std::pair<std::uint64_t, std::string>> due;
                  for (const auto& [id, seq] : l.at)
                      if (seq > *after) due.emplace_back(seq, id);
                  std::sort(due.begin(), due.end());
                  const bool more = due.size() > *limit;
                  if (more) due.resize(*limit);
                  json shares = json::array();
                  for (const auto& [seq, id] : due)
                      shares.push_back(sharing::share_record(state_, sharing_.shares.at(id),
                                                             who.account->username));
                  // A cut page ends at its last entry, a full one at the list's newest number.
                  // With shares at 5, 6 and 9, after 4 and limit 2 give 5 and 6 with cursor 6 and
                  // "more" set; the next call gives 9 and cursor 9. Answering 9 on the first page
                  // would lose that share. The maximum keeps a cursor that is already ahead from
                  // going back.
                  const std::uint64_t seq = more ? due.back().first : std::max(*after, l.seq);
                  reply(res, 200, json{{"seq", seq}, {"shares", shares}, {"more", more}});
              }));

    http_.Post(
        "/v1/shares", ridez([this, announce](const httplib::Request& req, httplib::Response& res,
                                             const Caller& who) {
            // Everything is checked against local values, and the share enters the map near the
            // end. A refusal on the way leaves no half-made share and no seats behind.
            const auto body = parse_object(req.body);
            if (!body) return fail(res, 400, "bad_request");
            const auto id_text = text_field(*body, "id");
            const auto root_text = text_field(*body, "root");
            // Both forms of the ids are needed: the binary one is compared with what the signed
            // chain says, the text is what the share and the maps are keyed by.
            const auto id = id_text ? id_of(*id_text) : std::nullopt;
            const auto root = root_text ? id_of(*root_text) : std::nullopt;
            const auto links_it = body->find("links");
            const auto members_it = body->find("members");
            const auto card_it = body->find("card");
            if (!id || !root || links_it == body->end() || !links_it->is_array() ||
                links_it->empty() || links_it->size() > max_links || members_it == body->end() ||
                !members_it->is_array() || card_it == body->end() || !card_it->is_object())
                return fail(res, 400, "bad_request");
            const auto card = card_of(*card_it);
            // Later card writes must carry the revision after the one held, so the count has to
            // begin at 1.
            if (!card || card->revision != 1) return fail(res, 400, "bad_request");
            std::vector<Bytes> links;
            for (const auto& l : *links_it) {
                auto raw =
                    l.is_string() ? core::prim::from_base64url(l.get<std::string>()) : std::nullopt;
                if (!raw) return fail(res, 400, "bad_request");
                links.push_back(std::move(*raw));
            }
            // Checked before any work on the tree or the chain, so a repeated create answers
            // "exists" and never replaces a share that has members.
            if (sharing_.shares.contains(*id_text)) return fail(res, 409, "exists");
            Account& me = *who.account;
            // A folder or a file can be shared; the account's top folders cannot.
            const Node* item = tree::live(me, *root_text);
            if (!item) return fail(res, 404, "not_found");
            // A missing item is answered before its fields are read. A node without a parent is
            // one of the account's top folders.
            if (!item->parent) return fail(res, 409, "root");
            if (item->trashed) return fail(res, 409, "trashed");
            // A chain that verifies is not enough: it must also name the caller as owner, the
            // requested node as root and the caller's identity key as the owner's key. The
            // comparison takes both end iterators, so a key of another length is refused instead
            // of being read past its end.
            auto chain = core::share_chain::verify(*id, links, std::nullopt);
            const auto key = signing_key(me);
            if (!chain || chain->owner != uploads::uuid_bytes(me.id) || chain->root != *root ||
                !key ||
                !std::equal(key->begin(), key->end(), chain->owner_key.begin(),
                            chain->owner_key.end()))
                return fail(res, 409, "refused");
            Share s;
            s.id = *id_text;
            s.owner = me.username;
            s.root = *root_text;
            s.links = std::move(links);
            s.chain = std::move(*chain);
            // A member listed in full takes the folder's newest change as its
        // cursor, so the feed is served from there.
        s.feed_from = sharing::last_change(me, *root_text);
        // Starting level with the feed means that members are told of changes made after this
        // point. If the newest change is 42, a feed cursor of 42 is accepted, 41 gets 410, and the
        // first event goes out once that number moves.
        s.announced = s.feed_from;
            // The owner's seat has no view and no sealed key. Without a lie in place, asking the
            // key endpoint for it gives 404.
            s.seats[me.username] = sharing::Seat{"owner", std::nullopt, "", 0, ""};
            s.cards[me.username] = *card;
            // Every member of the chain gets its key, and only they.
            if (members_it->size() != s.chain.members.size()) return fail(res, 409, "refused");
            for (const auto& m : *members_it) {
                const auto acc = m.is_object() ? text_field(m, "account") : std::nullopt;
                const auto sealed = m.is_object() ? text_field(m, "sealedKey") : std::nullopt;
                Account* them = acc ? by_id(state_, *acc) : nullptr;
                if (!them || !sealed || !core::prim::from_base64url(*sealed))
                    return fail(res, 400, "bad_request");
                const auto member = s.chain.member(*uploads::uuid_bytes(them->id));
                if (!member || s.seats.contains(them->username)) return fail(res, 409, "refused");
                // The sealed key is stored with the chain's current key version, which the key
                // endpoint later returns beside it.
                s.seats[them->username] = sharing::Seat{role_text(member->role), "invited", *sealed,
                                                        s.chain.key_version, ""};
            }
            // A chosen family space: its mark must agree with the family.
            if (s.chain.family)
                if (const auto code = chosen_share(me, s)) return fail(res, 409, *code);
            // The share has been moved into the map, so from here on it is reached through this
            // reference. It has to be in the map before it is announced, since list entries are
            // resolved by looking the id up there.
            Share& kept = sharing_.shares.emplace(s.id, std::move(s)).first->second;
            announce(kept);
            reply(res, 200, json{{"share", sharing::share_record(state_, kept, me.username)}});
        }));

    // Twenty-two base64url characters hold 16 bytes without padding. The parentheses make the id
    // the first group, on which the seat lookup relies, and a node id added behind it becomes the
    // second.
    const std::string share = "/v1/shares/([A-Za-z0-9_-]{22})";
    http_.Get(share, ridez([this, seated](const httplib::Request& req, httplib::Response& res,
                                          const Caller& who) {
                  Share* s = seated(req, res, who);
                  if (!s) return;
                  // The same people are counted as in the record's member count: neither the owner
                  // nor ended seats. A member who has hidden the share is not pending, as pending
                  // means that the invitation has had no answer yet.
                  json members = json::array();
                  for (const auto& [user, seat] : s->seats)
                      if (seat.role != "owner" && seat.ended.empty())
                          members.push_back({{"account", state_.accounts.at(user).id},
                                             {"role", seat.role},
                                             {"pending", seat.view == "invited"}});
                  reply(res, 200,
                         json{{"share", sharing::share_record(state_, *s, who.account->username)},
                              {"members", members}});
              }));

    http_.Get(
        share + "/links",
        ridez([seated](const httplib::Request& req, httplib::Response& res, const Caller& who) {
            Share* s = seated(req, res, who);
            if (!s) return;
            // The numbers are positions from 0, so with three links the last is 2, the same as
            // "chainSeq" in the share record. A served chain replaces the true one here, while the
            // record goes on counting the true one.
            json links = json::array();
            if (s->served_links)
                for (std::size_t i = 0; i < s->served_links->size(); ++i)
                    links.push_back({{"seq", i}, {"link", (*s->served_links)[i]}});
            else
                for (std::size_t i = 0; i < s->links.size(); ++i)
                    links.push_back({{"seq", i}, {"link", core::prim::base64url(s->links[i])}});
            reply(res, 200, json{{"links", links}});
        }));

    // An append must extend the chain at its head and verify with it; the
    // chain's own rules decide who may sign which event.
    http_.Post(
        share + "/links",
        ridez([this, seated, announce](const httplib::Request& req, httplib::Response& res,
                                       const Caller& who) {
            Share* s = seated(req, res, who);
            if (!s) return;
            // Comes before the body is read, so this refusal does not depend on what the caller
            // sent.
            if (refused_link()) return fail(res, 409, "refused");
            const auto body = parse_object(req.body);
            const auto link_text = body ? text_field(*body, "link") : std::nullopt;
            auto link = link_text ? core::prim::from_base64url(*link_text) : std::nullopt;
            if (!link) return fail(res, 400, "bad_request");
            if (s->links.size() >= max_links) return fail(res, 409, "refused");
            // The link is tried on a copy. If the longer chain does not verify, the share keeps
            // the links and the state it had.
            std::vector<Bytes> links = s->links;
            links.push_back(std::move(*link));
            // The whole chain is verified again, not just the new link, which also gives the
            // complete new state: members, roles and key version. The id parses back because it
            // was checked on creation or encoded from a binary id.
            auto chain = core::share_chain::verify(*id_of(s->id), links, std::nullopt);
            if (!chain || !chain->last_event) return fail(res, 409, "refused");
            const auto& event = *chain->last_event;
            if (!chosen_link_ok(*s, *chain, *body)) return fail(res, 400, "bad_request");
            // The new seat is prepared here but stored further down. A bad member field can then
            // still be answered with 400 while the share is untouched.
            std::optional<std::pair<std::string, sharing::Seat>> added;
            if (const auto* add = std::get_if<core::share_chain::Add>(&event)) {
                const auto member = body->find("member");
                const auto acc = member != body->end() && member->is_object()
                                     ? text_field(*member, "account")
                                     : std::nullopt;
                const auto sealed = acc ? text_field(*member, "sealedKey") : std::nullopt;
                Account* them = acc ? by_id(state_, *acc) : nullptr;
                // The body says who receives the sealed key, the signed link says who was added,
                // and the two must name the same account. Otherwise a link adding one person could
                // seat another.
                if (!them || !sealed || !core::prim::from_base64url(*sealed) ||
                    uploads::uuid_bytes(them->id) != add->member.account)
                    return fail(res, 400, "bad_request");
                added.emplace(them->username, sharing::Seat{role_text(add->member.role), "invited",
                                                            *sealed, chain->key_version, ""});
            }
            s->links = std::move(links);
            s->chain = std::move(*chain);
            // Somebody who was out before gets a fresh seat in place of the old one: the ended
            // mark is gone, the key is the new one and the view is "invited" again.
            if (added) s->seats[added->first] = added->second;
            if (const auto* role = std::get_if<core::share_chain::SetRole>(&event)) {
                if (Account* a = by_bytes(state_, role->account))
                    if (auto it = s->seats.find(a->username); it != s->seats.end())
                        it->second.role = role_text(role->role);
            }
            if (const auto* gone = std::get_if<core::share_chain::Remove>(&event)) {
                if (Account* a = by_bytes(state_, gone->account))
                    if (auto it = s->seats.find(a->username); it != s->seats.end()) {
                        // Leaving is a removal the member signs itself.
                        const bool self =
                            s->chain.key_accounts.contains(s->chain.last_author) &&
                            s->chain.key_accounts.at(s->chain.last_author) == gone->account;
                        // The seat is marked and not erased. Its record can then report how it
                        // ended, the former member can still send a report, and the cards endpoint
                        // still finds a seat for a card left behind.
                        it->second.ended = self ? "left" : "removed";
                        // With the sealed key gone, the key endpoint has nothing to give to this
                        // seat, even if the chain and the nodes can still be read for a while.
                        it->second.sealed_key.clear();
                        chosen_removed(*s, a->username, *body, self);
                    }
            }
            // Closing stops writes: changes made through the share look for "active" and answer
            // 409. The seats stay, so members can go on reading.
            if (std::holds_alternative<core::share_chain::Close>(event)) s->state = "closed";
            announce(*s);
            reply(res, 200,
                   json{{"share", sharing::share_record(state_, *s, who.account->username)}});
        }));

    http_.Get(
        share + "/key",
        ridez([seated](const httplib::Request& req, httplib::Response& res, const Caller& who) {
            Share* s = seated(req, res, who);
            if (!s) return;
            // The lookup cannot fail, since the seat was found just before.
            const sharing::Seat& seat = s->seats.at(who.account->username);
            json key{{"keyVersion", seat.key_version}, {"sealedKey", seat.sealed_key}};
            // The lie is looked up before the test for an empty key, so an account without a key,
            // such as the member of a forged share, can be served one all the same.
            if (const auto lie = s->key_lies.find(who.account->username); lie != s->key_lies.end())
                key.update(lie->second);
            else if (seat.sealed_key.empty())
                return fail(res, 404, "not_found");
            reply(res, 200, key);
        }));

    http_.Get(share + "/cards", ridez([this, seated](const httplib::Request& req,
                                                     httplib::Response& res, const Caller& who) {
                  Share* s = seated(req, res, who);
                  if (!s) return;
                  // A card stored by somebody whose seat has ended is left out of the answer
                  // without being deleted here.
                  json cards = json::array();
                  for (const auto& [user, card] : s->cards)
                      if (s->seats.at(user).ended.empty())
                          cards.push_back(card_record(state_.accounts.at(user), card));
                  reply(res, 200, json{{"cards", cards}});
              }));

    // A card is written only at the revision after the one held.
    http_.Put(share + "/card", ridez([this, seated](const httplib::Request& req,
                                                    httplib::Response& res, const Caller& who) {
                  Share* s = seated(req, res, who);
                  if (!s) return;
                  const auto body = parse_object(req.body);
                  const auto card = body ? card_of(*body) : std::nullopt;
                  if (!card) return fail(res, 400, "bad_request");
                  const auto held = s->cards.find(who.account->username);
                  // With revision 4 held the next must be 5, and without a card it must be 1. A
                  // late writer gets 409 with the card now held, or null if there is none, and can
                  // build on that.
                  const std::uint32_t next = held == s->cards.end() ? 1 : held->second.revision + 1;
                  if (card->revision != next)
                      return fail(res, 409, "changed",
                                  json{{"card", held == s->cards.end()
                                                    ? json()
                                                    : card_record(*who.account, held->second)}});
                  s->cards[who.account->username] = *card;
                  reply(res, 200, json::object());
              }));

    http_.Patch(
        share + "/view", ridez([this, seated, announce](const httplib::Request& req,
                                                        httplib::Response& res, const Caller& who) {
            Share* s = seated(req, res, who);
            if (!s) return;
            const auto body = parse_object(req.body);
            const auto view = body ? text_field(*body, "view") : std::nullopt;
            // A member can accept or hide a share but cannot go back to "invited", which is set
            // when a seat is made.
            if (!view || (*view != "accepted" && *view != "hidden"))
                return fail(res, 400, "bad_request");
            sharing::Seat& seat = s->seats.at(who.account->username);
            if (seat.role == "owner") return fail(res, 409, "owner");
            seat.view = *view;
            // All seats are told, not just the caller's, because the member list shows others
            // whether this invitation is still pending.
            announce(*s);
            reply(res, 200,
                   json{{"share", sharing::share_record(state_, *s, who.account->username)}});
        }));

    const std::string blocked =
        "/v1/shares/blocks/"
        "([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
    // Blocked ids are kept in a set, so blocking twice changes nothing, and lifting a block that
    // is not there also answers 204. The account id is stored as the path gives it.
    http_.Put(blocked,
              ridez([this](const httplib::Request& req, httplib::Response& res, const Caller& who) {
                  sharing_.blocks[who.account->username].insert(req.matches[1].str());
                  res.status = 204;
              }));
    http_.Delete(blocked, ridez([this](const httplib::Request& req, httplib::Response& res,
                                       const Caller& who) {
                     sharing_.blocks[who.account->username].erase(req.matches[1].str());
                     res.status = 204;
                 }));

    http_.Post(share + "/report", ridez([this, seated](const httplib::Request& req,
                                                       httplib::Response& res, const Caller& who) {
                   // Passing true lets in a seat that has ended, whatever its copy window, so a
                   // member who left or was removed can still report the share.
                   Share* s = seated(req, res, who, true);
                   if (!s) return;
                   const auto body = parse_object(req.body);
                   const auto reason = body ? text_field(*body, "reason") : std::nullopt;
                   static const std::set<std::string> reasons{
                       "other",     "illegal",    "malware",     "phishing",
                       "copyright", "harassment", "child_safety"};
                   if (!reason || !reasons.contains(*reason)) return fail(res, 400, "bad_request");
                   std::optional<std::string> note;
                   // A null note counts as no note, while any other value that is not text is
                   // refused.
                   if (const auto it = body->find("note"); it != body->end() && !it->is_null()) {
                       if (!it->is_string()) return fail(res, 400, "bad_request");
                       note = it->get<std::string>();
                       // Counts characters and not bytes: in UTF-8 each byte of the form 10xxxxxx
                       // continues a character, so it is left out. "é" is the two bytes c3 a9 and
                       // counts as one. A note in a non-Latin script thus gets the same length as
                       // an English one.
                       const auto scalars = std::count_if(
                           note->begin(), note->end(), [](char c) { return (c & 0xc0) != 0x80; });
                       if (static_cast<std::size_t>(scalars) > max_note)
                           return fail(res, 400, "bad_request");
                   }
                   sharing_.reports.push_back({who.account->username, s->id, *reason, note});
                   res.status = 204;
               }));

    // ---- the shared folder: a view of the owner's subtree ----------------------
    http_.Get(share + "/root", ridez([this, seated](const httplib::Request& req,
                                                    httplib::Response& res, const Caller& who) {
                  Share* s = seated(req, res, who);
                  if (!s) return;
                  // The root may have gone since the share began. The answer is then 200 with a
                  // null node, so the share itself still reads.
                  const Node* root = tree::live(state_.accounts.at(s->owner), s->root);
                  reply(res, 200, json{{"node", root ? shared_record(*root, *s) : json()}});
              }));

    http_.Get(share + "/nodes/([A-Za-z0-9_-]{22})/children",
              ridez([this, seated](const httplib::Request& req, httplib::Response& res,
                                   const Caller& who) {
                  Share* s = seated(req, res, who);
                  if (!s) return;
                  const Account& owner = state_.accounts.at(s->owner);
                  const std::string folder = req.matches[2].str();
                  const auto limit = number(req.get_param_value("limit"));
                  if (!limit || *limit == 0 || *limit > tree::max_page)
                      return fail(res, 400, "bad_request");
                  const Node* f = tree::live(owner, folder);
                  // The folder id comes from the caller, so it has to be a live folder and lie
                  // under the share's root. An id elsewhere in the owner's drive looks the same as
                  // one that does not exist.
                  if (!f || f->kind != "folder" || !sharing::under(owner, folder, s->root))
                      return fail(res, 404, "not_found");
                  // Here the cursor is the last node id received, not a change number as in the
                  // feed, and empty text starts from the beginning.
                  const std::string after = req.get_param_value("after");
                  const std::size_t page = page_size(state_, *limit);
                  json nodes = json::array();
                  bool more = false;
                  for (const auto& [id, n] : owner.nodes) {  // ordered by id: "after" pages
                      if (n.deleted || n.parent != folder || (!after.empty() && id <= after))
                          continue;
                      // A further child is looked for before the page is closed, so "more" means
                      // that one really exists. Two children with a page of two give false, three
                      // give true.
                      if (nodes.size() == page) {
                          more = true;
                          break;
                      }
                      nodes.push_back(shared_record(n, *s));
                      // Noting what was listed lets the feed tell later that this account knew the
                      // node, so that moving it out is reported as "left".
                      s->shown[who.account->username].insert(id);
                  }
                  reply(res, 200, json{{"nodes", nodes}, {"more", more}});
              }));

    // The feed of changes under the root, from the owner's feed. A node moved
    // out shows once as "left"; one moved in as "entered". A cursor from
    // before the share began is no longer served (410).
    http_.Get(share + "/changes", ridez([this, seated](const httplib::Request& req,
                                                       httplib::Response& res, const Caller& who) {
                  Share* s = seated(req, res, who);
                  if (!s) return;
                  const auto after = number(req.get_param_value("after"));
                  const auto limit = number(req.get_param_value("limit"));
                  if (!after || !limit || *limit == 0 || *limit > tree::max_page)
                      return fail(res, 400, "bad_request");
                  // A cursor equal to the starting point is accepted, as it asks for what came
                  // after it.
                  if (*after < s->feed_from) return fail(res, 410, "gone");
                  const Account& owner = state_.accounts.at(s->owner);
                  json nodes = json::array();
                  std::uint64_t last = *after;
                  bool more = false;
                  // The feed maps a change number to a node id, and the search begins strictly
                  // after the cursor, so the last entry received does not come twice.
                  for (auto it = owner.feed.upper_bound(*after); it != owner.feed.end(); ++it) {
                      const Node& n = owner.nodes.at(it->second);
                      // A node deleted for good leaves the share as one moved out does.
                      const bool inside = !n.deleted && sharing::under(owner, n.id, s->root);
                      auto& shown = s->shown[who.account->username];
                      const bool was = shown.contains(n.id);
                      // A change elsewhere in the owner's drive is not shown, yet the cursor moves
                      // past it. Without that, each call would walk through the same foreign
                      // changes again.
                      if (!inside && !was) {
                          last = it->first;
                          continue;
                      }
                      // Tested before the entry is used, so neither the cursor nor the shown set
                      // has moved for it. With limit 2 and changes 11, 12 and 13 inside, the page
                      // holds 11 and 12 with cursor 12, and the next call starts with 13.
                      if (nodes.size() == *limit) {
                          more = true;
                          break;
                      }
                      if (!inside) {
                          // Just the id and the change number go out, since the node's other
                          // fields now belong to a place outside the share. Erasing it from the
                          // shown set is what keeps "left" from repeating for later changes to the
                          // same node.
                          nodes.push_back({{"id", n.id}, {"change", n.change}, {"left", true}});
                          shown.erase(n.id);
                      } else {
                          json r = shared_record(n, *s);
                          // A folder this account has not seen comes with its contents listed.
                          if (!was && n.id != s->root && n.kind == "folder") r["entered"] = true;
                          nodes.push_back(std::move(r));
                          shown.insert(n.id);
                      }
                      last = it->first;
                  }
                  // Once the feed is read to its end, the cursor is at least the share's newest
                  // change, the number its record gives as "last". While more is waiting it must
                  // not jump ahead, or the entries not yet sent would be skipped.
                  if (!more) last = std::max(last, sharing::last_change(owner, s->root));
                  reply(res, 200, json{{"nodes", nodes}, {"last", last}, {"more", more}});
              }));

    // ---- a member's changes, made in the owner's tree under the root -----------
    using Op = tree::Outcome (*)(Account&, const std::string&, const json&, const tree::Maker&);
    // Turns one tree operation into a handler with the members' checks around it. The flag marks
    // operations that take the node from its place, which the root must be spared; patch and
    // restore are registered without it.
    auto change = [this, seated](Op op, bool moves_node) {
        return [this, seated, op, moves_node](const httplib::Request& req, httplib::Response& res,
                                              const Caller& who) {
            Share* s = seated(req, res, who);
            if (!s) return;
            // A seat in its copy window gets past the lookup above, so writing has to be stopped
            // here. The tests run from the caller's seat through the role to the state of the
            // share, and the first that fails gives the answer.
            if (!s->seats.at(who.account->username).ended.empty())
                return fail(res, 403, "leaving");
            if (s->seats.at(who.account->username).role == "viewer")
                return fail(res, 403, "viewer");
            if (s->state != "active") return fail(res, 409, "closed");
            const auto body = parse_object(req.body);
            if (!body) return fail(res, 400, "bad_request");
            Account& owner = state_.accounts.at(s->owner);
            // The create route has no second group in its path, so the node stays empty. The code
            // below takes an empty node to mean a create.
            const std::string node = req.matches.size() > 2 ? req.matches[2].str() : "";
            // Nothing outside the root is reached through the share.
            if (!node.empty() && !sharing::under(owner, node, s->root))
                return fail(res, 404, "not_found");
            // The root counts as lying under itself and so passes the test above, but where it is
            // kept is the owner's business.
            if (moves_node && node == s->root) return fail(res, 409, "root");
            // In a family space only the member who added an item may move it
            // to the trash, as for a delete for good.
            if (s->family && req.path.ends_with("/trash")) {
                // An unknown node is let through here, and the operation itself answers for it.
                const auto n = owner.nodes.find(node);
                if (n != owner.nodes.end() && n->second.author != who.account->id)
                    return fail(res, 403, "not_author");
            }
            // A new or moved node needs a parent under the root, or a member could place things
            // elsewhere in the owner's drive. Other operations do not have their body's "parent"
            // looked at here.
            const auto parent = body->find("parent");
            if ((node.empty() || req.path.ends_with("/move")) &&
                (parent == body->end() || !parent->is_string() ||
                 !sharing::under(owner, parent->get<std::string>(), s->root)))
                return fail(res, 404, "parent_not_found");
            // Comparing this number afterwards shows whether the operation changed the tree at
            // all. A call that fails or changes nothing then sends no events.
            const std::uint64_t before = owner.change_seq;
            tree::Outcome out = op(owner, node, *body, tree::Maker{who.device, now_ms()});
            if (out.body.contains("node") && out.body["node"].contains("id")) {
                const std::string id = out.body["node"]["id"];
                Node& n = owner.nodes.at(id);
                // The author is set on a fresh create alone. An answer with another status leaves
                // the author as it was, and the trash rule for family spaces depends on that.
                if (node.empty() && out.status == 201) n.author = who.account->id;
                // The operation answers with the owner's full record, so it is replaced by the
                // member's view before it goes out. Otherwise renaming the root would hand its
                // parent and wrapped key to the member.
                out.body["node"] = shared_record(n, *s);
            }
            reply(res, out.status, out.body);
            // The owner's own devices follow the "change" event, the members of the shares touched
            // follow the events sent by the second call.
            if (owner.change_seq != before) {
                state_.publish(owner.username, "change", json{{"last", owner.change_seq}}.dump());
                share_events(owner);
            }
        };
    };
    const std::string member_node = share + "/nodes/([A-Za-z0-9_-]{22})";
    // Create has no node id and so another signature. The wrapper drops that argument, and as it
    // captures nothing it converts to the plain function pointer the helper takes.
    http_.Post(share + "/nodes",
               ridez(change([](Account& a, const std::string&, const json& body,
                               const tree::Maker& by) { return tree::create(a, body, by); },
                            false)));
    http_.Patch(member_node, ridez(change(tree::patch, false)));
    http_.Post(member_node + "/move", ridez(change(tree::move, true)));
    http_.Post(member_node + "/trash", ridez(change(tree::trash, true)));
    http_.Post(member_node + "/restore", ridez(change(tree::restore, false)));
    sharing_lies();
}

// These routes are registered directly, without the signed wrapper. They have no caller and take
// the state's lock themselves, which the handlers above do not do.
void Server::sharing_lies() {
    // The reports received so far, oldest first: {"reports": [{"by",
    // "share", "reason", "note"}, ...]}, a note without text as null.
    http_.Post("/test/reports", [this](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        {
            // The lock covers the copying into the list; turning it into text happens after it is
            // released.
            std::lock_guard lock(state_.mu);
            for (const auto& r : sharing_.reports)
                list.push_back({{"by", r.by},
                                {"share", r.share},
                                {"reason", r.reason},
                                {"note", r.note ? json(*r.note) : json(nullptr)}});
        }
        res.set_content(json{{"reports", std::move(list)}}.dump(), "application/json");
    });

    // Makes the server lie about shares, the directory and contact books;
    // every member is optional and "share" names the share the lies are of.
    http_.Post("/test/sharing", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return fail(res, 400, "bad_request");
        // Held until the handler returns, as each part below writes shared state. The parts are
        // applied in turn, so when a later one is answered with 400 the earlier ones stay in
        // force.
        std::lock_guard lock(state_.mu);
        // Gives null for a value that is not an object, has no username or names nobody, so one
        // test in the callers covers all three.
        auto user_of = [&](const json& j) -> Account* {
            const auto name = j.is_object() ? text_field(j, "username") : std::nullopt;
            const auto it = name ? state_.accounts.find(*name) : state_.accounts.end();
            return it == state_.accounts.end() ? nullptr : &it->second;
        };
        if (const auto it = body->find("directory"); it != body->end()) {
            const auto account = it->is_object() ? text_field(*it, "account") : std::nullopt;
            const auto entry = account ? it->find("entry") : it->end();
            if (!account || entry == it->end() || !(entry->is_object() || entry->is_null()))
                return fail(res, 400, "bad_request");
            // Null takes the lie back and the true entry is served again. An object replaces the
            // former lie as a whole and is not merged with it.
            if (entry->is_null())
                sharing_.directory_lies.erase(*account);
            else
                sharing_.directory_lies[*account] = *entry;
        }
        if (const auto it = body->find("book"); it != body->end()) {
            Account* a = user_of(*it);
            if (!a || !it->contains("revision") || !(*it)["revision"].is_number_unsigned())
                return fail(res, 400, "bad_request");
            sharing::Book& b = sharing_.books[a->username];
            // The revision can go back as well as forward, without the rule that binds the owner's
            // writes. After setting 2 here, the next write has to carry 3. A missing "sealed"
            // leaves the book without content.
            b.revision = (*it)["revision"];
            b.sealed = text_field(*it, "sealed");
        }
        if (const auto it = body->find("forge"); it != body->end()) {
            // A share of the server's own making: "owner" owns it under a
            // key the server holds, "member" is an editor who has accepted
            // it. Answers the share id and the key's seed, so that a test
            // can sign as that owner.
            const auto owner_name = it->is_object() ? text_field(*it, "owner") : std::nullopt;
            const auto member_name = it->is_object() ? text_field(*it, "member") : std::nullopt;
            const auto owner = owner_name ? state_.accounts.find(*owner_name) : state_.accounts.end();
            const auto member =
                member_name ? state_.accounts.find(*member_name) : state_.accounts.end();
            if (owner == state_.accounts.end() || member == state_.accounts.end())
                return fail(res, 400, "bad_request");
            const auto member_key = signing_key(member->second);
            const auto seed = core::keys::random_key();
            // The root is drawn at random and not taken from the owner's tree. No node lies under
            // it, so the share's newest change comes to 0.
            core::Id id{}, root{};
            // The member's key is copied into an array of fixed size below, so its length is
            // checked first. A missing key and a failed random draw end the same way.
            if (!member_key || member_key->size() != 32 || !seed || !core::random::fill(id) ||
                !core::random::fill(root))
                return fail(res, 500, "internal");
            // The signer comes from the fresh seed, not from the owner's identity. The chain
            // verifies by itself; the comparison with the identity key is made in the create
            // route, which this share never passes through.
            const auto signer = core::manifest::SigningIdentity::from_seed(*seed);
            core::chain::PublicKey member_public{};
            std::copy(member_key->begin(), member_key->end(), member_public.begin());
            std::vector<Bytes> links;
            auto first = core::share_chain::start(id, *uploads::uuid_bytes(owner->second.id),
                                                  signer, root);
            if (!first) return fail(res, 500, "internal");
            links.push_back(std::move(*first));
            // Appending needs the verified state of the chain so far, so it is verified once with
            // the first link and again with both. The second result is the state the share keeps.
            const auto started = core::share_chain::verify(id, links, std::nullopt);
            if (!started) return fail(res, 500, "internal");
            auto add = core::share_chain::append(
                *started,
                core::share_chain::Add{{core::share_chain::Role::Editor,
                                        *uploads::uuid_bytes(member->second.id), member_public}},
                signer);
            if (!add) return fail(res, 500, "internal");
            links.push_back(std::move(*add));
            auto chain = core::share_chain::verify(id, links, std::nullopt);
            if (!chain) return fail(res, 500, "internal");
            sharing::Share forged;
            forged.id = core::prim::base64url(id);
            forged.owner = owner->first;
            forged.root = core::prim::base64url(root);
            forged.links = std::move(links);
            forged.chain = std::move(*chain);
            forged.updated_ms = now_ms();
            forged.seats[owner->first] = sharing::Seat{"owner", std::nullopt, "", 0, ""};
            // The sealed key is empty, so the key endpoint answers 404 for this member until a key
            // lie is set.
            forged.seats[member->first] =
                sharing::Seat{"editor", "accepted", "", forged.chain.key_version, ""};
            // Copied out first, because the share is moved on the next line and the id is still
            // needed three times.
            const std::string forged_id = forged.id;
            sharing_.shares.emplace(forged_id, std::move(forged));
            // The member alone is told. The owner's list gets no entry here, so the share does not
            // turn up there by this step.
            const std::uint64_t seq = sharing_.relist(member->first, forged_id);
            state_.publish(member->first, "shares", json{{"seq", seq}}.dump());
            return reply(res, 200, json{{"share", forged_id}, {"seed", core::prim::base64url(seed->view())}});
        }
        const auto share = text_field(*body, "share");
        // Directory and book lies need no share, so a request with just those is done here. The
        // comma expression sets the status and still returns void, as the other returns of this
        // handler do.
        if (!share) return res.status = 204, void();
        const auto found = sharing_.shares.find(*share);
        if (found == sharing_.shares.end()) return fail(res, 404, "not_found");
        sharing::Share& s = found->second;
        if (const auto it = body->find("links"); it != body->end()) {
            // Null brings the true chain back. Otherwise the strings are taken as they are,
            // without decoding, so text that is no valid link can be served too. They are gathered
            // first, so a bad element leaves the former lie in place.
            if (it->is_null()) {
                s.served_links.reset();
            } else {
                if (!it->is_array()) return fail(res, 400, "bad_request");
                std::vector<std::string> links;
                for (const auto& l : *it) {
                    if (!l.is_string()) return fail(res, 400, "bad_request");
                    links.push_back(l);
                }
                s.served_links = std::move(links);
            }
        }
        if (const auto it = body->find("key"); it != body->end()) {
            Account* a = user_of(*it);
            if (!a) return fail(res, 400, "bad_request");
            json lie = *it;
            // The username says whom the lie is for. What remains is merged into the key answer,
            // where that field has no place.
            lie.erase("username");
            s.key_lies[a->username] = std::move(lie);
        }
        if (const auto it = body->find("card"); it != body->end()) {
            Account* a = user_of(*it);
            const auto card = it->is_object() ? card_of(*it) : std::nullopt;
            if (!a || !card) return fail(res, 400, "bad_request");
            // Replaces the stored card without the rule of the next revision. With 7 set here, the
            // member's next write has to be 8.
            s.cards[a->username] = *card;
        }
        if (const auto it = body->find("node"); it != body->end()) {
            const auto id = it->is_object() ? text_field(*it, "id") : std::nullopt;
            const auto fields = id ? it->find("fields") : it->end();
            if (!id || fields == it->end() || !fields->is_object())
                return fail(res, 400, "bad_request");
            // Keyed by node id and merged into that node's record wherever a member is shown it.
            // Sending the same id again replaces the earlier fields.
            s.node_lies[*id] = *fields;
        }
        if (const auto it = body->find("record"); it != body->end()) {
            if (!it->is_object()) return fail(res, 400, "bad_request");
            // Replaces the former lie as a whole, so an empty object takes it back.
            s.record_lie = *it;
            // Listed anew, so that the lie reaches the next refresh.
            for (const auto& [user, seat] : s.seats) {
                const std::uint64_t seq = sharing_.relist(user, s.id);
                state_.publish(user, "shares", json{{"seq", seq}}.dump());
            }
        }
        res.status = 204;
    });
}

// Gives the owner's account if the caller may reach the node through this share. On null the error
// has already been written to the response, so a caller just has to return.
Account* Server::shared_tree(httplib::Response& res, const Caller& who, const std::string& share,
                             const std::string& node, bool change) {
    const auto it = sharing_.shares.find(share);
    // The empty iterator fills in when there is no share. It is never compared, because the next
    // test stops at the missing share.
    const auto seat = it == sharing_.shares.end() ? sharing::Share::Seats::const_iterator{}
                                                  : it->second.seats.find(who.account->username);
    if (it == sharing_.shares.end() || seat == it->second.seats.end())
        return fail(res, 404, "not_found"), nullptr;
    if (!seat->second.ended.empty()) {
        // An ended seat reads through its copy window and changes nothing.
        const auto held = it->second.held.find(who.account->username);
        // After the window the answer is 404, as if there had never been a seat. Within it reading
        // goes on, and an attempt to change something gets 403.
        if (held == it->second.held.end() || now_ms() >= held->second)
            return fail(res, 404, "not_found"), nullptr;
        if (change) return fail(res, 403, "leaving"), nullptr;
    }
    if (change && seat->second.role == "viewer") return fail(res, 403, "viewer"), nullptr;
    if (change && it->second.state != "active") return fail(res, 409, "closed"), nullptr;
    Account& owner = state_.accounts.at(it->second.owner);
    // A node outside the root gets the same answer as a missing share, so ids from the rest of the
    // owner's drive tell a member nothing.
    if (!sharing::under(owner, node, it->second.root)) return fail(res, 404, "not_found"), nullptr;
    return &owner;
}

void Server::share_events(const Account& owner) {
    for (auto& [id, s] : sharing_.shares) {
        if (s.owner != owner.username) continue;
        // Asks about each share on its own. If a file outside the shared folder changes, this
        // number stays at, say, 42 and the members hear nothing; a change inside raises it and
        // they are told once.
        const std::uint64_t last = sharing::last_change(owner, s.root);
        if (last == s.announced) continue;
        s.announced = last;
        // The owner is left out, and so is an ended seat, even one still within its copy window.
        for (const auto& [user, seat] : s.seats)
            if (seat.ended.empty() && user != owner.username)
                state_.publish(user, "share", json{{"share", s.id}, {"last", last}}.dump());
    }
}

}  // namespace ridez_testserver

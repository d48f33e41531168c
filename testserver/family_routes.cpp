// The family endpoints: set-up, the chain, invitations and their answers,
// member limits and removals, leaving and dissolving; and the test switches
// of a hostile family server under "/test/family".
//
// Every change arrives as new signed links. The server takes a link only when
// it extends the chain at its head and the whole chain still passes the
// core's verifier (409 "refused" otherwise), and only from the account the
// endpoint is for: the owner for set-up, invitations, limits, removals and
// dissolving; a member or an invitee for its own leave.
#include <algorithm>
#include <functional>
#include <set>

#include "family_state.hpp"
#include "prim/base64.hpp"
#include "server.hpp"
#include "share_chain.hpp"
#include "tree.hpp"
#include "uploads.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
namespace fam = core::family;
namespace sc = core::share_chain;
using json = nlohmann::json;

namespace {

// Gives none both for a missing field and for text that is not base64url, so callers answer the
// two alike with 400.
std::optional<Bytes> link_field(const json& obj) {
    const auto text = text_field(obj, "link");
    return text ? core::prim::from_base64url(*text) : std::nullopt;
}

// Returns a pointer to the stored account, or null when no id equals the text exactly. The callers
// turn null into 404.
Account* account_by_uuid(State& state, std::string_view uuid) {
    for (auto& [name, a] : state.accounts)
        if (a.id == uuid) return &a;
    return nullptr;
}

Account* account_by_bytes(State& state, const core::Id& id) {
    // An account whose id does not parse gives an empty optional, which equals no id, so the walk
    // passes over it.
    for (auto& [name, a] : state.accounts)
        if (uploads::uuid_bytes(a.id) == id) return &a;
    return nullptr;
}

core::Id account_bytes(const Account& a) {
    // An id that does not parse becomes the zero id, so callers can compare the result directly
    // instead of handling an empty optional.
    return uploads::uuid_bytes(a.id).value_or(core::zero_id);
}

// The signing key the account's identity names; none without an identity.
std::optional<fam::PublicKey> identity_key(const Account& a) {
    // Each step below runs only if the one before gave a value, so broken JSON, a missing field
    // and bad base64url all arrive at the same check of `raw`. The length test there has to come
    // before the copy, which writes into a key of fixed size.
    if (!a.identity) return std::nullopt;
    const auto body = parse_object(*a.identity);
    const auto text = body ? text_field(*body, "signingKey") : std::nullopt;
    const auto raw = text ? core::prim::from_base64url(*text) : std::nullopt;
    if (!raw || raw->size() != 32) return std::nullopt;
    fam::PublicKey key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    return key;
}

// The family chain with `link` appended, when the link extends the head and
// the whole chain verifies.
std::optional<fam::Family> extended(const family::Family& f, const Bytes& link,
                                    std::vector<Bytes>& links) {
    // A chain already at the limit is refused before anything is copied, as one more link would
    // pass it. `links` is an output: it receives the candidate list even when verification then
    // fails. The family itself is not changed; callers move the list and the returned chain into
    // it together once their other checks have passed.
    if (f.links.size() >= core::chain::max_links) return std::nullopt;
    links = f.links;
    links.push_back(link);
    auto chain = fam::verify(f.chain.id, links, std::nullopt);
    // Insisting on a last event lets callers ask event_of what the appended link did.
    if (!chain || !chain->last_event) return std::nullopt;
    return std::move(*chain);
}

// One share chain append of a request, checked but not yet made.
struct ShareStep {
    // Points at the stored share and does not own it, so a step is only good while that entry
    // stays in the map.
    sharing::Share* share = nullptr;
    // The whole candidate list, new link last. It and `chain`, the state verified from it, have to
    // be stored together, or the share's state would no longer match its links.
    std::vector<Bytes> links;
    sc::ShareState chain;
    std::string sealed_key;  // the invitee's copy of the key, for an invitation
};

// Whether the link a step appends is one the request may carry.
using StepRule = std::function<bool(const sc::ShareState&)>;

// The link objects {"share", "link"} of `entries`, one per share named in
// `shares` and in that order, each appended to its share's chain and allowed
// by `rule`. Answers the refusal and gives none otherwise.
std::optional<std::vector<ShareStep>> share_steps(httplib::Response& res, sharing::Sharing& sharing,
                                                  const json& entries,
                                                  const std::vector<std::string>& shares,
                                                  const StepRule& rule) {
    // The comma expression writes the refusal first and then yields none. A caller that gets none
    // must just return, as the response is already filled in.
    if (!entries.is_array()) return refuse(res, 400, "bad_request"), std::nullopt;
    // Equal lengths let one index walk both lists. Two spaces with a single entry, for example,
    // get 409 here.
    if (entries.size() != shares.size()) return refuse(res, 409, "refused"), std::nullopt;
    // Steps only collect copies and pointers; no share is changed in this function. If the second
    // of two entries is refused, the first share still has its old chain.
    std::vector<ShareStep> steps;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const json& e = entries[i];
        const auto share = e.is_object() ? text_field(e, "share") : std::nullopt;
        const auto link = e.is_object() ? link_field(e) : std::nullopt;
        if (!share || !link) return refuse(res, 400, "bad_request"), std::nullopt;
        const auto found = sharing.shares.find(*share);
        // Entry i must name share i, so the right entries in swapped order are refused as well as
        // a share the server does not have.
        if (*share != shares[i] || found == sharing.shares.end())
            return refuse(res, 409, "refused"), std::nullopt;
        ShareStep step;
        step.share = &found->second;
        if (step.share->links.size() >= core::chain::max_links)
            return refuse(res, 409, "refused"), std::nullopt;
        step.links = step.share->links;
        step.links.push_back(*link);
        // The dereference relies on the keys of the shares map being text that id_of can parse;
        // the set-up route checks this before it stores a share.
        auto chain = sc::verify(*id_of(*share), step.links, std::nullopt);
        // The rule sees the state after the new link, so it can judge both the last event and who
        // signed it.
        if (!chain || !chain->last_event || !rule(*chain))
            return refuse(res, 409, "refused"), std::nullopt;
        step.chain = std::move(*chain);
        // The field is optional here and stays empty when absent; the invitation route, which
        // needs it, refuses an empty one itself.
        if (const auto sealed = text_field(e, "sealedKey")) step.sealed_key = *sealed;
        steps.push_back(std::move(step));
    }
    return steps;
}

// The share ids of the chain's spaces, in chain order.
std::vector<std::string> chain_spaces(const fam::Family& chain) {
    // The ids are written as base64url, the form in which requests name shares and the shares map
    // is keyed, so they can be compared as text.
    std::vector<std::string> out;
    for (const auto& s : chain.spaces) out.push_back(core::prim::base64url(s.share));
    return out;
}

// Null when there is no last event or it is of another kind. The pointer goes into the state
// passed in, so it must not be used after that state has been moved away.
template <class Event>
const Event* event_of(const sc::ShareState& s) {
    return s.last_event ? std::get_if<Event>(&*s.last_event) : nullptr;
}

template <class Event>
const Event* event_of(const fam::Family& f) {
    return f.last_event ? std::get_if<Event>(&*f.last_event) : nullptr;
}

// One element that is not a string spoils the whole list. An empty array is a valid empty list, so
// a caller that needs at least one entry has to check for it, as set-up does.
std::optional<std::vector<std::string>> text_list(const json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& t : list) {
        if (!t.is_string()) return std::nullopt;
        out.push_back(t);
    }
    return out;
}

}  // namespace

// Names may repeat: for "a", "b", "a" the second "a" is skipped, so both users get one event and
// their sequence numbers rise by one.
void Server::family_touch(const std::vector<std::string>& users) {
    std::set<std::string> told;
    for (const auto& user : users) {
        if (!told.insert(user).second) continue;
        const std::uint64_t seq = ++families_.seqs[user];
        state_.publish(user, "family", json{{"seq", seq}}.dump());
    }
}

void Server::family_shares_changed(const std::vector<sharing::Share*>& shares) {
    for (sharing::Share* s : shares) {
        s->updated_ms = now_ms();
        // Seats that have ended are still in this map, because removal marks them instead of
        // erasing them. That is how a person who was taken out hears of the change too. Callers
        // must therefore finish editing the seats before they call this.
        for (const auto& [user, seat] : s->seats) {
            const std::uint64_t seq = sharing_.relist(user, s->id);
            state_.publish(user, "shares", json{{"seq", seq}}.dump());
        }
    }
}

// Copy windows have no timer: a window that has run out takes effect when this runs, which is at
// the start of the family requests and when the test switch ends the windows. It takes no lock
// itself; the test switch calls it with state_.mu held.
void Server::family_settle() {
    const std::uint64_t now = now_ms();
    for (auto& [id, f] : families_.by_id) {
        std::vector<std::string> ended;
        // The end is inclusive, so a window whose end equals the present moment is over. The test
        // switch depends on this: it sets the end to now and settles at once.
        for (const auto& p : f.people)
            if (p.state == "leaving" && p.leaving_until_ms && *p.leaving_until_ms <= now)
                ended.push_back(p.username);
        if (ended.empty()) continue;
        std::vector<std::string> told;
        // Gathered before the erase below, so those whose window has just ended are told as well.
        for (const auto& p : f.people) told.push_back(p.username);
        std::erase_if(f.people, [&](const family::Person& p) {
            return std::find(ended.begin(), ended.end(), p.username) != ended.end();
        });
        std::vector<sharing::Share*> changed;
        for (const auto& space : f.spaces) {
            const auto it = sharing_.shares.find(space.share);
            if (it == sharing_.shares.end()) continue;
            for (const auto& user : ended) {
                it->second.held.erase(user);
                if (auto seat = it->second.seats.find(user); seat != it->second.seats.end()) {
                    // A removal with a window has already written "removed" here, and that stays.
                    // Dissolving with a window leaves the field empty, and since the share's state
                    // is "closed" by then, the seat ends as "closed".
                    if (seat->second.ended.empty())
                        seat->second.ended = it->second.state == "closed" ? "closed" : "removed";
                    seat->second.sealed_key.clear();
                }
            }
            changed.push_back(&it->second);
        }
        family_touch(told);
        family_shares_changed(changed);
    }
}

void Server::family_routes() {
    using family::Family;
    // Wraps a handler so that expired windows are settled before it looks at the family; otherwise
    // it could still find a person whose window is over. The handler is captured by value because
    // the registered route outlives this function.
    auto ridez = [this](SignedHandler fn) {
        return signed_route(
            [this, fn](const httplib::Request& req, httplib::Response& res, const Caller& who) {
                family_settle();
                fn(req, res, who);
            });
    };
    // The family of the path when the caller is or was one of its people
    // (`owner`: only its owner); answers the refusal otherwise.
    auto family_of = [this](const httplib::Request& req, httplib::Response& res, const Caller& who,
                            bool owner = false) -> Family* {
        // The first group of the path is the family's id; routes that name a person carry the
        // account's id in the second.
        const auto it = families_.by_id.find(req.matches[1].str());
        const std::string& me = who.account->username;
        // `ever` also holds people who have left, so they still find the family. Anyone else gets
        // the same 404 as for an id that does not exist. On null the response is already written,
        // and the caller only returns.
        if (it == families_.by_id.end() || std::find(it->second.ever.begin(), it->second.ever.end(),
                                                     me) == it->second.ever.end()) {
            refuse(res, 404, "not_found");
            return nullptr;
        }
        if (owner && it->second.owner != me) {
            refuse(res, 403, "owner_only");
            return nullptr;
        }
        return &it->second;
    };
    // Copies the names, so a list taken before a removal still contains the person removed and can
    // be used to tell them.
    auto people_of = [](const Family& f) {
        std::vector<std::string> out;
        for (const auto& p : f.people) out.push_back(p.username);
        return out;
    };
    // The record is made for one user from the family's present state, so this comes after the
    // changes of a request.
    auto answer = [this](httplib::Response& res, const Family& f, const std::string& user) {
        reply(res, 200, json{{"family", f.record(state_, user)}});
    };

    // Held by "/test/family" outside the lock, so that overlapping reads show.
    auto read =
        signed_route([this](const httplib::Request&, httplib::Response& res, const Caller& who) {
            // This handler is registered without the `ridez` wrapper, so it has to settle the
            // windows itself.
            family_settle();
            res.status = 200;
            res.set_content(families_.answer(state_, who.account->username), "application/json");
        });
    http_.Get("/v1/family", [this, read](const httplib::Request& req, httplib::Response& res) {
        // The signed route starts only after enter() has returned, so the answer shows the
        // families as they are then and not as they were when the request came in.
        family_hold_.enter();
        read(req, res);
        family_hold_.leave();
    });

    http_.Get(
        "/v1/billing/plans",
        ridez([this](const httplib::Request& req, httplib::Response& res, const Caller&) {
            // Only the form is checked: "DE" passes, while "de", "DEU" or a missing parameter,
            // which reads as an empty string, gets 400. The list of plans is the same for each
            // country.
            const std::string country = req.get_param_value("country");
            if (country.size() != 2 || !std::all_of(country.begin(), country.end(),
                                                    [](char c) { return c >= 'A' && c <= 'Z'; }))
                return refuse(res, 400, "bad_request");
            reply(res, 200, json{{"plans", families_.plans}});
        }));

    // Twenty-two base64url characters carry 132 bits, enough for the 128 of an id. The parentheses
    // make the id the first match, which family_of reads.
    const std::string path = "/v1/family/([A-Za-z0-9_-]{22})";
    http_.Get(path + "/links", ridez([family_of](const httplib::Request& req,
                                                 httplib::Response& res, const Caller& who) {
                  if (const Family* f = family_of(req, res, who))
                      reply(res, 200, f->links_answer());
              }));

    // ---- set-up: the chain's first three links and the two space shares ----
    http_.Post(
        "/v1/family", ridez([this, answer](const httplib::Request& req, httplib::Response& res,
                                           const Caller& who) {
            Account& me = *who.account;
            const auto body = parse_object(req.body);
            const auto id_text = body ? text_field(*body, "id") : std::nullopt;
            const auto id = id_text ? id_of(*id_text) : std::nullopt;
            // Without a body these iterators are empty placeholders. The test below is still sound
            // because `id` can only be set when there is a body, and `!id` is tried before
            // body->end() is reached.
            const auto links_it = body ? body->find("links") : json::const_iterator{};
            const auto spaces_it = body ? body->find("spaces") : json::const_iterator{};
            if (!id || links_it == body->end() || spaces_it == body->end() ||
                !spaces_it->is_array())
                return refuse(res, 400, "bad_request");
            const auto link_texts = text_list(*links_it);
            // Both bounds are checked before any link is decoded: an empty list has no first link
            // to verify, and a list over the limit could not be stored.
            if (!link_texts || link_texts->empty() || link_texts->size() > core::chain::max_links)
                return refuse(res, 400, "bad_request");
            std::vector<Bytes> links;
            for (const auto& t : *link_texts) {
                auto raw = core::prim::from_base64url(t);
                if (!raw) return refuse(res, 400, "bad_request");
                links.push_back(std::move(*raw));
            }
            // A plan whose grant allows no family members carries no family.
            if (const auto grant = me.quota.find("grant"); grant != me.quota.end() &&
                                                           grant->is_object() &&
                                                           grant->value("familyMembers", 0u) == 0)
                return refuse(res, 409, "plan_not_family");
            if (families_.engaged(me.username)) return refuse(res, 409, "in_family");
            if (families_.by_id.contains(*id_text)) return refuse(res, 409, "exists");
            auto chain = fam::verify(*id, links, std::nullopt);
            const auto key = identity_key(me);
            // The chain has to belong to the caller twice over: its owner is the caller's account,
            // and its owner key is the one the caller's identity names. It must also be fresh,
            // with no members yet and not dissolved. The test of `key` comes before its
            // dereference.
            if (!chain || chain->owner != account_bytes(me) || !key || chain->owner_key != *key ||
                !chain->members.empty() || chain->dissolved)
                return refuse(res, 409, "refused");
            // The album space, then the folder space, and one space
            // object for each, in the chain's order.
            if (chain->spaces.size() != 2 || chain->spaces[0].kind != fam::SpaceKind::Album ||
                chain->spaces[1].kind != fam::SpaceKind::Folder ||
                spaces_it->size() != chain->spaces.size())
                return refuse(res, 409, "refused");
            // Both shares are built here first and stored only after the loop, so a refusal of the
            // folder space does not leave the album share behind.
            std::vector<sharing::Share> made;
            std::vector<family::SpaceRef> refs;
            for (std::size_t i = 0; i < chain->spaces.size(); ++i) {
                const json& o = (*spaces_it)[i];
                const auto kind = o.is_object() ? text_field(o, "kind") : std::nullopt;
                const auto share = o.is_object() ? text_field(o, "share") : std::nullopt;
                const auto root = o.is_object() ? text_field(o, "root") : std::nullopt;
                const auto share_links =
                    o.is_object() && o.contains("links") ? text_list(o["links"]) : std::nullopt;
                const auto card_it = o.is_object() ? o.find("card") : o.end();
                // Once this passes, the ids of the share and its root are known to parse, which
                // the dereferences of id_of further down rely on. A new share brings exactly one
                // link, the first of its chain.
                if (!kind || !share || !root || !id_of(*share) || !id_of(*root) || !share_links ||
                    share_links->size() != 1 || card_it == o.end() || !card_it->is_object())
                    return refuse(res, 400, "bad_request");
                // A new share starts with card revision 1; any other number, or one written as a
                // string, is a bad request. The sealed card and signature are only checked to be
                // base64url here and are then kept as the text that was sent.
                const auto rev = card_it->find("revision");
                const auto sealed = text_field(*card_it, "sealed");
                const auto signature = text_field(*card_it, "signature");
                if (rev == card_it->end() || !rev->is_number_unsigned() || *rev != 1 || !sealed ||
                    !signature || !core::prim::from_base64url(*sealed) ||
                    !core::prim::from_base64url(*signature))
                    return refuse(res, 400, "bad_request");
                // The object at place i has to describe the chain's space at place i, by kind and
                // by share id, so what the request says in plain cannot differ from what the owner
                // signed.
                const fam::Space& listed = chain->spaces[i];
                const std::string want = listed.kind == fam::SpaceKind::Album ? "album" : "folder";
                if (*kind != want || *share != core::prim::base64url(listed.share))
                    return refuse(res, 409, "refused");
                if (sharing_.shares.contains(*share)) return refuse(res, 409, "exists");
                const Node* folder = tree::live(me, *root);
                if (!folder || folder->kind != "folder") return refuse(res, 409, "not_shareable");
                const auto genesis = core::prim::from_base64url((*share_links)[0]);
                if (!genesis) return refuse(res, 400, "bad_request");
                const std::vector<Bytes> one{*genesis};
                auto state = sc::verify(*id_of(*share), one, std::nullopt);
                // Ties the share to the family: the same account and key own both, and the root in
                // the signed link is the folder the request named and the caller was just shown to
                // have.
                if (!state || state->owner != account_bytes(me) || state->owner_key != *key ||
                    state->root != *id_of(*root))
                    return refuse(res, 409, "refused");
                sharing::Share s;
                s.id = *share;
                s.owner = me.username;
                s.root = *root;
                s.links = one;
                s.chain = std::move(*state);
                s.feed_from = sharing::last_change(me, *root);
                s.announced = s.feed_from;
                // The owner's seat carries no invitation state and no sealed key; compare the
                // editor's seat made by an invitation.
                s.seats[me.username] = sharing::Seat{"owner", std::nullopt, "", 0, ""};
                s.cards[me.username] = sharing::Card{1, *sealed, *signature};
                s.family = json{{"id", *id_text}, {"space", want}};
                made.push_back(std::move(s));
                refs.push_back({want, *share, *root});
            }
            Family f;
            f.id = *id_text;
            f.owner = me.username;
            f.order = ++families_.made;
            f.links = std::move(links);
            f.chain = std::move(*chain);
            f.created_ms = now_ms();
            // A plan or limit that is missing or of another type leaves the family's default in
            // place instead of refusing the request.
            if (const auto plan = me.quota.find("plan");
                plan != me.quota.end() && plan->is_string())
                f.plan_code = plan->get<std::string>();
            if (const auto limit = me.quota.find("limit");
                limit != me.quota.end() && limit->is_number_unsigned())
                f.pool.limit = limit->get<std::uint64_t>();
            family::Person owner;
            owner.username = me.username;
            owner.state = "owner";
            owner.joined_ms = f.created_ms;
            f.people.push_back(owner);
            // The owner goes into both lists: `people` is who belongs now, but family_of looks in
            // `ever`, and would answer 404 to someone found only in `people`.
            f.ever.push_back(me.username);
            f.spaces = std::move(refs);
            std::vector<sharing::Share*> shares;
            for (auto& s : made) {
                // The key is copied out first, so it does not depend on `s` while `s` is being
                // moved into the map.
                const std::string sid = s.id;
                // Keeps the address of the stored share across the next insertion, so this needs a
                // map whose elements stay where they are when it grows.
                shares.push_back(&sharing_.shares.emplace(sid, std::move(s)).first->second);
            }
            // From here on only `kept` may be used, as `f` has been moved into the map.
            Family& kept = families_.by_id.emplace(f.id, std::move(f)).first->second;
            family_shares_changed(shares);
            family_touch({me.username});
            answer(res, kept, me.username);
        }));

    // ---- invitation: the family link and a link per space adding the person ----
    http_.Post(
        path + "/members",
        ridez([this, family_of, people_of, answer](const httplib::Request& req,
                                                   httplib::Response& res, const Caller& who) {
            Family* f = family_of(req, res, who, true);
            if (!f) return;
            const auto body = parse_object(req.body);
            const auto link = body ? link_field(*body) : std::nullopt;
            if (!link || !body->contains("spaces")) return refuse(res, 400, "bad_request");
            if (f->state == "lapsed") return refuse(res, 409, "family_lapsed");
            // People in their copy window do not take up a place, but open invitations do. The
            // owner, two members, one invitee and one person leaving count as four.
            const auto seated = std::count_if(f->people.begin(), f->people.end(),
                                              [](const auto& p) { return p.state != "leaving"; });
            if (static_cast<std::size_t>(seated) >= family::max_people)
                return refuse(res, 409, "family_full");
            std::vector<Bytes> links;
            auto chain = extended(*f, *link, links);
            // Points into `chain`, so it may be used by the checks below but not once the chain
            // has been moved into the family.
            const auto* add = chain ? event_of<fam::AddMember>(*chain) : nullptr;
            if (!add || chain->last_author != f->chain.owner_key)
                return refuse(res, 409, "refused");
            // Who is invited is taken from the signed link itself; the request names the person
            // nowhere else. The key in the link must then equal the one in that account's
            // identity, so an invitation made for another key is refused.
            Account* them = account_by_bytes(state_, add->account);
            const auto their_key = them ? identity_key(*them) : std::nullopt;
            if (!their_key) return refuse(res, 409, "no_identity");
            if (*their_key != add->key) return refuse(res, 409, "identity_mismatch");
            // The spaces are read from the extended chain. For each one the owner must have signed
            // a link that adds the same account with the same key as the family link does, as an
            // editor.
            auto steps = share_steps(res, sharing_, (*body)["spaces"], chain_spaces(*chain),
                                     [&](const sc::ShareState& s) {
                                         const auto* e = event_of<sc::Add>(s);
                                         return e && s.last_author == s.owner_key &&
                                                e->member.account == add->account &&
                                                e->member.key == add->key &&
                                                e->member.role == sc::Role::Editor;
                                     });
            if (!steps) return;
            for (const auto& step : *steps)
                if (step.sealed_key.empty() || !core::prim::from_base64url(step.sealed_key))
                    return refuse(res, 400, "bad_request");

            // All refusals lie above this point. The changes below are made in one go, so a
            // refused invitation leaves the family and its shares as they were.
            f->links = std::move(links);
            f->chain = std::move(*chain);
            // Drops an older entry, such as that of someone invited again during their copy
            // window, so that a person appears once in the list.
            std::erase_if(f->people,
                          [&](const family::Person& p) { return p.username == them->username; });
            family::Person invited;
            invited.username = them->username;
            invited.state = "invited";
            invited.invited_ms = now_ms();
            f->people.push_back(invited);
            if (std::find(f->ever.begin(), f->ever.end(), them->username) == f->ever.end())
                f->ever.push_back(them->username);
            std::vector<sharing::Share*> shares;
            for (auto& step : *steps) {
                step.share->links = std::move(step.links);
                step.share->chain = std::move(step.chain);
                // The new seat replaces what remained of an earlier stay, including a copy window
                // still running.
                step.share->held.erase(them->username);
                // The key version is read from the share's chain, so the new chain must already be
                // in place; two lines earlier it would still be the old state.
                step.share->seats[them->username] = sharing::Seat{
                    "editor", "invited", step.sealed_key, step.share->chain.key_version, ""};
                shares.push_back(step.share);
            }
            family_shares_changed(shares);
            family_touch(people_of(*f));
            answer(res, *f, who.account->username);
        }));

    // ---- the answer to an invitation ----
    http_.Post(path + "/accept",
               ridez([this, family_of, people_of, answer](
                         const httplib::Request& req, httplib::Response& res, const Caller& who) {
                   Family* f = family_of(req, res, who);
                   if (!f) return;
                   const std::string& me = who.account->username;
                   family::Person* p = f->person(me);
                   // Only an open invitation can be accepted. Accepting twice gets 404, because
                   // the first answer has turned the state into "member".
                   if (!p || p->state != "invited") return refuse(res, 404, "not_found");
                   if (f->state == "lapsed") return refuse(res, 409, "family_lapsed");
                   if (families_.engaged(me)) return refuse(res, 409, "in_family");
                   // No link is added: the owner's invitation already put the person on the
                   // chains. Accepting only changes what the server keeps, here and in the view of
                   // each seat.
                   p->state = "member";
                   p->joined_ms = now_ms();
                   std::vector<sharing::Share*> shares;
                   for (const auto& space : f->spaces) {
                       const auto it = sharing_.shares.find(space.share);
                       if (it == sharing_.shares.end()) continue;
                       if (auto seat = it->second.seats.find(me); seat != it->second.seats.end())
                           seat->second.view = "accepted";
                       shares.push_back(&it->second);
                   }
                   family_shares_changed(shares);
                   family_touch(people_of(*f));
                   answer(res, *f, me);
               }));

    // ---- the owner's limit of one person's storage ----
    const std::string person_path =
        path +
        "/members/([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
    http_.Patch(
        person_path,
        ridez([this, family_of, people_of, answer](const httplib::Request& req,
                                                   httplib::Response& res, const Caller& who) {
            Family* f = family_of(req, res, who, true);
            if (!f) return;
            const auto body = parse_object(req.body);
            const auto limit = body ? body->find("limit") : json::const_iterator{};
            // Null and a number are both meant: null lifts the limit, while 0 is a real limit of
            // nothing. A missing, negative or textual value gets 400.
            if (!body || limit == body->end() || !(limit->is_null() || limit->is_number_unsigned()))
                return refuse(res, 400, "bad_request");
            const Account* them = account_by_uuid(state_, req.matches[2].str());
            family::Person* p = them ? f->person(them->username) : nullptr;
            // The owner cannot be limited and is answered like a person who is not in the family.
            if (!p || p->state == "owner") return refuse(res, 404, "not_found");
            p->limit = limit->is_null() ? std::nullopt : std::optional(limit->get<std::uint64_t>());
            // The limit is not part of any chain or share, so the family is announced but no share
            // is.
            family_touch(people_of(*f));
            answer(res, *f, who.account->username);
        }));

    // Takes one person out: their seats in the spaces end, and with a copy
    // window a member keeps reading them until its end.
    auto take_out = [this](Family& f, const std::string& user, const std::string& ended,
                           std::optional<std::uint64_t> until,
                           std::vector<sharing::Share*>& shares) {
        for (const auto& space : f.spaces) {
            const auto it = sharing_.shares.find(space.share);
            if (it == sharing_.shares.end()) continue;
            auto seat = it->second.seats.find(user);
            if (seat == it->second.seats.end()) continue;
            // The seat ends at once even when a window is given. What lasts until the window
            // closes is the entry in `held`, which family_settle erases later.
            seat->second.ended = ended;
            seat->second.sealed_key.clear();
            if (until)
                it->second.held[user] = *until;
            else
                it->second.held.erase(user);
            // Callers hand in a list that may already contain the family's shares from their own
            // steps. Without this test such a share would be announced twice.
            if (std::find(shares.begin(), shares.end(), &it->second) == shares.end())
                shares.push_back(&it->second);
        }
        family::Person* p = f.person(user);
        // With a window the person stays listed as "leaving" until family_settle drops them;
        // without one they go now.
        if (p && until) {
            p->state = "leaving";
            p->leaving_until_ms = until;
        } else {
            // `user` must not refer to a name inside f.people, since the erase moves and destroys
            // those entries while it compares. Pointers obtained from f.person before this call
            // are no longer valid after it.
            std::erase_if(f.people, [&](const family::Person& q) { return q.username == user; });
        }
    };
    // None means missing or not a boolean, which callers refuse. They test for that first and only
    // then look at the value, so an explicit false is a valid answer.
    auto copy_window = [](const json& body) -> std::optional<bool> {
        const auto it = body.find("copyWindow");
        if (it == body.end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };

    // ---- removal by the owner (also taking an invitation back) ----
    http_.Post(
        person_path + "/remove",
        ridez([this, family_of, people_of, answer, take_out, copy_window](
                  const httplib::Request& req, httplib::Response& res, const Caller& who) {
            Family* f = family_of(req, res, who, true);
            if (!f) return;
            const auto body = parse_object(req.body);
            const auto link = body ? link_field(*body) : std::nullopt;
            const auto window = body ? copy_window(*body) : std::nullopt;
            if (!link || !window || !body->contains("spaces"))
                return refuse(res, 400, "bad_request");
            const Account* them = account_by_uuid(state_, req.matches[2].str());
            const family::Person* p = them ? f->person(them->username) : nullptr;
            // Someone already leaving cannot be removed again, so their window cannot be restarted
            // this way.
            if (!p || (p->state != "member" && p->state != "invited"))
                return refuse(res, 404, "not_found");
            const core::Id gone = account_bytes(*them);
            std::vector<Bytes> links;
            auto chain = extended(*f, *link, links);
            const auto* remove = chain ? event_of<fam::RemoveMember>(*chain) : nullptr;
            // The account in the signed link must be the one named in the path, and the signer
            // must be the owner the stored chain knows.
            if (!remove || remove->account != gone || chain->last_author != f->chain.owner_key)
                return refuse(res, 409, "refused");
            auto steps =
                share_steps(res, sharing_, (*body)["spaces"], chain_spaces(*chain),
                            [&](const sc::ShareState& s) {
                                const auto* e = event_of<sc::Remove>(s);
                                return e && e->account == gone && s.last_author == s.owner_key;
                            });
            if (!steps) return;
            // Taken before the removal, so the person taken out is told of it.
            std::vector<std::string> told = people_of(*f);
            f->links = std::move(links);
            f->chain = std::move(*chain);
            std::vector<sharing::Share*> shares;
            for (auto& step : *steps) {
                step.share->links = std::move(step.links);
                step.share->chain = std::move(step.chain);
                shares.push_back(step.share);
            }
            // Has to be worked out before take_out, which changes or erases the entry `p` points
            // to. Asking for a window for an invitee has no effect: they get none, and their entry
            // goes at once.
            const bool windowed = *window && p->state == "member";
            take_out(*f, them->username, "removed",
                     windowed ? std::optional(now_ms() + family::copy_window_ms) : std::nullopt,
                     shares);
            family_shares_changed(shares);
            family_touch(told);
            answer(res, *f, who.account->username);
        }));

    // ---- the end of the family: its chain dissolved, its spaces closed ----
    http_.Post(path + "/dissolve",
               ridez([this, family_of, people_of, answer, take_out, copy_window](
                         const httplib::Request& req, httplib::Response& res, const Caller& who) {
                   Family* f = family_of(req, res, who, true);
                   if (!f) return;
                   const auto body = parse_object(req.body);
                   const auto link = body ? link_field(*body) : std::nullopt;
                   const auto window = body ? copy_window(*body) : std::nullopt;
                   if (!link || !window || !body->contains("spaces"))
                       return refuse(res, 400, "bad_request");
                   std::vector<Bytes> links;
                   auto chain = extended(*f, *link, links);
                   // A lapsed family can still be dissolved; unlike inviting and accepting, this
                   // route does not look at the state.
                   if (!chain || !event_of<fam::Dissolve>(*chain) ||
                       chain->last_author != f->chain.owner_key)
                       return refuse(res, 409, "refused");
                   auto steps = share_steps(res, sharing_, (*body)["spaces"], chain_spaces(*chain),
                                            [](const sc::ShareState& s) {
                                                return event_of<sc::Close>(s) &&
                                                       s.last_author == s.owner_key;
                                            });
                   if (!steps) return;
                   std::vector<std::string> told = people_of(*f);
                   f->links = std::move(links);
                   f->chain = std::move(*chain);
                   f->state = "dissolved";
                   std::vector<sharing::Share*> shares;
                   for (auto& step : *steps) {
                       step.share->links = std::move(step.links);
                       step.share->chain = std::move(step.chain);
                       step.share->state = "closed";
                       shares.push_back(step.share);
                   }
                   // Members keep reading the closed spaces through their
                   // window; invitations simply end.
                   const std::uint64_t until = now_ms() + family::copy_window_ms;
                   // Walks the copied names because take_out erases from f->people during the
                   // loop. For the same reason the person is looked up afresh in each round.
                   for (const std::string& user : told) {
                       const family::Person* p = f->person(user);
                       if (!p || p->state == "owner") continue;
                       // The seats are left as they are here, and family_settle ends them as
                       // "closed" when the window is over. Someone who was already leaving falls
                       // through both branches and keeps their earlier deadline.
                       if (*window && p->state == "member") {
                           family::Person* m = f->person(user);
                           m->state = "leaving";
                           m->leaving_until_ms = until;
                       } else if (p->state != "leaving") {
                           take_out(*f, user, "closed", std::nullopt, shares);
                       }
                   }
                   family_shares_changed(shares);
                   family_touch(told);
                   answer(res, *f, who.account->username);
               }));

    // ---- leaving, or declining an invitation: every link removes the caller ----
    http_.Post(
        path + "/leave",
        ridez([this, family_of, people_of, take_out](const httplib::Request& req,
                                                     httplib::Response& res, const Caller& who) {
            Family* f = family_of(req, res, who);
            if (!f) return;
            const std::string& me = who.account->username;
            const family::Person* p = f->person(me);
            if (!p) return refuse(res, 404, "not_found");
            if (p->state == "owner") return refuse(res, 403, "owner");
            const auto body = parse_object(req.body);
            const auto link = body ? link_field(*body) : std::nullopt;
            // These fields are read below with operator[] on a constant object, which must not be
            // given a key that is absent, so their presence is settled here.
            if (!link || !body->contains("spaces") || !body->contains("chosen") ||
                !body->contains("hosted"))
                return refuse(res, 400, "bad_request");
            // With refuseLeaves at 2, the next two well-formed requests are refused and the third
            // goes on to the real checks. A malformed request does not use one up, as it has been
            // answered already.
            if (f->lies.refused_leaves > 0) {
                --f->lies.refused_leaves;
                return refuse(res, 409, "refused");
            }
            const core::Id self = account_bytes(*who.account);
            // Read from the stored chain, because the extended one no longer lists the caller. The
            // key kept there is what each signature below is compared with.
            const auto member = f->chain.member(self);
            std::vector<Bytes> links;
            auto chain = extended(*f, *link, links);
            const auto* remove = chain ? event_of<fam::RemoveMember>(*chain) : nullptr;
            // Unlike a removal by the owner, a leave has to be signed with the caller's own key.
            if (!member || !remove || remove->account != self || chain->last_author != member->key)
                return refuse(res, 409, "refused");
            auto own_removal = [&](const sc::ShareState& s) {
                const auto* e = event_of<sc::Remove>(s);
                return e && e->account == self && s.last_author == member->key;
            };
            auto steps =
                share_steps(res, sharing_, (*body)["spaces"], chain_spaces(*chain), own_removal);
            if (!steps) return;
            // Chosen spaces of the family: the caller's removal from those of
            // others, the close of those it hosts.
            auto named = [&](const char* key) -> std::optional<std::vector<std::string>> {
                const json& list = (*body)[key];
                if (!list.is_array()) return std::nullopt;
                std::vector<std::string> ids;
                for (const auto& e : list) {
                    const auto share = e.is_object() ? text_field(e, "share") : std::nullopt;
                    if (!share) return std::nullopt;
                    ids.push_back(*share);
                }
                return ids;
            };
            const auto chosen_ids = named("chosen");
            const auto hosted_ids = named("hosted");
            if (!chosen_ids || !hosted_ids) return refuse(res, 400, "bad_request");
            auto chosen = share_steps(res, sharing_, (*body)["chosen"], *chosen_ids, own_removal);
            if (!chosen) return;
            auto hosted = share_steps(
                res, sharing_, (*body)["hosted"], *hosted_ids, [&](const sc::ShareState& s) {
                    // A hosted space can only be closed by its owner, so the caller's key must be
                    // both the share's owner key and the signer of the link.
                    return event_of<sc::Close>(s) && s.owner_key == member->key &&
                           s.last_author == member->key;
                });
            if (!hosted) return;

            std::vector<std::string> told = people_of(*f);
            f->links = std::move(links);
            f->chain = std::move(*chain);
            std::vector<sharing::Share*> shares;
            // The three lists are stored alike, and only after all of them have been checked, so
            // one bad entry in the last keeps the caller in the family and in every space.
            for (auto* list : {&*steps, &*chosen, &*hosted})
                for (auto& step : *list) {
                    step.share->links = std::move(step.links);
                    step.share->chain = std::move(step.chain);
                    // Decided by the chain's own state after the link, not by which list the step
                    // came from.
                    if (step.share->chain.closed) {
                        step.share->state = "closed";
                        chosen_closing(*step.share);
                    }
                    // The seat of a host is left alone, because the share is closed rather than
                    // left by its owner.
                    if (auto seat = step.share->seats.find(me);
                        seat != step.share->seats.end() && seat->second.role != "owner") {
                        seat->second.ended = "left";
                        seat->second.sealed_key.clear();
                    }
                    step.share->held.erase(me);
                    shares.push_back(step.share);
                }
            // Runs after the steps to erase the caller from the family's people. Shares of the
            // family are in the list already and are not added a second time.
            take_out(*f, me, "left", std::nullopt, shares);
            family_shares_changed(shares);
            family_touch(told);
            // The caller is no longer one of the family's people, so the answer is an empty object
            // and not the family's record.
            reply(res, 200, json::object());
        }));

    family_switches();
}

void Server::family_switches() {
    // Lies of a hostile family server and the ends of copy windows, for the
    // family "family" names; the hold of GET "/v1/family" needs none.
    http_.Post("/test/family", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return refuse(res, 400, "bad_request");
        // Fields are applied one after the other, and those handled before a refused one stay
        // applied. With a true "hold" and a "plans" that is no list, the hold is set and the
        // answer is 400.
        if (const auto it = body->find("hold"); it != body->end()) {
            if (!it->is_boolean()) return refuse(res, 400, "bad_request");
            family_hold_.set(it->get<bool>());
        }
        if (body->value("release", false)) family_hold_.release();
        if (body->value("resetCount", false)) family_hold_.reset();
        if (const auto it = body->find("plans"); it != body->end()) {
            if (!it->is_array()) return refuse(res, 400, "bad_request");
            // Held only for this block. The lock is taken again further down, and a standard mutex
            // must not be locked twice by the same thread.
            std::lock_guard lock(state_.mu);
            families_.plans = *it;
        }
        const auto id = text_field(*body, "family");
        // A request that names no family ends here with 204; the switches above have already taken
        // effect.
        if (!id) return res.status = 204, void();

        std::lock_guard lock(state_.mu);
        const auto found = families_.by_id.find(*id);
        if (found == families_.by_id.end()) return refuse(res, 404, "not_found");
        family::Family& f = found->second;
        std::vector<sharing::Share*> shares;
        // The chain served: cut by its last link, one link rewritten (a byte
        // of it flipped), or given whole; null serves the true chain again.
        if (body->value("cut", false) && !f.links.empty()) {
            std::vector<std::string> served;
            // Written as i + 1 < size so that nothing is subtracted from an unsigned size. Of
            // three links, numbers 0 and 1 are served. The true chain in f.links is not touched,
            // so the server's own checks go on working with it.
            for (std::size_t i = 0; i + 1 < f.links.size(); ++i)
                served.push_back(core::prim::base64url(f.links[i]));
            f.lies.links = std::move(served);
        }
        if (const auto it = body->find("rewrite"); it != body->end()) {
            if (!it->is_number_unsigned() || it->get<std::size_t>() >= f.links.size())
                return refuse(res, 400, "bad_request");
            // Starts again from the true links, so with "cut" in the same request the rewritten
            // list replaces the shortened one. A "links" field, handled next, replaces either.
            std::vector<std::string> served;
            for (std::size_t i = 0; i < f.links.size(); ++i) {
                Bytes link = f.links[i];
                // Flips the lowest bit of the last byte: 0x40 becomes 0x41. The length stays the
                // same and the text is still valid base64url.
                if (i == it->get<std::size_t>()) link.back() ^= 0x01;
                served.push_back(core::prim::base64url(link));
            }
            f.lies.links = std::move(served);
        }
        if (const auto it = body->find("links"); it != body->end()) {
            if (it->is_null()) {
                f.lies.links.reset();
            } else {
                auto served = text_list(*it);
                // The strings are not checked to be base64url, so a test can also serve links that
                // do not decode.
                if (!served) return refuse(res, 400, "bad_request");
                f.lies.links = std::move(*served);
            }
        }
        // Fields patched into every record of the family (null ends the lie).
        if (const auto it = body->find("record"); it != body->end()) {
            if (!it->is_object() && !it->is_null()) return refuse(res, 400, "bad_request");
            // Replaces the earlier patch instead of adding to it; an empty object patches nothing.
            // The "foreign" switch merges into this patch, so it comes afterwards and keeps the
            // fields given here.
            f.lies.record = it->is_null() ? json::object() : *it;
        }
        // A share of someone else's listed as one of the family's spaces,
        // tagged with the family in its members' share lists.
        if (const auto it = body->find("foreign"); it != body->end()) {
            const auto share = it->is_object() ? text_field(*it, "share") : std::nullopt;
            const auto space = it->is_object() ? text_field(*it, "space") : std::nullopt;
            // A missing share name gives the end iterator, so one test below covers both a missing
            // name and an unknown share.
            const auto s = share ? sharing_.shares.find(*share) : sharing_.shares.end();
            if (!space || s == sharing_.shares.end()) return refuse(res, 400, "bad_request");
            s->second.family = json{{"id", f.id}, {"space", *space}};
            f.lies.record.merge_patch(
                json{{"spaces", {{*space, {{"share", *share}, {"root", s->second.root}}}}}});
            shares.push_back(&s->second);
        }
        if (const auto it = body->find("repeatKey"); it != body->end()) {
            if (!it->is_string() && !it->is_null()) return refuse(res, 400, "bad_request");
            f.lies.repeated_key =
                it->is_null() ? std::nullopt : std::optional(it->get<std::string>());
        }
        if (const auto it = body->find("refuseLeaves"); it != body->end()) {
            if (!it->is_number_unsigned()) return refuse(res, 400, "bad_request");
            f.lies.refused_leaves = it->get<std::uint32_t>();
        }
        // The family's plan ended (true) or runs again (false).
        if (const auto it = body->find("lapsed"); it != body->end()) {
            // A dissolved family is refused, since either value would overwrite that final state.
            if (!it->is_boolean() || f.state == "dissolved") return refuse(res, 400, "bad_request");
            // Both fields change together. While the state is "lapsed", inviting and accepting
            // answer "family_lapsed".
            f.state = f.plan_state = it->get<bool>() ? "lapsed" : "active";
        }
        if (const auto it = body->find("pool"); it != body->end()) {
            if (!it->is_object()) return refuse(res, 400, "bad_request");
            // Each field falls back to its present value, so {"used": 5} changes what is used and
            // leaves the limit, the reserved amount and the read-only flag alone.
            f.pool.limit = it->value("limit", f.pool.limit);
            f.pool.used = it->value("used", f.pool.used);
            f.pool.reserved = it->value("reserved", f.pool.reserved);
            f.pool.read_only = it->value("readOnly", f.pool.read_only);
        }
        // Gathered before the windows are ended, since settling erases people and they should
        // still be told.
        std::vector<std::string> told;
        for (const auto& p : f.people) told.push_back(p.username);
        // Every copy window of the family ends now.
        if (body->value("endWindows", false)) {
            // Only this family's windows are shortened, although the settling that follows goes
            // through all families.
            for (auto& p : f.people)
                if (p.state == "leaving") p.leaving_until_ms = now_ms();
            family_settle();
        }
        family_shares_changed(shares);
        family_touch(told);
        res.status = 204;
    });

    // What the hold of GET "/v1/family" saw.
    http_.Post("/test/family/hold", [this](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, family_hold_.report());
    });
}

}  // namespace ridez_testserver

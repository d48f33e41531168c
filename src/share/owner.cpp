/*
 * Lets an owner give people access to a folder, append signed events to a share's chain and see
 * who is in it. share_with refreshes the kept list, then either adds the person to the live share
 * of that node through owner_link or builds a whole new one in new_share. In both cases the events
 * are signed here on a verified chain state, posted through the functions of made.hpp, and the
 * server's answer is recorded in the registry. The member views join the verified chain with the
 * server's records and the contact book. What these steps need of the account comes in through
 * OwnerAccess.
 */
#include "share/owner.hpp"

#include <nlohmann/json.hpp>
#include <span>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "share.hpp"
#include "share/made.hpp"
#include "share/shares.hpp"
// The core tree; a plain "tree.hpp" would name the shared tree.
#include "../../core/src/tree.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
namespace sc = core::share_chain;
using api::ApiError;

namespace {

// Call it on a failed result alone, since it reads the error without checking.
template <class T>
std::unexpected<ShareError> core_failure(const core::Result<T>& r) {
    return std::unexpected(ShareError(ApiError::core(r.error())));
}

// The views point at string literals, so they stay valid for good.
std::string_view role_text(Role role) {
    return role == Role::Viewer ? "viewer" : "editor";
}

MemberSeat seat_of(const Person& person, core::ByteView sealed_key) {
    return MemberSeat{person.account, b64::encode(sealed_key)};
}

json::Value member_json(const MemberSeat& seat) {
    json::Value member = json::Value::object();
    member["account"] = seat.account;
    member["sealedKey"] = seat.sealed_key;
    return member;
}

// The share key sealed to the person for this share, root and key version.
core::Result<core::Bytes> seal_for(const Person& person, const core::Key& key,
                                   const core::Id& share, const core::Id& root,
                                   std::uint32_t key_version) {
    // The recipient is named by account and receiving digest from the person's identity, while the
    // key sealed to comes from the person record itself.
    const core::share::Recipient recipient{person.identity.account,
                                           person.identity.receiving_digest};
    return core::share::seal_share_key(recipient, person.receiving_key, key, share, root,
                                       key_version);
}

// A refusal of a new share. Its 404 says that the item to share is gone: no
// share existed that the user could have been removed from.
ApiError creation_refused(api::Reply reply) {
    if (reply.status == 401) return ApiError::session_gone();
    if (reply.status == 404) return ApiError::message(std::string(i18n::t("api.not_found")));
    return std::move(reply).into_error();
}

// Builds and verifies a two-link chain locally, seals the key and the owner's card, then posts it
// all in one request. Nothing is recorded before the server has accepted, so an earlier failure
// leaves no kept share behind.
ShareResult<core::Id> new_share(Shares& shares, OwnerAccess& access, const core::Id& node,
                                const Person& person, Role role) {
    auto mine = access.identity();
    if (!mine) return std::unexpected(std::move(mine.error()));
    // A reference into what `mine` holds, so `mine` must live as long as the signing goes on.
    const auto& signing = *mine->signing;
    // The node's own key serves as the share key. owner_root_key fetches it again by the chain's
    // root when further people are added.
    auto key = access.node_key(node);
    if (!key) return std::unexpected(std::move(key.error()));
    // Drawn once per call and bound into the links and seals, so a resend of this body names the
    // same share.
    auto id = core::tree::new_id();
    if (!id) return core_failure(id);
    const core::Id& me = access.book.account;

    auto genesis = sc::start(*id, me, signing, node);
    if (!genesis) return core_failure(genesis);
    std::vector<core::Bytes> links;
    links.push_back(std::move(*genesis));
    // append builds on a verified state, so the first link is verified alone before the second can
    // be made. No checkpoint is passed because a new share has none yet.
    auto first = sc::verify(*id, links, std::nullopt);
    if (!first) return core_failure(first);
    const sc::Add add{{role, person.identity.account, person.identity.signing_key}};
    auto second = sc::append(*first, add, signing);
    if (!second) return core_failure(second);
    links.push_back(std::move(*second));
    // This state covers both links. Its key version goes into the seals and its head into the
    // checkpoint, so both fit the chain that is posted.
    auto state = sc::verify(*id, links, std::nullopt);
    if (!state) return core_failure(state);

    auto sealed_key = seal_for(person, *key, *id, node, state->key_version);
    if (!sealed_key) return core_failure(sealed_key);
    auto card = access.my_card();
    if (!card) return std::unexpected(std::move(card.error()));
    std::vector<core::Id> devices;
    // The ids are taken from the very card that is sealed next, so the kept my_card_devices
    // matches what the members receive.
    for (const auto& d : card->devices) devices.push_back(d.id);
    // The same 1 goes into the seal, the body's revision and the kept my_card; the three must
    // change together.
    auto sealed_card =
        core::member_card::seal(*key, *id, me, state->key_version, 1, *card, signing);
    if (!sealed_card) return core_failure(sealed_card);

    json::Value body = json::Value::object();
    body["id"] = b64::encode(*id);
    body["root"] = b64::encode(node);
    json::Value link_texts = json::Value::array();
    // Chain order must be kept: first the starting link, then the added member. post_share
    // compares the server's chain with this same vector, in order.
    for (const auto& link : links) link_texts.push_back(b64::encode(link));
    body["links"] = std::move(link_texts);
    json::Value member_list = json::Value::array();
    // One seat, for the person being added; the owner gets none.
    member_list.push_back(member_json(seat_of(person, *sealed_key)));
    body["members"] = std::move(member_list);
    json::Value card_json = json::Value::object();
    card_json["revision"] = 1;
    card_json["sealed"] = b64::encode(sealed_card->sealed);
    card_json["signature"] = b64::encode(sealed_card->signature);
    body["card"] = std::move(card_json);

    auto reply = post_share(access.book.api, *id, links, body);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!reply->ok()) return std::unexpected(creation_refused(std::move(*reply)));
    auto answer = reply->json<wire::ShareAnswer>();
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Taken from the chain verified here, not from the server's answer.
    const Checkpoint checkpoint{state->head.seq, state->head.digest};
    auto recorded = shares.record(answer->share, [&](KeptShare& s) {
        s.checkpoint = checkpoint;
        s.my_card = 1;
        s.my_card_devices = devices;
    });
    // By now the server has accepted the share; a failure here concerns the local record alone.
    if (!recorded) return std::unexpected(ApiError::unexpected());
    return *recorded;
}

// The add-member step of `owner_link`: the person's seat in the chain as it
// stands, with the share key sealed to them.
ShareResult<OwnerEvent> add_member(OwnerAccess& access, const ShareState& state,
                                   const core::Id& share, const Person& person, Role role) {
    // Tested on the state of this attempt. If another device added the person meanwhile, the
    // second round of owner_link ends here with AlreadyMember instead of adding them twice.
    if (state.member(person.identity.account)) {
        return std::unexpected(ShareError::AlreadyMember{});
    }
    auto key = owner_root_key(access, state);
    if (!key) return std::unexpected(std::move(key.error()));
    // Sealed under the state's current key version, so a second round seals afresh for whatever
    // version the chain has reached by then.
    auto sealed_key = seal_for(person, *key, share, state.root, state.key_version);
    if (!sealed_key) return core_failure(sealed_key);
    return OwnerEvent{sc::Add{{role, person.identity.account, person.identity.signing_key}},
                      seat_of(person, *sealed_key)};
}

}  // namespace

ShareResult<void> owner_link(Shares& shares, OwnerAccess& access, const core::Id& share,
                             const OwnerBuild& build) {
    // Two rounds at most. A "refused" in round 1 starts over with a newly read chain; in round 2
    // the test attempt < 2 fails and the refusal is returned as an error.
    for (int attempt = 1;; ++attempt) {
        auto mine = access.identity();
        if (!mine) return std::unexpected(std::move(mine.error()));
        auto state = access.chain(share);
        if (!state) return std::unexpected(std::move(state.error()));
        // May run once per round, so a build must work from the state it is handed and keep
        // nothing from an earlier call.
        auto made = build(*state, *mine);
        if (!made) return std::unexpected(std::move(made.error()));
        // The link is signed on top of this exact state, which is why a refused one can't be
        // posted again and has to be rebuilt.
        auto link = sc::append(*state, made->event, *mine->signing);
        if (!link) return core_failure(link);

        json::Value body = json::Value::object();
        body["link"] = b64::encode(*link);
        if (made->member) body["member"] = member_json(*made->member);
        const auto* removal = std::get_if<sc::Remove>(&made->event);
        // Removing my own account is a leave. It needs post_leave because the share can no longer
        // be read back afterwards, which post_link relies on to confirm a resend.
        const bool leaving = removal && removal->account == access.book.account;
        auto reply = leaving ? post_leave(access.book.api, share, body)
                             : post_link(access.book.api, share, body);
        if (!reply) return std::unexpected(std::move(reply.error()));
        if (reply->ok()) {
            // A leave confirmed by its read-back has no share to record.
            if (leaving && reply->body.empty()) return {};
            // Reached by a leave too, if its answer has a body. The result of record is dropped:
            // the link is already on the chain, so the call has succeeded either way.
            auto answer = reply->json<wire::ShareAnswer>();
            if (!answer) return std::unexpected(std::move(answer.error()));
            (void)shares.record(answer->share);
            return {};
        }
        // The chain moved on meanwhile: read it and build on it once more.
        if (reply->status == 409 && reply->api_error() == "refused" && attempt < 2) continue;
        return std::unexpected(std::move(*reply).into_error());
    }
}

namespace {

// The lambda captures by reference, which holds because owner_link finishes with it before
// returning. The id handed back is the one passed in.
ShareResult<core::Id> add_to(Shares& shares, OwnerAccess& access, const core::Id& share,
                             const Person& person, Role role) {
    auto added =
        owner_link(shares, access, share, [&](const ShareState& state, const AccountKeys&) {
            return add_member(access, state, share, person, role);
        });
    if (!added) return std::unexpected(std::move(added.error()));
    return share;
}

}  // namespace

namespace owner {
ShareResult<Role> role(std::string_view text) {
    // The match is exact and case-sensitive: "Viewer" is Unknown.
    if (text == "viewer") return Role::Viewer;
    if (text == "editor") return Role::Editor;
    return std::unexpected(ShareError::Unknown{});
}
}  // namespace owner

std::optional<KeptShare> owned_for(Shares& shares, const core::Id& node) {
    for (auto& s : shares.kept().shares) {
        // The first match wins. Ended shares are passed over, so share_with makes a new share for
        // a folder whose earlier one has ended.
        if (s.role == "owner" && s.root == node && !s.ended()) return std::move(s);
    }
    return std::nullopt;
}

api::ApiResult<core::Key> owner_root_key(OwnerAccess& access, const ShareState& state) {
    return access.node_key(state.root);
}

ShareResult<std::pair<ShareState, std::vector<OpenedCard>>> owner_chain(Shares& shares,
                                                                        OwnerAccess& access,
                                                                        const core::Id& share) {
    // The refresh is made just for a share the registry doesn't know yet; a known one goes
    // straight to its chain.
    if (!shares.share(share)) {
        auto refreshed = access.refresh();
        if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    }
    auto state = access.chain(share);
    if (!state) return std::unexpected(std::move(state.error()));
    auto mine = access.identity();
    if (!mine) return std::unexpected(std::move(mine.error()));
    if (state->owner != access.book.account || state->owner_key != mine->signing->public_key()) {
        return std::unexpected(ApiError::core(core::Error::Verify));
    }
    auto key = owner_root_key(access, *state);
    if (!key) return std::unexpected(std::move(key.error()));
    auto cards = access.read_cards(share, *state, *key);
    if (!cards) return std::unexpected(std::move(cards.error()));
    return std::pair{std::move(*state), std::move(*cards)};
}

ShareResult<core::Id> share_with(Shares& shares, OwnerAccess& access, const core::Id& node,
                                 const core::Id& account, Role role) {
    auto local = access.local(node);
    if (!local) return std::unexpected(std::move(local.error()));
    // A node without a parent is refused before the person is looked up or the list refreshed.
    if (!local->parent) return std::unexpected(ShareError::NotShareable{});
    auto person = trusted(access.book, shares.found_people(), account, access.now_ms());
    if (!person) return std::unexpected(std::move(person.error()));
    // The refresh must come before owned_for. Without it a share of this node made on another
    // device could be missed, and a second one created beside it.
    auto refreshed = access.refresh();
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    if (auto existing = owned_for(shares, node)) {
        return add_to(shares, access, existing->id, *person, role);
    }
    return new_share(shares, access, node, *person, role);
}

// The chain decides who is listed, in what order and with what role; the server's records just
// fill in usage and pending. With chain members A and B and records for B and C, the rows are A
// and B: A shows no usage and is not pending, and C is left out.
std::vector<MemberView> members(const std::vector<sc::ShareMember>& chain_members,
                                const std::vector<wire::MemberJson>& records,
                                const ContactBook& book) {
    std::vector<MemberView> rows;
    rows.reserve(chain_members.size());
    for (const auto& m : chain_members) {
        MemberView row;
        // The chain holds raw ids and the records hold text, so the id is turned into its UUID
        // form before comparing.
        row.account = b64::uuid(m.account);
        for (const auto& r : records) {
            if (r.account == row.account) {
                row.used_bytes = r.used_bytes;
                row.pending = r.pending.value_or(false);
                break;
            }
        }
        if (const auto* contact = book.contact(m.account)) row.name = contact->name;
        row.role = role_text(m.role);
        // Asks the book about the key the chain names for this member, not just about the account.
        row.trust = core::contacts::trust_text(book.trust_key(m.account, m.key));
        rows.push_back(std::move(row));
    }
    return rows;
}

ShareResult<MembersView> members_view(Shares& shares, OwnerAccess& access, const core::Id& share) {
    auto reply = access.book.api.send("GET", "/v1/shares/" + b64::encode(share), {},
                                      api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto details = reply->json<wire::Details>();
    if (!details) return std::unexpected(std::move(details.error()));
    (void)shares.record(details->share);
    auto state = access.chain(share);
    if (!state) return std::unexpected(std::move(state.error()));
    auto kept_book = book(access.book);
    if (!kept_book) return std::unexpected(std::move(kept_book.error()));

    MembersView out;
    out.share = b64::encode(share);
    out.root = b64::encode(state->root);
    // A failed lookup is no error here: the name stays empty and the list is still shown.
    if (auto root = access.local(state->root)) {
        out.name = root->metadata.name;
        // A node without a current version counts as a folder.
        out.folder = !root->current_version;
    }
    out.state = details->share.state;
    out.available = details->share.available;
    out.members = members(state->members, details->members, kept_book->second);
    return out;
}

nlohmann::ordered_json MemberView::to_json() const {
    nlohmann::ordered_json out;
    out["account"] = account;
    out["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
    out["role"] = role;
    out["pending"] = pending;
    // Null means that no usage is known, which differs from a known usage of 0.
    out["usedBytes"] =
        used_bytes ? nlohmann::ordered_json(*used_bytes) : nlohmann::ordered_json(nullptr);
    out["trust"] = trust;
    return out;
}

nlohmann::ordered_json MembersView::to_json() const {
    nlohmann::ordered_json out;
    out["share"] = share;
    out["root"] = root;
    // A plain string, so an unknown root name is written as "" and not as null, unlike a member's
    // name.
    out["name"] = name;
    out["folder"] = folder;
    out["state"] = state;
    out["available"] = available;
    auto list = nlohmann::ordered_json::array();
    for (const auto& m : members) list.push_back(m.to_json());
    out["members"] = std::move(list);
    return out;
}

}  // namespace ridez_desktop::share

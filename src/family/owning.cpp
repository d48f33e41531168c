/*
 * Carries out the commands that change a family: set-up, invitation, limit, removal and
 * dissolution for its owner, and acceptance for an invited account. Invitation, removal and
 * dissolution share one loop, which reads the verified family, has a builder sign links for it and
 * its spaces, and posts them in one request. Set-up instead builds the new chains locally and
 * posts them whole, while the limit and the acceptance sign no link. After an accepted change the
 * kept state is read again, the share list before the family where both are needed.
 */
#include "family/owning.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "i18n/i18n.hpp"
#include "share.hpp"
#include "share_chain.hpp"
#include "tree.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// Counts the first try as well, so 2 allows one rebuild.
constexpr int owner_attempts = 2;

template <class T>
FamilyError core_error(const T& error) {
    return FamilyError(ApiError::core(error));
}

// "/v1/family/{id}" with the id written anew from its bytes.
std::string family_path(const core::Id& family) { return "/v1/family/" + b64::encode(family); }

using wire::link_object;

// One new link on the share chain of each family space, in the state's order.
FamilyResult<json::Value> space_links(OwnerAccess& access, const core::family::Family& state,
                                      const core::share_chain::ShareEvent& event,
                                      const core::manifest::SigningIdentity& signer) {
    json::Value spaces = json::Value::array();
    for (const auto& space : state.spaces) {
        // Asked for on each call, so a second attempt signs on the chain as it is then and not on
        // the state of the first. The first failure ends the whole build; a request never carries
        // links for only some of the spaces.
        auto chain = access.share_chain(space.share);
        if (!chain) return std::unexpected(FamilyError(std::move(chain.error())));
        auto link = core::share_chain::append(*chain, event, signer);
        if (!link) return std::unexpected(core_error(link.error()));
        spaces.push_back(link_object(space.share, *link));
    }
    return spaces;
}

// The shares, then the family, read again after an accepted change.
FamilyResult<void> refresh_both(OwnerAccess& access) {
    // The change has already been accepted when this runs, so an error from here does not mean
    // that it failed to take effect.
    if (auto listed = access.refresh_shares(); !listed) {
        return std::unexpected(FamilyError(std::move(listed.error())));
    }
    return access.refresh();
}

// Identity and a fresh share list, before the first attempt.
FamilyResult<share::AccountKeys> prepare(OwnerAccess& access) {
    auto keys = access.identity();
    if (!keys) return std::unexpected(FamilyError(std::move(keys.error())));
    // `share_chain` works on kept shares, so the list is brought up to date before a builder asks
    // for the chains of the spaces.
    if (auto listed = access.refresh_shares(); !listed) {
        return std::unexpected(FamilyError(std::move(listed.error())));
    }
    return std::move(*keys);
}

// Whether the family's chain ends with the body's "link": a change whose
// answer was lost landed, and its resend heard that the chain moved on.
api::ApiResult<std::optional<api::Reply>> family_link_landed(api::RidezApi& api, const core::Id& family,
                                                 const json::Value& body) {
    const auto field = body.find("link");
    if (field == body.end() || !field->is_string()) return std::nullopt;
    // A text that does not decode is caught in the comparison below, where it counts as not
    // landed.
    const auto link = b64::decode(field->get<std::string>());
    auto reply = api.exchange("GET", family_path(family) + "/links", {}, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // A refused read proves nothing about the change, so it is reported as not landed and not as
    // an error.
    if (!reply->ok()) return std::nullopt;
    auto answer = wire::answer<wire::Links>(*reply);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const auto links = answer->bytes();
    // Only the last link counts, compared byte for byte. If the body carries L, a chain of A, B, L
    // has landed and a chain of A, B has not.
    if (!link || !links || links->empty() || links->back() != *link) return std::nullopt;
    // The reply to this read stands in for the lost one. `owner_change` needs only its ok status
    // and drops the result of parsing the body, so the different shape does no harm.
    return std::optional<api::Reply>(std::move(*reply));
}

}  // namespace

FamilyResult<void> owner_change(OwnerAccess& access, const std::string& suffix,
                                const BodyBuilder& build) {
    // The loop has no condition of its own: every path returns except a first 409 "refused", which
    // goes round again.
    for (int attempt = 1;; ++attempt) {
        // Ownership is proved again in each round, so a family dissolved or lost between the
        // attempts ends with `NoFamily` before anything is signed.
        auto owned_now = owned(access);
        if (!owned_now) return std::unexpected(std::move(owned_now.error()));
        const auto& [id, state] = *owned_now;
        // Called once per round with the state just read. A builder must therefore be repeatable
        // and must take its links from `state`, not from an earlier call.
        auto body = build(id, state);
        if (!body) return std::unexpected(std::move(body.error()));
        // "refused" can also be the answer to a resend whose first copy already moved the chain.
        // The callback looks for our link there, so a change that landed is not signed a second
        // time.
        auto reply = access.api.create_json(
            "POST", family_path(id) + suffix, *body, api::RidezApi::kOrdinary, {"refused"},
            [&](const api::Reply&) { return family_link_landed(access.api, id, *body); });
        if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
        if (reply->ok()) {
            // Read as the family's reply and not used: a body of another shape is no failure.
            (void)wire::answer<wire::FamilyReply>(*reply);
            return {};
        }
        // The chain moved on between the read and the request: sign anew once.
        if (reply->status == 409 && reply->api_error() == "refused" && attempt < owner_attempts) {
            continue;
        }
        // Reached by any other refusal at once, and by a 409 "refused" on attempt 2.
        return std::unexpected(refusal(*reply));
    }
}

FamilyResult<core::Id> setup(OwnerAccess& access) {
    if (auto published = access.publish_card(); !published) {
        return std::unexpected(FamilyError(share::ShareError(std::move(published.error()))));
    }
    auto keys = access.identity();
    if (!keys) return std::unexpected(FamilyError(std::move(keys.error())));
    const auto& signer = *keys->signing;
    // Both roots are settled before anything is signed, as the share chains name them. If a later
    // step fails the folders stay, and the next set-up finds them through `family_root`.
    auto album_root = family_root(access, core::roots::Root::FamilyPhotos);
    if (!album_root) return std::unexpected(std::move(album_root.error()));
    auto folder_root = family_root(access, core::roots::Root::FamilyRidez);
    if (!folder_root) return std::unexpected(std::move(folder_root.error()));

    auto family_id = core::tree::new_id();
    if (!family_id) return std::unexpected(core_error(family_id.error()));
    auto genesis = core::family::start(*family_id, access.account, signer);
    if (!genesis) return std::unexpected(core_error(genesis.error()));
    // Grows by one link per space, so the finished chain holds three: the genesis, the album and
    // the folder.
    std::vector<core::Bytes> links{std::move(*genesis)};

    auto card = access.my_card();
    if (!card) return std::unexpected(FamilyError(share::ShareError(std::move(card.error()))));
    // Taken from the same card that is sealed below, so the devices noted in the kept shares are
    // those the sent cards carry.
    auto devices = card_devices(*card);

    struct Planned {
        core::family::SpaceKind kind;
        std::string_view word;
        core::Id root;
    };
    json::Value spaces = json::Value::array();
    for (const Planned& space : {Planned{core::family::SpaceKind::Album, "album", *album_root},
                                 Planned{core::family::SpaceKind::Folder, "folder", *folder_root}}) {
        auto share = core::tree::new_id();
        if (!share) return std::unexpected(core_error(share.error()));
        // `append` needs a state that includes the link before it, so the chain is verified again
        // in each round: one link for the album, two for the folder. There is no checkpoint to
        // pass for a family that is only now being made.
        auto state = core::family::verify(*family_id, links, std::nullopt);
        if (!state) return std::unexpected(core_error(state.error()));
        auto link = core::family::append(*state, core::family::AddSpace{space.kind, *share}, signer);
        if (!link) return std::unexpected(core_error(link.error()));
        links.push_back(std::move(*link));

        auto share_genesis = core::share_chain::start(*share, access.account, signer, space.root);
        if (!share_genesis) return std::unexpected(core_error(share_genesis.error()));
        const std::vector<core::Bytes> one{*share_genesis};
        auto share_state = core::share_chain::verify(*share, one, std::nullopt);
        if (!share_state) return std::unexpected(core_error(share_state.error()));
        // The card is sealed under the root folder's own key, the same key `invite` later seals
        // for a new member.
        auto key = access.node_key(space.root);
        if (!key) return std::unexpected(FamilyError(std::move(key.error())));
        // The key version comes from the share chain just started. The 1 is the card's revision
        // and must agree with "revision" in the body and with what `note_first_card` records.
        auto sealed = core::member_card::seal(*key, *share, access.account, share_state->key_version,
                                              1, *card, signer);
        if (!sealed) return std::unexpected(core_error(sealed.error()));

        json::Value card_json = json::Value::object();
        card_json["revision"] = 1;
        card_json["sealed"] = b64::encode(sealed->sealed);
        card_json["signature"] = b64::encode(sealed->signature);
        json::Value object = json::Value::object();
        object["card"] = std::move(card_json);
        object["kind"] = space.word;
        object["links"] = json::Value::array({b64::encode(*share_genesis)});
        object["root"] = b64::encode(space.root);
        object["share"] = b64::encode(*share);
        spaces.push_back(std::move(object));
    }

    json::Value link_texts = json::Value::array();
    for (const auto& link : links) link_texts.push_back(b64::encode(link));
    json::Value body = json::Value::object();
    body["id"] = b64::encode(*family_id);
    body["links"] = std::move(link_texts);
    body["spaces"] = std::move(spaces);
    // A resend after a lost answer hears that this account is in a family now
    // ("in_family") or that the id is taken ("exists"): the family of our own
    // id holding our very links is this set-up's.
    auto reply = access.api.create_json(
        "POST", "/v1/family", body, api::RidezApi::kOrdinary, {"in_family", "exists"},
        [&](const api::Reply&) -> api::ApiResult<std::optional<api::Reply>> {
            auto held = access.api.exchange("GET", family_path(*family_id) + "/links", {},
                                            api::RidezApi::kOrdinary);
            if (!held) return std::unexpected(std::move(held.error()));
            if (!held->ok()) return std::nullopt;
            auto answer = wire::answer<wire::Links>(*held);
            if (!answer) return std::unexpected(std::move(answer.error()));
            const auto stored = answer->bytes();
            // The whole list must match, not just the id, so only a family made of exactly these
            // links is taken for this set-up's own.
            if (!stored || *stored != links) return std::nullopt;
            // The answer's body is not read.
            return std::optional<api::Reply>(api::Reply{200, std::nullopt, {}});
        });
    if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
    if (!reply->ok()) return std::unexpected(refusal(*reply));

    // The last state in the loop was read before the folder's link was added. Verifying all three
    // links gives the final head and both spaces.
    auto chain = core::family::verify(*family_id, links, std::nullopt);
    if (!chain) return std::unexpected(core_error(chain.error()));
    // Kept before the refreshes, so that later reads of this chain are checked against the head
    // created here.
    access.families.keep_checkpoint(*family_id, chain->head);
    if (auto listed = access.refresh_shares(); !listed) {
        return std::unexpected(FamilyError(std::move(listed.error())));
    }
    // Comes after the share refresh, because the new shares must be in the kept list for the note
    // to reach them.
    for (const auto& space : chain->spaces) note_first_card(access.shares, space.share, devices);
    if (auto refreshed = access.refresh(); !refreshed) {
        return std::unexpected(std::move(refreshed.error()));
    }
    return *family_id;
}

FamilyResult<void> invite(OwnerAccess& access, const core::Id& account) {
    auto person = access.trusted(account);
    if (!person) return std::unexpected(FamilyError(std::move(person.error())));
    auto trust = access.trust(*person);
    if (!trust) return std::unexpected(FamilyError(std::move(trust.error())));
    // Only a changed key stops the invitation; a person whose trust is unknown or merely pinned
    // may be invited.
    if (*trust == share::Trust::Changed) return std::unexpected(FamilyError::KeyChanged{});
    auto keys = prepare(access);
    if (!keys) return std::unexpected(std::move(keys.error()));
    // A reference into `keys`, which the builder uses in each attempt, so `keys` must outlive the
    // call to `owner_change`.
    const auto& signer = *keys->signing;
    const auto& identity = person->identity;

    auto done = owner_change(
        access, "/members",
        [&](const core::Id&, const core::family::Family& state) -> FamilyResult<json::Value> {
            // The invitation itself adds the member to the chain and `accept` adds no link, so
            // someone who has not answered yet already counts as a member here. In a second
            // attempt this also catches a person added in the meantime.
            if (state.member(identity.account)) return std::unexpected(FamilyError::AlreadyMember{});
            auto link = core::family::append(
                state, core::family::AddMember{identity.signing_key, identity.account}, signer);
            if (!link) return std::unexpected(core_error(link.error()));
            json::Value spaces = json::Value::array();
            for (const auto& space : state.spaces) {
                auto chain = access.share_chain(space.share);
                if (!chain) return std::unexpected(FamilyError(std::move(chain.error())));
                // The root is taken from the verified share chain, so the key sealed is that of
                // the folder the chain names.
                auto key = access.node_key(chain->root);
                if (!key) return std::unexpected(FamilyError(std::move(key.error())));
                // Sealed to the invited person's receiving key, with the share, the root and the
                // key version of the chain read in this round. A rebuilt request seals again and
                // does not reuse an older version.
                auto sealed = core::share::seal_share_key(
                    core::share::Recipient{identity.account, identity.receiving_digest},
                    person->receiving_key, *key, space.share, chain->root, chain->key_version);
                if (!sealed) return std::unexpected(core_error(sealed.error()));
                // Each family space gives the new member the editor role, under the same signing
                // key that the family link names.
                const core::share_chain::Add add{
                    {core::share_chain::Role::Editor, identity.account, identity.signing_key}};
                auto space_link = core::share_chain::append(*chain, add, signer);
                if (!space_link) return std::unexpected(core_error(space_link.error()));
                json::Value object = link_object(space.share, *space_link);
                object["sealedKey"] = b64::encode(*sealed);
                spaces.push_back(std::move(object));
            }
            json::Value body = json::Value::object();
            body["link"] = b64::encode(*link);
            body["spaces"] = std::move(spaces);
            return body;
        });
    if (!done) return done;
    return refresh_both(access);
}

FamilyResult<void> set_limit(OwnerAccess& access, const core::Id& account,
                             std::optional<std::uint64_t> limit) {
    const auto current = access.families.current();
    // The kept role is enough here, as no link is signed: no chain is read, and a refusal is
    // returned without a second attempt.
    if (!current || current->role != "owner") return std::unexpected(FamilyError::NoFamily{});
    // The server's id goes into a signed path only as the id it reads as.
    const auto id = b64::id(current->id);
    if (!id) return std::unexpected(FamilyError(ApiError::unexpected()));
    json::Value body = json::Value::object();
    // No limit is sent as an explicit null, not as a missing key, while a limit of 0 stays the
    // number 0.
    body["limit"] = limit ? json::Value(*limit) : json::Value(nullptr);
    auto reply = access.api.exchange_json(
        "PATCH", family_path(*id) + "/members/" + b64::uuid(account), body, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
    if (!reply->ok()) return std::unexpected(refusal(*reply));
    return access.refresh();
}

FamilyResult<void> remove(OwnerAccess& access, const core::Id& account, bool copy_window) {
    auto keys = prepare(access);
    if (!keys) return std::unexpected(std::move(keys.error()));
    const auto& signer = *keys->signing;
    auto done = owner_change(
        access, "/members/" + b64::uuid(account) + "/remove",
        [&](const core::Id&, const core::family::Family& state) -> FamilyResult<json::Value> {
            // An account the chain does not list ends the call before anything is signed. That
            // includes one that left between the two attempts.
            if (!state.member(account)) return std::unexpected(FamilyError::NoFamily{});
            auto link = core::family::append(state, core::family::RemoveMember{account}, signer);
            if (!link) return std::unexpected(core_error(link.error()));
            // The removal must reach the chain of each space too, as each share keeps its own
            // member list apart from the family's.
            auto spaces = space_links(access, state, core::share_chain::Remove{account}, signer);
            if (!spaces) return std::unexpected(std::move(spaces.error()));
            json::Value body = json::Value::object();
            // Travels beside the links and is not part of what is signed.
            body["copyWindow"] = copy_window;
            body["link"] = b64::encode(*link);
            body["spaces"] = std::move(*spaces);
            return body;
        });
    if (!done) return done;
    return refresh_both(access);
}

FamilyResult<void> dissolve(OwnerAccess& access, bool copy_window) {
    auto keys = prepare(access);
    if (!keys) return std::unexpected(std::move(keys.error()));
    const auto& signer = *keys->signing;
    auto done = owner_change(
        access, "/dissolve",
        [&](const core::Id&, const core::family::Family& state) -> FamilyResult<json::Value> {
            auto link = core::family::append(state, core::family::Dissolve{}, signer);
            if (!link) return std::unexpected(core_error(link.error()));
            // Dissolving closes the space shares outright, so no removal is signed for the single
            // members.
            auto spaces = space_links(access, state, core::share_chain::Close{}, signer);
            if (!spaces) return std::unexpected(std::move(spaces.error()));
            json::Value body = json::Value::object();
            body["copyWindow"] = copy_window;
            body["link"] = b64::encode(*link);
            body["spaces"] = std::move(*spaces);
            return body;
        });
    if (!done) return done;
    return refresh_both(access);
}

FamilyResult<void> accept(OwnerAccess& access, const core::Id& family) {
    const auto kept = access.families.answer();
    if (!kept) return std::unexpected(FamilyError::NoFamily{});
    // Points into the list held by `kept`, which must stay in scope while `listed` is used.
    const wire::InvitationJson* listed = nullptr;
    for (const auto& invitation : kept->invitations) {
        // Compared as id bytes, not as text; an id that does not read matches nothing.
        if (b64::id(invitation.family) == family) {
            listed = &invitation;
            break;
        }
    }
    if (!listed) return std::unexpected(FamilyError::NoFamily{});

    // The invitation is checked again now, before the request, and not taken from an earlier
    // check.
    auto checked = access.check_invitation(family, listed->owner);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->problem) {
        if (*checked->problem == "key_changed") return std::unexpected(FamilyError::KeyChanged{});
        // Any problem other than a changed key ends as unverified, including a word this code does
        // not know.
        return std::unexpected(FamilyError::Unverified{});
    }

    // The owner's link already lists this account, so accepting signs nothing and sends an empty
    // object.
    const std::string_view empty = "{}";
    auto reply = access.api.exchange("POST", family_path(family) + "/accept",
                                     core::Bytes(empty.begin(), empty.end()),
                                     api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
    if (!reply->ok()) return std::unexpected(refusal(*reply));

    // The family's shares must be in the kept list before the loop below looks them up.
    if (auto listed_shares = access.refresh_shares(); !listed_shares) {
        return std::unexpected(FamilyError(std::move(listed_shares.error())));
    }
    auto state = access.chain(family);
    if (!state) return std::unexpected(std::move(state.error()));
    for (auto kind : {core::family::SpaceKind::Album, core::family::SpaceKind::Folder}) {
        const auto share_id = state->space(kind);
        // A space the chain does not have, or a share not kept here, is passed over and does not
        // fail the acceptance.
        if (!share_id) continue;
        const auto share = access.shares.share(*share_id);
        if (!share) continue;
        // Without the root key no card can be written, yet the tree is still synced. A failed
        // write does end the call, although the server has accepted by then.
        if (share->root_key) {
            if (auto written = access.write_card(*share_id, *share->root_key, share->key_version);
                !written) {
                return std::unexpected(FamilyError(share::ShareError(std::move(written.error()))));
            }
        }
        access.sync_tree(*share_id);
    }
    return access.refresh();
}

PlanView plan(OwnerAccess& access) {
    PlanView view;
    auto quota = access.quota();
    // Nothing here is reported as an error: each early return hands over the fields filled so far,
    // and the page gets null for the rest.
    if (!quota) return view;
    // A grant answers everything by itself, so the list of offers is not requested.
    if (const auto& grant = quota->grant) {
        view.code = grant->plan;
        view.name = std::string(grant->name());
        view.bytes = grant->bytes;
        view.family_members = grant->family_members;
        view.eligible = grant->family_members != 0;
        return view;
    }
    view.code = quota->plan;
    // An account in a family is shown the size of the family's pool, any other its own limit.
    view.bytes = quota->family ? quota->family->limit : quota->limit;

    // The country follows the interface language: English asks for US, every other language for
    // TR.
    const std::string country =
        i18n::current() == i18n::Lang::English ? std::string("US") : std::string("TR");
    auto reply =
        access.api.send("GET", "/v1/billing/plans?country=" + country, {}, api::RidezApi::kOrdinary);
    if (!reply) return view;
    auto offers = wire::answer<wire::PlansAnswer>(*reply);
    if (!offers) return view;
    if (!quota->plan) return view;
    const std::string& code = *quota->plan;
    for (const auto& offer : offers->plans) {
        if (offer.code != code) continue;
        view.eligible = offer.family_members != 0;
        view.family_members = offer.family_members;
        // An offer of 0 bytes keeps the size from the quota: with a limit of 50, an offer of 0
        // leaves 50 and an offer of 200 shows 200.
        if (offer.bytes != 0) view.bytes = offer.bytes;
        return view;
    }
    // Reached when no offer has this code. A code starting with "free" is then known not to be
    // eligible; for any other, eligibility stays absent and not false.
    if (code.size() >= 4 && code.starts_with("free")) view.eligible = false;
    return view;
}

}  // namespace ridez_desktop::family

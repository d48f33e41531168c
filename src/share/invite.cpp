/*
 * Checks an invitation to a share and records the outcome on the kept share. The checks build on
 * each other: the chain must list this account under its own key, the owner's identity must fit
 * the chain, and only then are the share key, the root and the cards fetched and opened. Success
 * stores the key and a filled invite. A failed verification stores an invite with a problem, and
 * any other error goes back to the caller with nothing stored.
 */
#include "share/invite.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "accounts/records.hpp"
#include "b64/b64.hpp"
#include "share/people.hpp"
#include "share/shares.hpp"
#include "share/wire.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;
using core::share_chain::Role;

// Finds the owner's identity in the contact book when it already knows the chain's owner key, and
// otherwise through the directory, recording what it found.
ShareResult<PublicIdentity> owner_identity(BookAccess& access, std::uint64_t now_ms,
                                           const ShareState& state) {
    auto current = book(access);
    if (!current) return std::unexpected(std::move(current.error()));
    const ContactBook& known = current->second;
    // Asks about the key in the chain, not just the account, so a known owner with a different key
    // does not pass as known.
    switch (known.trust_key(state.owner, state.owner_key)) {
        case Trust::Pinned:
        case Trust::Verified: {
            const auto* contact = known.contact(state.owner);
            if (!contact) return std::unexpected(ShareError::Broken{});
            return PublicIdentity{contact->account, contact->signing_key,
                                  contact->receiving_digest};
        }
        case Trust::Changed:
            return std::unexpected(ShareError::KeyChanged{});
        case Trust::Unknown:
            break;
    }
    auto person = by_account(access.api, state.owner);
    if (!person) {
        // An owner named by the chain but unknown to the directory makes the invitation itself
        // broken; other lookup failures are passed on as they are.
        if (person.error().is<ShareError::Unknown>()) return std::unexpected(ShareError::Broken{});
        return std::unexpected(std::move(person.error()));
    }
    // Compared before observing, so an identity that disagrees with the chain is never written to
    // the contact book.
    if (person->identity.signing_key != state.owner_key) {
        return std::unexpected(ShareError::Broken{});
    }
    auto trust = observe_person(access, person->identity, std::nullopt, now_ms);
    if (!trust) return std::unexpected(std::move(trust.error()));
    // Observing reads the book again under the edit lock, so it can report a changed key that the
    // first read did not show.
    if (*trust == Trust::Changed) return std::unexpected(ShareError::KeyChanged{});
    return person->identity;
}

namespace {

// The share key sealed to me for the chain's root and key version.
ShareResult<core::Key> open_key(InviteAccess& access, const AccountKeys& mine,
                                const core::Id& share, const ShareState& state) {
    auto reply = access.book.api.send("GET", "/v1/shares/" + b64::encode(share) + "/key", {},
                                      api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = reply->json<wire::KeyAnswer>();
    if (!answer) return std::unexpected(std::move(answer.error()));
    // A key sealed for another version does not belong to this chain state: version 2 against a
    // chain at version 3 is Broken.
    if (answer->key_version != state.key_version) return std::unexpected(ShareError::Broken{});
    auto sealed = b64::decode(answer->sealed_key);
    if (!sealed) return std::unexpected(ShareError::Broken{});
    auto key = core::share::open_share_key(*mine.receiving, *sealed, share, state.root,
                                           state.key_version, access.book.account);
    // A key that does not open is a core error, which check_invite also shows as a broken
    // invitation.
    if (!key) return std::unexpected(ApiError::core(key.error()));
    return std::move(*key);
}

// The directory's word that the account goes by this name.
std::optional<Person> check_name(api::RidezApi& api, const core::Id& account,
                                 std::string_view name) {
    // A name that is not a valid username ends here, without a server call.
    auto normal = accounts::username(name);
    if (!normal) return std::nullopt;
    json::Value body = json::Value::object();
    body["username"] = *normal;
    auto reply =
        api.exchange_json("POST", "/v1/directory/accounts/" + b64::uuid(account) + "/check", body,
                          api::RidezApi::kOrdinary);
    // Every failure from here on gives none, so an unreachable directory reads the same as a name
    // that does not match.
    if (!reply || reply->status != 200) return std::nullopt;
    auto entry = reply->json<wire::DirectoryEntry>();
    if (!entry) return std::nullopt;
    auto person = directory_person(*entry, *normal);
    if (!person || person->identity.account != account) return std::nullopt;
    return std::move(*person);
}

// Whether the card's name belongs to the owner; no failure ends the check.
bool name_checks(InviteAccess& access, const PublicIdentity& owner, const std::string& name) {
    // An exact match with the kept book's name settles it without asking the server.
    if (known_name(access.book, owner.account) == name) return true;
    auto person = check_name(access.book.api, owner.account, name);
    // The whole identity must match, keys included, not just the account.
    if (!person || person->identity != owner) return false;
    auto trust = observe_person(access.book, person->identity, name, access.now_ms());
    // A failed observation counts as not verified.
    return trust && *trust != Trust::Changed;
}

}  // namespace

// Starts every problem invite; check_invite replaces the problem when the cause is a changed key.
Invite broken(std::string role) {
    Invite invite;
    invite.problem = "broken";
    invite.role = std::move(role);
    return invite;
}

ShareResult<std::pair<Invite, core::Key>> checked(InviteAccess& access, const core::Id& share) {
    auto mine = access.identity();
    if (!mine) return std::unexpected(std::move(mine.error()));
    auto state = access.chain(share);
    if (!state) return std::unexpected(std::move(state.error()));

    auto me = state->member(access.book.account);
    // The chain must list this account under the signing key it holds now; being listed under
    // another key is Broken.
    if (!me || me->key != mine->signing->public_key()) {
        return std::unexpected(ShareError::Broken{});
    }
    auto owner = owner_identity(access.book, access.now_ms(), *state);
    if (!owner) return std::unexpected(std::move(owner.error()));

    auto key = open_key(access, *mine, share, *state);
    if (!key) return std::unexpected(std::move(key.error()));
    auto root = access.open_root(share, *state, *key);
    if (!root) return std::unexpected(std::move(root.error()));
    auto cards = access.read_cards(share, *state, *key);
    if (!cards) return std::unexpected(std::move(cards.error()));

    // The sealed key does not say who sealed it: only the owner's own card,
    // signed by the chain's owner key and opened under this key, ties the key
    // (and the root opened with it) to the owner.
    const OpenedCard* card = nullptr;
    // Takes the first card of the owner's account; cards of other members are passed over.
    for (const auto& c : *cards) {
        if (c.account == state->owner) {
            card = &c;
            break;
        }
    }
    if (!card) return std::unexpected(ShareError::Broken{});

    Invite invite;
    // A card without a name still passes, and a name that cannot be confirmed only leaves
    // name_verified false.
    if (!card->card.name.empty()) {
        invite.owner_name = card->card.name;
        invite.name_verified = name_checks(access, *owner, card->card.name);
    }
    invite.item = root->metadata.name;
    invite.folder = root->folder;
    // The role comes from the verified chain, not from the kept share; every role but Viewer reads
    // as editor.
    invite.role = me->role == Role::Viewer ? "viewer" : "editor";
    return std::pair{std::move(invite), std::move(*key)};
}

ShareResult<Invite> check_invite(Shares& shares, InviteAccess& access, const core::Id& share) {
    auto kept = shares.share(share);
    if (!kept) return std::unexpected(ShareError::Unknown{});
    auto result = checked(access, share);
    if (result) {
        auto& [invite, key] = *result;
        // The key is stored before the invite that rests on it. Both updates copy, so the invite
        // can still be moved out afterwards.
        shares.update_share(share, [&](KeptShare& s) { s.root_key = key; });
        shares.update_share(share, [&](KeptShare& s) { s.invite = invite; });
        return std::move(invite);
    }
    const ShareError& error = result.error();
    Invite invite;
    if (error.is<ShareError::KeyChanged>()) {
        // The chain's role is not at hand after a failure, so the kept share's role is shown.
        invite = broken(kept->role);
        invite.problem = "key_changed";
    } else if (error.is<ShareError::Broken>() ||
               (error.api() &&
                (error.api()->is<ApiError::Unexpected>() || error.api()->is<ApiError::Core>()))) {
        invite = broken(kept->role);
    } else {
        // Failures such as a lost connection say nothing about the invitation, so the kept invite
        // stays as it was and a later check can decide.
        return std::unexpected(error);
    }
    // A problem invite is recorded and returned as a success, so callers must look at its problem
    // field.
    shares.update_share(share, [&](KeptShare& s) { s.invite = invite; });
    return invite;
}

}  // namespace ridez_desktop::share

/*
 * Holds a share against the family chain and a root folder, and answers what an account may do to
 * items. check_chains_detail compares the two chains first and picks one of two rule sets: a share
 * listed by the family must belong to the family's owner, while a tagged one may also belong to a
 * member and keep people who have left. check and check_hosted both build on that result and then
 * test the folder, differing in where it must lie. allows is separate and looks only at its
 * arguments.
 */
#include "family_space.hpp"

#include <algorithm>
#include <optional>

#include "meta.hpp"
#include "roots.hpp"

namespace kovra_ridez_core::family_space {

namespace {

using roots::Root;

// Family::apply lists a share at most once, so the first match is the only one.
std::optional<SpaceKind> listed_kind(const family::Family& family, const Id& share) {
    for (const auto& s : family.spaces)
        if (s.share == share) return s.kind;
    return std::nullopt;
}

// Account and key must both match; the right account with another key does not count as the owner.
bool is_family_owner(const family::Family& family, const Id& account, const chain::PublicKey& key) {
    return account == family.owner && key == family.owner_key;
}

bool is_member_with(const family::Family& family, const Id& account, const chain::PublicKey& key) {
    auto m = family.member(account);
    return m && m->key == key;
}

// A listed share must carry no family tag, and its members must all be current family members with
// their current keys. Someone who leaves the family must therefore leave the share too before the
// space passes again. A family member who is missing from the share is no error.
Result<ChainCheck> check_listed(const family::Family& family, const share_chain::ShareState& share,
                                SpaceKind kind) {
    if (share.family) return fail(Error::Refused);
    for (const auto& m : share.members)
        if (m.account == family.owner || !is_member_with(family, m.account, m.key))
            return fail(Error::Refused);
    if (!is_family_owner(family, share.owner, share.owner_key)) return fail(Error::Refused);
    return ChainCheck{{}, kind, false};
}

Result<ChainCheck> check_tagged(const family::Family& family,
                                const share_chain::ShareState& share) {
    if (!share.family || share.family->family != family.id) return fail(Error::Refused);
    if (!is_family_owner(family, share.owner, share.owner_key) &&
        !is_member_with(family, share.owner, share.owner_key))
        return fail(Error::Refused);
    ChainCheck out{{}, share.family->kind, true};
    for (const auto& m : share.members) {
        // The family's owner can appear as a share member when another member hosts the space.
        if (m.account == family.owner) {
            if (m.key != family.owner_key) return fail(Error::Refused);
        } else if (auto current = family.member(m.account)) {
            // An account that is in the family now is judged by its current key only. A member who
            // came back with a new key is refused under the old one, although key_accounts still
            // knows it.
            if (current->key != m.key) return fail(Error::Refused);
        } else {
            // Someone who was in the family once, with the key it had then.
            auto was = family.key_accounts.find(m.key);
            // key_accounts never shrinks, so finding the key there under the same account shows
            // that it was once admitted.
            if (was == family.key_accounts.end() || was->second != m.account)
                return fail(Error::Refused);
            out.former.push_back(m.account);
        }
    }
    return out;
}

bool is_plain_folder(const feed::LocalNode& node) {
    return node.metadata.media_type == roots::folder_type &&
           meta::names::safe_name(node.metadata.name);
}

VerifiedSpace verified(const family::Family& family, const share_chain::ShareState& share,
                       ChainCheck chains) {
    return VerifiedSpace{family.id,   share.share,     share.root,
                         share.owner, share.owner_key, std::move(chains.former),
                         chains.kind, chains.tagged};
}

}  // namespace

Result<ChainCheck> check_chains_detail(const family::Family& family,
                                       const share_chain::ShareState& share) {
    if (family.dissolved || share.closed) return fail(Error::Refused);
    for (const auto& m : share.members)
        if (m.role != share_chain::Role::Editor) return fail(Error::Refused);
    // Being listed takes precedence: such a share is never tried under the tagged rules.
    if (auto kind = listed_kind(family, share.share)) return check_listed(family, share, *kind);
    return check_tagged(family, share);
}

Result<VerifiedSpace> check(const family::Family& family, const share_chain::ShareState& share,
                            const feed::LocalNode& root) {
    auto chains = check_chains_detail(family, share);
    if (!chains) return fail(chains.error());
    if (root.parent) return fail(Error::Refused);
    // A listed space goes by its kind: Album wants the FamilyPhotos root and Folder the
    // FamilyRidez one. A tagged space has no fixed name, so a folder with a safe name will do.
    bool named_right;
    if (chains->tagged) {
        named_right = is_plain_folder(root);
    } else {
        const Root want = chains->kind == SpaceKind::Album ? Root::FamilyPhotos : Root::FamilyRidez;
        named_right = Root::named(root.metadata) == want;
    }
    // The folder must be the one that the share chain names as its root; a fitting name alone is
    // not enough.
    if (share.root != root.id || root.trashed || !named_right) return fail(Error::Refused);
    return verified(family, share, std::move(*chains));
}

Result<VerifiedSpace> check_hosted(const family::Family& family,
                                   const share_chain::ShareState& share,
                                   const feed::LocalNode& root, const feed::LocalNode& spaces) {
    auto chains = check_chains_detail(family, share);
    if (!chains) return fail(chains.error());
    if (spaces.parent || spaces.trashed || Root::named(spaces.metadata) != Root(Root::Spaces))
        return fail(Error::Refused);
    // A listed space always fails here. A root without a parent fails as well, since an empty
    // optional never equals an id.
    if (!chains->tagged || root.parent != spaces.id || !is_plain_folder(root))
        return fail(Error::Refused);
    if (share.root != root.id || root.trashed) return fail(Error::Refused);
    return verified(family, share, std::move(*chains));
}

bool allows(std::uint8_t policy, std::uint8_t action, const Id& who, std::span<const Id> adders) {
    enum Answer : std::uint8_t { no, yes, own };
    // Rows by action; columns for policy 0, 1, and 2 or more.
    static constexpr Answer table[9][3] = {
        {yes, yes, yes}, {yes, yes, no}, {yes, own, no}, {yes, yes, no}, {yes, own, no},
        {yes, own, no},  {no, yes, yes}, {yes, no, no},  {no, no, no},
    };
    // Actions 0 to 8 have a row; this bound must be tested before the table is indexed.
    if (action >= std::size(table)) return false;
    // Policies above 2 share the last column. Policy 1 with action 2 gives own: adders {A, A}
    // allow A, while {A, B} allow neither A nor B.
    switch (table[action][std::min<std::uint8_t>(policy, 2)]) {
        case yes:
            return true;
        case own:
            // all_of is true for an empty range, so without the first test a call with no adders
            // would be allowed.
            return !adders.empty() &&
                   std::all_of(adders.begin(), adders.end(), [&](const Id& a) { return a == who; });
        case no:
            return false;
    }
    return false;
}

}  // namespace kovra_ridez_core::family_space

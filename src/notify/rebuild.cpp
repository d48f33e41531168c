/*
 * Fills an empty directory in three passes: the contact book, then the checked family, then the
 * kept shares. A name comes from the book where it pins the same key, and otherwise from what
 * people claim, entered as unverified. The family pass notes whom it entered in a set that the
 * share pass reads and leaves those accounts alone, so the order of the passes decides which
 * source wins.
 */
#include "notify/rebuild.hpp"

#include <set>

#include "family_space.hpp"
#include "notify/directory.hpp"

namespace ridez_desktop::notify {

namespace core = kovra_ridez_core;
using core::notify::directory::NotifyDirectory;

namespace {
namespace directory_rebuild {

struct Named {
    std::optional<std::string> name;
    bool verified = false;
};

// The book's name counts as the user's own only while the book pins the
// very key entered: a person who turns up under another key must not keep
// the name the user gave the pinned one.
std::optional<Named> book_name(const std::optional<share::ContactBook>& book,
                               const core::Id& account, const core::chain::PublicKey& key) {
    if (!book) return std::nullopt;
    const auto* contact = book->contact(account);
    if (!contact || !contact->name || contact->signing_key != key) return std::nullopt;
    return Named{contact->name, true};
}

std::optional<std::string> card_name(const family::Checked& checked, const core::Id& account) {
    // A card with an empty name is passed over, so a later card of the same account can still give
    // one.
    for (const auto& card : checked.member_cards)
        if (card.account == account && !card.card.name.empty()) return card.card.name;
    return std::nullopt;
}

std::uint8_t space_kind(const core::share_chain::ShareState& state, bool folder) {
    // A nonzero family kind decides before the root does: Album gives 1, and another kind gives 2
    // even when the root is not a folder. Otherwise the root alone decides between 2 and 3.
    if (state.family && static_cast<std::uint8_t>(state.family->kind) != 0)
        return state.family->kind == core::family::SpaceKind::Album ? 1 : 2;
    return folder ? 2 : 3;
}

void family_pass(NotifyDirectory& directory, const RebuildAccess& access,
                 const std::optional<share::ContactBook>& book, const family::Checked& checked,
                 std::set<core::Id>& seen) {
    namespace dir = core::notify::directory;
    // The caller must have checked that family_state is set.
    const auto& family = *checked.family_state;
    auto enter = [&](const core::Id& account, const core::chain::PublicKey& key) {
        if (account == access.me) return;
        // Where the book pins another key, the family's key is entered all the same, but with the
        // card's name and unverified. The share pass leaves such an account out instead.
        auto named = book_name(book, account, key);
        if (!named) named = Named{card_name(checked, account), false};
        put_account(directory, account, key, named->name, named->verified);
        seen.insert(account);
    };
    enter(family.owner, family.owner_key);
    for (const auto& member : family.members) enter(member.account, member.key);
    if (checked.album_space)
        (void)directory.set_space(checked.album_space->share, "FamilyPhotos", 1, dir::origin_family,
                                  dir::mark_family_album);
    if (checked.folder_space)
        (void)directory.set_space(checked.folder_space->share, "FamilyRidez", 2, dir::origin_family,
                                  dir::mark_family_folder);
}

void share_pass(NotifyDirectory& directory, const RebuildAccess& access,
                const std::optional<share::ContactBook>& book, const family::Checked& checked,
                std::set<core::Id>& seen) {
    namespace dir = core::notify::directory;
    for (const auto& kept : access.shares()) {
        // The family's own spaces are tagged and not chosen: the family pass
        // entered them.
        if (!listened(kept) || (kept.family && !kept.chosen)) continue;
        auto state = access.chain(kept.id);
        if (!state) continue;
        std::uint8_t origin = dir::origin_share;
        // A chosen share needs a checked family and a chain that passes the check against it;
        // failing either leaves out both its people and its space.
        if (kept.chosen) {
            if (!checked.family_state ||
                !core::family_space::check_chains_detail(*checked.family_state, *state))
                continue;
            origin = dir::origin_chosen;
        } else if (!access.owner_checked(*state)) {
            // The server lists the share and its role and view as it likes;
            // only an owner checked as an invitation is vouches for the chain.
            continue;
        }
        auto enter = [&](const core::Id& account, const core::chain::PublicKey& key) {
            if (account == access.me || seen.contains(account)) return;
            // A chain only vouches for its members' keys on its owner's word:
            // the key the user's book pins stands.
            const auto* pinned = book ? book->contact(account) : nullptr;
            // An account turned away here is not added to seen, so a later share that lists it
            // under the pinned key can still enter it.
            if (pinned && pinned->signing_key != key) return;
            auto named = book_name(book, account, key);
            if (!named) named = Named{card_name(checked, account), false};
            // Asked only when neither the book nor a family card gave a name; the entry stays
            // unverified.
            if (!named->name) named->name = access.claimed_name(kept.id, account);
            put_account(directory, account, key, named->name, named->verified);
            seen.insert(account);
        };
        enter(state->owner, state->owner_key);
        for (const auto& member : state->members) enter(member.account, member.key);
        const auto root = access.root_of(kept);
        // Without a root name the space is left out, but its people have been entered above.
        if (!root.name) continue;
        (void)directory.set_space(kept.id, *root.name, space_kind(*state, root.folder), origin,
                                  dir::mark_none);
    }
}

}  // namespace directory_rebuild
}  // namespace

std::optional<NotifyDirectory> build_directory(const RebuildAccess& access) {
    if (access.me == core::zero_id) return std::nullopt;
    NotifyDirectory directory(access.me);
    const auto book = access.book();
    if (book) {
        for (const auto& [account, contact] : book->entries()) {
            if (account == access.me) continue;
            put_account(directory, account, contact.signing_key, contact.name, true);
        }
    }
    const auto checked = access.family();
    // Accounts from the book are not put in here, so the later passes enter them again. A contact
    // without a name can get a claimed one that way, unverified.
    std::set<core::Id> seen;
    if (checked.family_state) directory_rebuild::family_pass(directory, access, book, checked, seen);
    directory_rebuild::share_pass(directory, access, book, checked, seen);
    return directory;
}

void put_account(NotifyDirectory& directory, const core::Id& account, core::ByteView key,
                 std::optional<std::string_view> name, bool verified) {
    if (directory.set_account(account, key, name, verified)) return;
    (void)directory.set_account(account, key, std::nullopt, false);
}

bool listened(const share::KeptShare& share) {
    // The order matters: an ended share is out even for its owner, an owner's share is in whatever
    // its view, and a family share whose view is neither accepted nor hidden still counts.
    if (share.ended()) return false;
    if (share.role == "owner") return true;
    if (share.view == "accepted") return true;
    return share.family.has_value() && share.view != "hidden";
}

std::vector<std::pair<core::Id, core::chain::PublicKey>> share_recipients(
    const core::share_chain::ShareState& state, const core::Id& me) {
    std::vector<std::pair<core::Id, core::chain::PublicKey>> out;
    if (state.owner != me) out.emplace_back(state.owner, state.owner_key);
    for (const auto& member : state.members)
        if (member.account != me) out.emplace_back(member.account, member.key);
    return out;
}

}  // namespace ridez_desktop::notify

/*
 * Builds the bodies of single notices and works out which family members they go to. The
 * specialised bodies start from the plain one, which sets the kind and the sender, and then fill
 * in just the fields their event has. For recipients, the checked family state supplies accounts
 * with their keys, while the family record supplies who accepted; only_accepted joins the two by
 * account.
 */
#include "notify/events.hpp"

#include <algorithm>

#include "b64/b64.hpp"

namespace ridez_desktop::notify::events {

namespace core = kovra_ridez_core;
using core::notify::NoticeBody;
using core::notify::NoticeKind;

namespace {

// A space without a name (a hosted space whose root has none) is still told
// of, without the name entry: the body refuses an empty text.
std::optional<std::string> space_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

}  // namespace

NoticeBody body(std::string_view username, NoticeKind kind) {
    NoticeBody b;
    b.kind = kind;
    // An empty user name leaves the sender entry unset instead of holding an empty text.
    if (!username.empty()) b.sender_name = std::string(username);
    return b;
}

std::optional<std::pair<core::Id, std::vector<Recipient>>> family_people(
    const family::Checked& checked) {
    if (!checked.family_state) return std::nullopt;
    const auto& f = *checked.family_state;
    std::vector<Recipient> people;
    people.reserve(f.members.size() + 1);
    // The owner is held apart from the members, hence the extra slot reserved above and the
    // separate push.
    people.push_back({f.owner, f.owner_key});
    for (const auto& m : f.members) people.push_back({m.account, m.key});
    return std::pair{f.id, std::move(people)};
}

std::vector<core::Id> accepted(const std::optional<family::wire::FamilyJson>& family) {
    std::vector<core::Id> out;
    if (!family) return out;
    for (const auto& m : family->members) {
        if (m.state != "member" && m.state != "owner") continue;
        // An account text that does not decode to an id is skipped, and the rest of the list still
        // counts.
        if (auto id = b64::account_id(m.account)) out.push_back(*id);
    }
    return out;
}

// Keys come from `people` alone; `accepted` merely filters. An empty `accepted` therefore gives no
// recipients, and an accepted account missing from `people` is not added.
std::vector<Recipient> only_accepted(std::span<const Recipient> people,
                                     std::span<const core::Id> accepted) {
    std::vector<Recipient> out;
    for (const auto& p : people)
        if (std::ranges::find(accepted, p.account) != accepted.end()) out.push_back(p);
    return out;
}

NoticeBody added_body(std::string_view username, const core::Id& share, const core::Id& family,
                      std::uint8_t space_kind, std::string_view name) {
    NoticeBody b = body(username, NoticeKind::AddedToSpace);
    b.share = share;
    b.family = family;
    b.space_kind = space_kind;
    b.space_name = space_name(name);
    return b;
}

NoticeBody share_invite_body(std::string_view username, const core::Id& share, bool file,
                             std::string_view name) {
    NoticeBody b = body(username, NoticeKind::Shared);
    b.share = share;
    // A shared file is sent as kind 3, any other share as 2. No family is set here, unlike in the
    // bodies for family spaces.
    b.space_kind = file ? 3 : 2;
    b.space_name = space_name(name);
    return b;
}

NoticeBody family_body(std::string_view username, NoticeKind kind, const core::Id& family,
                       std::optional<core::Id> member, std::optional<std::uint64_t> until) {
    NoticeBody b = body(username, kind);
    b.family = family;
    // Either may be nullopt, which leaves that entry of the body unset.
    b.member = member;
    b.until_ms = until;
    return b;
}

NoticeBody closing_body(std::string_view username, const core::Id& share, const core::Id& family,
                        std::uint8_t space_kind, std::string_view name, std::uint64_t until) {
    NoticeBody b = body(username, NoticeKind::SpaceClosed);
    b.share = share;
    b.family = family;
    b.space_kind = space_kind;
    b.space_name = space_name(name);
    // An absolute time in milliseconds, not a duration: the caller has already added the window to
    // its clock.
    b.until_ms = until;
    return b;
}

}  // namespace ridez_desktop::notify::events

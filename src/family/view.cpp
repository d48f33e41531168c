/*
 * Builds the family page's record from kept state and writes it as JSON. Invitations and leftover
 * root folders are filled in first, because they matter even without a family; the rest needs a
 * family record in the kept answer. The status is settled before the spaces, since it decides
 * whether they are shown, and the member rows are sorted and counted once they are complete. Every
 * name goes through one lookup, which the standalone name query shares.
 */
#include "family/view.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "family/kept.hpp"
#include "family/owner.hpp"
#include "family/records.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;
using core::contacts::ContactBook;
using core::roots::Root;
using nlohmann::ordered_json;

namespace {

// An absent text becomes null and the key stays; an empty text stays an empty string.
ordered_json view_text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Zero is written as 0, so the page can tell it from a number that is not known.
ordered_json view_number_or_null(const std::optional<std::uint64_t>& n) {
    return n ? ordered_json(*n) : ordered_json(nullptr);
}

std::optional<std::uint64_t> view_ms(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return wire::iso_ms(*text);
}

// The name rule with the book and the check already read.
Name view_name(const ViewAccount& account, const ContactBook& book, const Checked& checked,
               std::string_view text) {
    const auto id = b64::account_id(text);
    if (!id) return {};
    // Tested before the contact book, so an entry for this account cannot replace its user name.
    if (*id == account.id) return {std::string(account.username), true};
    // A contact without a name falls through to the cards.
    if (const auto* contact = book.contact(*id); contact && contact->name)
        return {std::string(*contact->name), true};
    // A card that carries no name names nobody.
    for (const auto& card : checked.member_cards)
        if (card.account == *id && !card.card.name.empty()) return {card.card.name, false};
    return {};
}

// States outside the three named ones share the last rank, so an unfamiliar state still sorts.
int view_rank(std::string_view state) {
    if (state == "owner") return 0;
    if (state == "member") return 1;
    if (state == "invited") return 2;
    return 3;
}

// Owner, members, invited people, the rest; within a rank the unnamed first,
// then by name and by account text, both byte for byte.
bool view_listed_before(const MemberView& a, const MemberView& b) {
    const int ra = view_rank(a.state);
    const int rb = view_rank(b.state);
    if (ra != rb) return ra < rb;
    // An empty optional compares less than any string, which puts the unnamed first. Bytes decide
    // the rest, so "Zed" comes before "adam".
    if (a.name != b.name) return a.name < b.name;
    return a.account < b.account;
}

// Adds without wrapping by testing the room left before the sum. With a at the maximum minus 5 and
// b at 10, the plain sum would wrap to 4; this gives the maximum.
std::uint64_t view_sum(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Root folders that could not be read count as having none chosen.
bool view_has_root(const std::optional<core::roots::Choice>& roots, Root root) {
    return roots && (*roots)[root].chosen.has_value();
}

}  // namespace

ordered_json MemberView::to_json() const {
    // Keys are written in the order they are assigned, so moving a line changes the output.
    ordered_json o = ordered_json::object();
    o["account"] = account;
    o["name"] = view_text_or_null(name);
    o["checked"] = checked;
    o["state"] = state;
    o["me"] = me;
    o["limit"] = view_number_or_null(limit);
    o["used"] = view_number_or_null(used);
    o["spacesUsed"] = view_number_or_null(spaces_used);
    o["leavingUntilMs"] = view_number_or_null(leaving_until_ms);
    o["trust"] = trust;
    return o;
}

ordered_json MeView::to_json() const {
    ordered_json o = ordered_json::object();
    o["limit"] = view_number_or_null(limit);
    // These three are plain numbers and appear as 0, never null, unlike the limit.
    o["used"] = used;
    o["reserved"] = reserved;
    o["spacesUsed"] = spaces_used;
    o["leavingUntilMs"] = view_number_or_null(leaving_until_ms);
    return o;
}

ordered_json FamilyView::to_json() const {
    const auto list = [](const std::vector<Invitation>& invitations) {
        ordered_json a = ordered_json::array();
        for (const auto& i : invitations) a.push_back(i.to_json());
        return a;
    };
    ordered_json o = ordered_json::object();
    o["status"] = status;
    o["family"] = view_text_or_null(family);
    o["state"] = view_text_or_null(state);
    o["owner"] = view_text_or_null(owner);
    o["ownerName"] = view_text_or_null(owner_name);
    o["ownerChecked"] = owner_checked;
    o["planState"] = view_text_or_null(plan_state);
    o["planEndsMs"] = view_number_or_null(plan_ends_ms);
    o["pool"] = pool ? pool->to_json() : ordered_json(nullptr);
    o["me"] = me ? me->to_json() : ordered_json(nullptr);
    // Set before the loop so that a family without members gives an empty array.
    o["members"] = ordered_json::array();
    for (const auto& m : members) o["members"].push_back(m.to_json());
    o["people"] = people;
    o["seats"] = seats;
    o["album"] = album;
    o["folder"] = folder;
    o["albumShare"] = view_text_or_null(album_share);
    o["folderShare"] = view_text_or_null(folder_share);
    o["oldAlbum"] = old_album;
    o["oldFolder"] = old_folder;
    o["invitations"] = list(invitations);
    o["hiddenInvitations"] = list(hidden_invitations);
    return o;
}

std::optional<core::Bytes> FamilyView::body() const {
    auto text = json::write(to_json());
    if (!text) return std::nullopt;
    return core::Bytes(text->begin(), text->end());
}

Name name(Families& families, const ViewAccount& account, std::string_view text) {
    // Tested first so that the contact book is not opened for a text that can have no name.
    if (!b64::account_id(text)) return {};
    const ContactBook book = account.book ? account.book() : ContactBook{};
    return view_name(account, book, families.checked(), text);
}

FamilyView view(Families& families, const ViewAccount& account) {
    // One copy serves the whole view, so names, spaces and trust words all come from the same
    // check.
    const Checked checked = families.checked();
    const std::vector<core::Id> hidden = families.hidden();

    FamilyView v;
    for (auto& invitation : families.invitations()) {
        // The id is decoded before the invitation is moved into its list. One that does not decode
        // is never treated as hidden.
        const auto id = b64::id(invitation.family);
        const bool is_hidden = id && std::find(hidden.begin(), hidden.end(), *id) != hidden.end();
        (is_hidden ? v.hidden_invitations : v.invitations).push_back(std::move(invitation));
    }

    const auto roots = account.roots ? account.roots() : std::nullopt;
    v.old_album = view_has_root(roots, Root::FamilyPhotos);
    v.old_folder = view_has_root(roots, Root::FamilyRidez);

    const auto answer = families.answer();
    // Without a family the view still carries the invitations and old folder flags, with the
    // status left at "none".
    if (!answer || !answer->family) return v;
    const wire::FamilyJson& record = *answer->family;

    // The album and folder of a live family this account owns are its
    // spaces, not leftovers of an earlier family.
    if (record.role == "owner" && record.state != "dissolved") {
        // A member, or the owner of a dissolved family, keeps the flags set above.
        v.old_album = false;
        v.old_folder = false;
    }

    // Unverified wins over every role, because the role comes from the record that could not be
    // confirmed. An invited role ends at "none", though the family fields below are still filled.
    if (checked.unverified)
        v.status = "unverified";
    else if (record.role == "leaving")
        v.status = "leaving";
    else if (record.role == "member")
        v.status = "member";
    else if (record.role == "owner")
        v.status = record.state == "dissolved" ? "dissolved" : "owner";
    else
        v.status = "none";

    const ContactBook book = account.book ? account.book() : ContactBook{};

    v.family = record.id;
    v.state = record.state;
    v.owner = record.owner;
    auto owner = view_name(account, book, checked, record.owner);
    v.owner_name = std::move(owner.name);
    v.owner_checked = owner.checked;
    v.plan_state = record.plan.state;
    v.plan_ends_ms = view_ms(record.plan.ends_at);
    v.pool = record.pool;
    if (record.me) {
        MeView me;
        me.limit = record.me->limit;
        me.used = record.me->used;
        me.reserved = record.me->reserved;
        me.spaces_used = record.me->spaces_used;
        me.leaving_until_ms = view_ms(record.me->leaving_until);
        v.me = me;
    }

    // A dissolved or unverified family shows no spaces, even when the check still holds them.
    const bool shows_spaces = v.status == "owner" || v.status == "member" || v.status == "leaving";
    if (shows_spaces && checked.album_space) {
        v.album = true;
        // The share id comes from the checked space, not from the server's record.
        v.album_share = b64::encode(checked.album_space->share);
    }
    if (shows_spaces && checked.folder_space) {
        v.folder = true;
        v.folder_share = b64::encode(checked.folder_space->share);
    }

    for (const auto& m : record.members) {
        MemberView row;
        row.account = m.account;
        auto named = view_name(account, book, checked, m.account);
        row.name = std::move(named.name);
        row.checked = named.checked;
        row.state = m.state;
        row.me = m.account == account.account;
        row.limit = m.limit;
        // Used 700 with 50 reserved shows 750. Without a used figure the row has none, even if a
        // reservation is known.
        if (m.used) row.used = m.reserved ? view_sum(*m.used, *m.reserved) : *m.used;
        row.spaces_used = m.spaces_used;
        row.leaving_until_ms = view_ms(m.leaving_until);
        // Stays when the account text does not decode, no family state was checked, or the chain
        // has no key for the person.
        row.trust = "unknown";
        if (const auto id = b64::account_id(m.account); id && checked.family_state)
            if (const auto key = checked.family_state->identity_key(*id))
                row.trust = trust_word(book.trust_key(*id, *key));
        v.members.push_back(std::move(row));
    }
    // Stable, so rows that compare equal keep the record's order.
    std::stable_sort(v.members.begin(), v.members.end(), view_listed_before);
    // A member counts in both totals, the owner only as a person and an invited one only as a
    // seat. One owner, two members and two invited give 3 people and 4 seats; other states count
    // in neither.
    for (const auto& m : v.members) {
        if (m.state == "owner" || m.state == "member") ++v.people;
        if (m.state == "member" || m.state == "invited") ++v.seats;
    }
    return v;
}

}  // namespace ridez_desktop::family

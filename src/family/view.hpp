// The family page's one record, built from what the account already holds:
// the kept answer, the last chain check, the kept invitations, the account's
// root folders and the kept contact book. Building it sends no request and
// never fails; a part that cannot be read falls back to its empty value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "b64/b64.hpp"
#include "bytes.hpp"
#include "contacts.hpp"
#include "family/chain_read.hpp"
#include "family/checked.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "roots.hpp"
#include "share/contacts.hpp"
#include "share/invite.hpp"

namespace ridez_desktop::family {

// One person of the family as the page lists it.
struct MemberView {
    std::string account;  // as the record gives it
    std::optional<std::string> name;
    bool checked = false;
    std::string state;
    bool me = false;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> used;  // with what is reserved for the person
    std::optional<std::uint64_t> spaces_used;
    std::optional<std::uint64_t> leaving_until_ms;
    std::string trust;  // "unknown", "pinned", "verified" or "changed"

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const MemberView&, const MemberView&) = default;
};

// This account's own share of the pool.
struct MeView {
    std::optional<std::uint64_t> limit;
    std::uint64_t used = 0;  // without what is reserved
    std::uint64_t reserved = 0;
    std::uint64_t spaces_used = 0;
    std::optional<std::uint64_t> leaving_until_ms;

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const MeView&, const MeView&) = default;
};

struct FamilyView {
    // "none", "unverified", "owner", "member", "leaving" or "dissolved".
    std::string status = "none";
    std::optional<std::string> family;
    std::optional<std::string> state;
    std::optional<std::string> owner;
    std::optional<std::string> owner_name;
    bool owner_checked = false;
    std::optional<std::string> plan_state;
    std::optional<std::uint64_t> plan_ends_ms;
    std::optional<wire::PoolJson> pool;
    std::optional<MeView> me;
    std::vector<MemberView> members;  // sorted for the page
    std::uint64_t people = 0;         // owner and members
    std::uint64_t seats = 0;          // members and invited people
    bool album = false;
    bool folder = false;
    std::optional<std::string> album_share;
    std::optional<std::string> folder_share;
    bool old_album = false;
    bool old_folder = false;
    std::vector<Invitation> invitations;
    std::vector<Invitation> hidden_invitations;

    nlohmann::ordered_json to_json() const;
    // None when a text is not UTF-8.
    std::optional<kovra_ridez_core::Bytes> body() const;
    friend bool operator==(const FamilyView&, const FamilyView&) = default;
};

// A family account's display name, and whether that name is checked.
struct Name {
    std::optional<std::string> name;
    bool checked = false;
    friend bool operator==(const Name&, const Name&) = default;
};

// What the view reads of the account besides its family store.
struct ViewAccount {
    std::string_view account;  // this account's id text
    kovra_ridez_core::Id id{};
    std::string_view username;
    // The contact book kept by sharing, opened; an empty book when there is
    // none or it does not open.
    std::function<kovra_ridez_core::contacts::ContactBook()> book;
    // The account's root folders; none when they cannot be read.
    std::function<std::optional<kovra_ridez_core::roots::Choice>()> roots;
};

// This account: its user name, checked. Else the contact book's name,
// checked; else the name on the person's card in the last check, not
// checked. A text that is not an account id has no name.
Name name(Families& families, const ViewAccount& account, std::string_view text);

FamilyView view(Families& families, const ViewAccount& account);

// ---- through the signed-in session -------------------------------------------------

template <class Session>
ViewAccount view_account(Session& session) {
    ViewAccount account;
    account.account = session.context().account;
    account.id = session.context().id;
    account.username = session.context().username;
    account.book = [&session] {
        share::BookAccess access = share::book_access(session);
        return share::kept_book(access);
    };
    account.roots = [&session]() -> std::optional<kovra_ridez_core::roots::Choice> {
        auto choice = session.roots();
        if (!choice) return std::nullopt;
        return std::move(*choice);
    };
    return account;
}

template <class Session>
Name name(Session& session, std::string_view text) {
    return name(session.families(), view_account(session), text);
}

template <class Session>
FamilyView view(Session& session) {
    return view(session.families(), view_account(session));
}

}  // namespace ridez_desktop::family

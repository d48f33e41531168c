// Chosen spaces: an album or folder that one member of the family hosts for
// some other members it picks. Creating one makes the folder under the
// host's "Spaces" root, builds its share chain with the family mark and the
// picked people, and records the share; taking someone out (or leaving) is
// one signed link. The read side lists the spaces, who can be chosen, and
// the records of a space's people screen, from kept state alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "chain.hpp"
#include "family.hpp"
#include "family/error.hpp"
#include "family/records.hpp"
#include "family/view.hpp"
#include "share/kept.hpp"
#include "share/overview.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::family {
class Families;
}

namespace ridez_desktop::family::chosen {

using kovra_ridez_core::Id;

// The kind byte of a chosen space, as the page's word gives it.
inline constexpr std::uint8_t album_kind = 1;
inline constexpr std::uint8_t folder_kind = 2;

// A family member who can be chosen for a space.
struct Choice {
    std::string account;  // exactly as the family record holds it
    std::optional<std::string> name;
    bool checked = false;

    // {"account", "name", "checked"}; no name is null.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Choice&, const Choice&) = default;
};

// One chosen space as the page lists it.
struct ChosenSpace {
    std::string share;  // unpadded base64url
    std::string root;   // unpadded base64url
    std::optional<std::string> name;
    std::string kind;  // "album" or "folder"
    bool host = false;
    std::string host_account;
    std::optional<std::string> host_name;
    bool host_checked = false;
    std::uint32_t people = 0;  // the members and the host
    std::optional<std::uint64_t> closing_until;
    bool closed = false;

    // Every key in the page's order; absent values as null.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const ChosenSpace&, const ChosenSpace&) = default;
};

// One person of a space.
struct SpacePerson {
    std::string account;  // lowercase hyphenated UUID text
    std::optional<std::string> name;
    bool checked = false;
    bool me = false;
    bool host = false;
    // In the space but no longer in the family.
    bool stale = false;

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const SpacePerson&, const SpacePerson&) = default;
};

// The people screen of one space.
struct SpacePeople {
    ChosenSpace space;
    std::vector<SpacePerson> people;  // the host first
    std::vector<Choice> addable;      // only for the host
    // The space passed the family check and it named nobody stale.
    bool strict = false;

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const SpacePeople&, const SpacePeople&) = default;
};

// A picked member: its account and the identity key the family chain holds.
struct Picked {
    Id account{};
    kovra_ridez_core::chain::PublicKey key{};
    friend bool operator==(const Picked&, const Picked&) = default;
};

// What a new space stands on: the kept family record and the verified
// family of the last check.
struct Ready {
    wire::FamilyJson family;
    kovra_ridez_core::family::Family verified;
};

// ---- the read side: kept state only, nothing is sent ---------------------------------

// The kept record and the checked family when this account, as member or
// owner, may make a space now: `NoFamily`, "family_lapsed" (409) or
// `Unverified` otherwise.
FamilyResult<Ready> ready_for_space(Families& families);

// The members, in the record's order, that the caller can choose: members or
// the owner, with a readable account id, not the caller, and with a key in
// the verified family.
std::vector<Choice> choosable(std::span<const wire::MemberJson> members, const Id& me,
                              const kovra_ridez_core::family::Family& family, Families& families,
                              const ViewAccount& account);

FamilyResult<std::vector<Choice>> choices(session::RidezSession& session);

// The chosen texts checked against the choices and the verified family, in
// first-appearance order, without the caller and repeats.
FamilyResult<std::vector<Picked>> pick(std::span<const std::string> chosen,
                                       std::span<const Choice> choices,
                                       const kovra_ridez_core::family::Family& family,
                                       const Id& me);

// The page's record of one kept share; never fails.
ChosenSpace chosen_view(Families& families, const ViewAccount& account, share::Shares& shares,
                        const share::DriveLookup& drive, const share::KeptShare& kept);
ChosenSpace chosen_view(session::RidezSession& session, const share::KeptShare& kept);

// Spaces without a name first, then by name, then by share, all in byte order.
void sort_spaces(std::vector<ChosenSpace>& spaces);

// The account's chosen spaces, sorted: the live ones, and those it hosts
// that ended while their folder still sits in its "Spaces" root.
std::vector<ChosenSpace> chosen_spaces(session::RidezSession& session);

// ---- the people screen's builders ------------------------------------------------------

// Appends a person (not the host) for each member of the state, in its order.
void add_people(std::vector<SpacePerson>& people,
                const kovra_ridez_core::share_chain::ShareState& state, const Id& me,
                std::span<const Id> stale, Families& families, const ViewAccount& account);
// The choices that are none of the people, compared by account text as it stands.
std::vector<Choice> addable(std::span<const Choice> choices, std::span<const SpacePerson> people);
// Each member's account and key, in the state's order.
std::vector<Picked> member_keys(const kovra_ridez_core::share_chain::ShareState& state);
// The drive's node of the id; none without an id or when it cannot be read.
std::optional<kovra_ridez_core::feed::LocalNode> node_of(session::RidezSession& session,
                                                         const std::optional<Id>& id);

// ---- changes ---------------------------------------------------------------------------

// Makes a chosen space named `name` (blanks around it dropped) of `kind`
// (`album_kind` or `folder_kind`) for the chosen accounts; gives its share id.
FamilyResult<Id> create_chosen(session::RidezSession& session, std::string_view name,
                               std::span<const std::string> accounts, std::uint8_t kind);

// Takes `account` out of the chosen space, or lets the caller leave it. The
// host says whether the person keeps a copy window; the host itself cannot
// leave (`NoFamily`): it closes the space instead.
FamilyResult<void> space_remove(session::RidezSession& session, const Id& share, const Id& account,
                                bool copy_window);

// A kept chosen space and its share chain, verified now.
struct ChosenChain {
    share::KeptShare kept;
    kovra_ridez_core::share_chain::ShareState state;
};
// `NoFamily` for a share not kept or not chosen.
FamilyResult<ChosenChain> chosen_chain(session::RidezSession& session, const Id& share);

// The people screen of a chosen space: its people checked against the
// family chain, and whom its host may still add.
FamilyResult<SpacePeople> space_people(session::RidezSession& session, const Id& share);

// A new folder named `name` (blanks around it dropped) at the top of the
// family's own album or folder space, which every member sees.
FamilyResult<void> create_whole(session::RidezSession& session, std::string_view name,
                                kovra_ridez_core::family::SpaceKind kind);

// The host adds the family member `account` (text as the page sends it) to
// the space as an editor and tells them.
FamilyResult<void> space_add(session::RidezSession& session, const Id& share,
                             std::string_view account);

// The host closes the space; every member is told and keeps a copy window.
FamilyResult<void> space_close(session::RidezSession& session, const Id& share);

// The host moves the folder of a closed space from its "Spaces" root into
// the drive root under a free name.
FamilyResult<void> space_release(session::RidezSession& session, const Id& share);

}  // namespace ridez_desktop::family::chosen

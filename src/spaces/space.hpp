// The opened family space: where its items live, what this account may do
// there and which verified record stands behind it. Every operation on the
// contents of a space starts from one; nothing of it is stored.
//
// The space operations work through the drive session and the downloads'
// checks, so they sit above both, while the family store they read lies
// below the session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "family.hpp"
#include "family/checked.hpp"
#include "family/error.hpp"

namespace ridez_desktop::share {
class MemberTree;
}

namespace ridez_desktop::family::space {

using kovra_ridez_core::family::SpaceKind;

// What this account is in a space; the word is the one the page shows.
enum class SpaceRole : std::uint8_t {
    Owner = 0,    // hosts it: the items are in the own drive
    Member = 1,   // a member of a live space: the items are in a shared tree
    Leaving = 2,  // read-only: leaving, dissolved or closing; shared tree
    Old = 3,      // an old space, or a closing chosen space of this host; own drive
};

std::string_view word(SpaceRole role);

struct Space {
    // Absent for an old space and for a chosen space its host opens while it
    // is closing or closed.
    std::optional<VerifiedSpace> verified;
    kovra_ridez_core::Id root{};
    // Absent when the space lives in this account's own drive.
    std::shared_ptr<share::MemberTree> tree;
    SpaceKind kind = SpaceKind::Album;
    // Absent only for an old space.
    std::optional<kovra_ridez_core::Id> share;
    bool chosen = false;
    SpaceRole role = SpaceRole::Owner;

    bool in_own_drive() const { return tree == nullptr; }
};

// "album", "folder", "old-album", "old-folder": the kind and whether the
// space is an old one. Any other text, in any other case, is `NoFamily`.
FamilyResult<std::pair<SpaceKind, bool>> which(std::string_view word);

// 404 "not_found", as if the server had said so.
FamilyError not_found();
// 403 "leaving": the space is read-only.
FamilyError read_only();
// A failed wait for the drive's change queue, passed on as it came.
FamilyError changed(FamilyError error);

// The outcome of one copy or move command.
struct TransferReport {
    std::uint64_t done = 0;
    // [name, reason] of each item given up.
    std::vector<std::pair<std::string, std::string>> dropped;

    // {"done": n, "dropped": [[name, reason], ...]}
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const TransferReport&, const TransferReport&) = default;
};

}  // namespace ridez_desktop::family::space

// The sharing screen's list of every share the account takes part in, built
// from the kept state alone, and whether an event from the server means the
// share list must be read again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "events/events.hpp"
#include "feed/nodes.hpp"
#include "share/contacts.hpp"
#include "share/kept.hpp"
#include "share/shares.hpp"

namespace ridez_desktop::share {

// One share as the page shows it.
struct ShareView {
    std::string id;     // unpadded base64url
    std::string root;   // unpadded base64url
    std::string owner;  // the owner's account id as the server sent it
    std::optional<std::string> owner_name;
    bool owner_checked = false;
    std::optional<std::string> item;
    bool folder = false;
    std::string role;
    std::optional<std::string> view;
    std::string state;
    bool available = false;
    std::optional<std::string> problem;
    std::uint32_t members = 0;

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const ShareView&, const ShareView&) = default;
};

struct Overview {
    std::vector<ShareView> invitations;
    std::vector<ShareView> with_me;
    std::vector<ShareView> mine;
    std::vector<ShareView> hidden;

    nlohmann::ordered_json to_json() const;
    // None when a name is not UTF-8.
    std::optional<kovra_ridez_core::Bytes> body() const;
    friend bool operator==(const Overview&, const Overview&) = default;
};

// A node of the account's own drive, or none when it is not there or cannot
// be read.
using DriveLookup =
    std::function<std::optional<kovra_ridez_core::feed::LocalNode>(const kovra_ridez_core::Id&)>;

struct RootName {
    std::optional<std::string> name;
    bool folder = false;
    friend bool operator==(const RootName&, const RootName&) = default;
};

// The name shown for the share's root: from the drive for a share I own;
// otherwise from its open tree while the share is live, else as the
// invitation recorded it. Never opens a tree and never fails.
RootName root_of(Shares& shares, const DriveLookup& drive, const KeptShare& share);

// Family spaces are left out; the screens of the family show them.
Overview overview(Shares& shares, BookAccess& book, const DriveLookup& drive);

// What the live loop does with an event: read the list on from the kept
// sequence number, read the whole list again, or nothing.
enum class ListWanted : std::uint8_t { Since = 0, Whole = 1, Nothing = 2 };
ListWanted list_wanted(Shares& shares, const events::RidezEvent& event);

}  // namespace ridez_desktop::share

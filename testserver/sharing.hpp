// Shares between accounts on the server side: each share is a view of a
// folder of its owner's drive, with its signed membership chain, the share
// key sealed to each member and the members' sealed cards. Also the account
// directory and each account's sealed contact book. Kept in memory only;
// every function works under the state's lock.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "share_chain.hpp"
#include "state.hpp"

namespace ridez_testserver::sharing {

// A member's sealed card, as the member wrote it.
struct Card {
    std::uint32_t revision = 0;
    std::string sealed;
    std::string signature;
};

// One account's place in a share (the owner's included).
struct Seat {
    std::string role;                 // "owner", "editor" or "viewer"
    std::optional<std::string> view;  // "invited", "accepted", "hidden"
    std::string sealed_key;           // base64url; empty for the owner
    std::uint32_t key_version = 0;
    std::string ended;  // "", or "removed" / "left" once out
};

struct Share {
    std::string id;     // base64url
    std::string owner;  // owner's username
    std::string root;   // node id, base64url
    std::vector<Bytes> links;
    kovra_ridez_core::share_chain::ShareState chain;
    std::string state = "active";
    using Seats = std::map<std::string, Seat>;
    Seats seats;                        // by username
    std::map<std::string, Card> cards;  // by username
    std::uint64_t updated_ms = 0;
    // The folder's newest change when the share began: its feed starts there.
    std::uint64_t feed_from = 0;
    // Nodes each account was shown under the root, so a move out reads as
    // "left" and a folder first seen as "entered".
    std::map<std::string, std::set<std::string>> shown;
    std::uint64_t announced = 0;  // the last change number told to the members
    // A family space's tag in its share records: {"id", "space"}.
    std::optional<nlohmann::json> family;
    // Members whose seat ended but who still read until then (a copy window).
    std::map<std::string, std::uint64_t> held;  // username -> ms
    // People of a chosen space that is closing for them: their records stay
    // readable, with the end of the window, until then.
    std::map<std::string, std::uint64_t> closing;  // username -> ms

    // Lies of a hostile server, set by "/test/sharing".
    std::optional<std::vector<std::string>> served_links;  // the chain served instead
    std::map<std::string, nlohmann::json> key_lies;        // username -> fields of the key answer
    nlohmann::json record_lie = nlohmann::json::object();  // fields of every share record
    std::map<std::string, nlohmann::json> node_lies;       // node id -> fields of its record
};

// An account's share list: every share listed under the sequence number of
// its last change for that account.
struct Listing {
    std::uint64_t seq = 0;
    std::map<std::string, std::uint64_t> at;  // share id -> seq
};

struct Report {
    std::string by;  // username
    std::string share;
    std::string reason;
    std::optional<std::string> note;
};

struct Book {
    std::uint64_t revision = 0;
    std::optional<std::string> sealed;
};

struct Sharing {
    std::map<std::string, Share> shares;                  // by id
    std::map<std::string, Listing> listings;              // by username
    std::map<std::string, Book> books;                    // by username
    std::map<std::string, std::string> identity_cards;    // username -> card, base64url
    std::map<std::string, std::set<std::string>> blocks;  // username -> blocked account ids
    std::vector<Report> reports;
    std::map<std::string, nlohmann::json> directory_lies;  // account id -> fields of its entry

    // Lists the share anew for `user`; gives the user's new list sequence.
    std::uint64_t relist(const std::string& user, const std::string& share);
};

// The share record of 'share' as `user` sees it.
nlohmann::json share_record(const State& state, const Share& share, const std::string& user);

// The newest change number of the nodes under the share's root.
std::uint64_t last_change(const Account& owner, const std::string& root);

// Whether `node` lies under (or is) `root` in the owner's tree.
bool under(const Account& owner, const std::string& node, const std::string& root);

}  // namespace ridez_testserver::sharing

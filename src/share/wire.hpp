// The records in which the sharing endpoints' answers are read, and the small
// conversions that belong to them. Reading follows the strict reader's rules:
// one JSON value per body, no key twice, unknown keys skipped, integers whole,
// unsigned and within their width. The conversions give nothing, never a
// reason; each caller decides what nothing means for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "json/strict.hpp"
#include "wire/identity.hpp"
#include "wire/nodes.hpp"

namespace ridez_desktop::share::wire {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;
// The drive's own node records, so that `wire::` names them from sharing code too.
using ridez_desktop::wire::AuthorPair;
// One link of a signed chain: the same record as the device chain's.
using ridez_desktop::wire::LinkJson;
using ridez_desktop::wire::NodeJson;

// The family mark of a share.
struct FamilyTag {
    std::string id;
    std::string space;                         // "album", else a folder space
    std::optional<std::string> scope;          // "chosen" for chosen members
    std::optional<std::string> closing_until;  // date-time text

    static json::ReadResult<FamilyTag> from_json(const json::Value& value);
    friend bool operator==(const FamilyTag&, const FamilyTag&) = default;
};

// One share as the server describes it to this account.
struct ShareJson {
    std::string id;
    std::string owner;  // account id text
    std::string root;
    std::string role;                 // "owner" when this account owns it
    std::optional<std::string> view;  // "invited", "accepted", "hidden"
    std::string state;                // "active", "left", "closed", "removed"
    bool available = false;
    std::uint32_t key_version = 0;
    std::uint64_t chain_seq = 0;
    std::uint64_t last = 0;
    std::uint32_t member_count = 0;
    std::string updated_at;  // date-time text, kept as text
    std::optional<FamilyTag> family;

    static json::ReadResult<ShareJson> from_json(const json::Value& value);
    friend bool operator==(const ShareJson&, const ShareJson&) = default;
};

struct ShareAnswer {
    ShareJson share;

    static json::ReadResult<ShareAnswer> from_json(const json::Value& value);
};

// One page of the account's share list.
struct ShareList {
    std::uint64_t seq = 0;  // the cursor after this page
    std::vector<ShareJson> shares;
    bool more = false;

    static json::ReadResult<ShareList> from_json(const json::Value& value);
};

struct MemberJson {
    std::string account;  // account id text, compared byte for byte
    std::string role;     // the server's view; roles come from the chain
    std::optional<std::uint64_t> used_bytes;
    std::optional<bool> pending;

    static json::ReadResult<MemberJson> from_json(const json::Value& value);
    friend bool operator==(const MemberJson&, const MemberJson&) = default;
};

struct Details {
    ShareJson share;
    std::vector<MemberJson> members;

    static json::ReadResult<Details> from_json(const json::Value& value);
};

// A whole chain, in chain order.
struct Links {
    std::vector<LinkJson> links;

    static json::ReadResult<Links> from_json(const json::Value& value);
    // The links' bytes in order; nothing when a link is out of place or not
    // base64url.
    std::optional<std::vector<Bytes>> bytes() const;
};

// This account's copy of the share key.
struct KeyAnswer {
    std::uint32_t key_version = 0;
    std::string sealed_key;  // base64url

    static json::ReadResult<KeyAnswer> from_json(const json::Value& value);
};

// One member card of a share.
struct CardJson {
    std::string account;  // account id text
    std::uint32_t revision = 0;
    std::string sealed;     // base64url
    std::string signature;  // base64url

    static json::ReadResult<CardJson> from_json(const json::Value& value);
    friend bool operator==(const CardJson&, const CardJson&) = default;
};

struct Cards {
    std::vector<CardJson> cards;

    static json::ReadResult<Cards> from_json(const json::Value& value);
};

// The body of a 409 "changed" answer to a card write: the card the server
// holds now, none when it holds none.
struct CardChanged {
    std::optional<CardJson> card;

    static json::ReadResult<CardChanged> from_json(const json::Value& value);
};

// One account in the directory.
struct DirectoryEntry {
    std::string account;        // account id text
    std::string signing_key;    // base64url, 32 bytes
    std::string receiving_key;  // base64url
    std::string card;           // the signed identity card, base64url

    static json::ReadResult<DirectoryEntry> from_json(const json::Value& value);
    friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

// The account's sealed contact book on the server.
struct ContactsAnswer {
    std::uint64_t revision = 0;
    std::optional<std::string> sealed;  // base64url; none without a book

    static json::ReadResult<ContactsAnswer> from_json(const json::Value& value);
};

// One record of a shared folder's change feed: a node record with two flags.
struct SharedNodeJson {
    NodeJson node;
    std::optional<bool> entered;
    std::optional<bool> left;

    static json::ReadResult<SharedNodeJson> from_json(const json::Value& value);
    // The applier's entry: a left node, or the node and whether it entered.
    std::optional<kovra_ridez_core::feed::ShareEntry> entry() const;
};

// One page of a shared folder's change feed.
struct ShareChanges {
    std::vector<SharedNodeJson> nodes;
    std::uint64_t last = 0;
    bool more = false;

    static json::ReadResult<ShareChanges> from_json(const json::Value& value);
};

// One page of the children of a folder of a shared tree.
struct Children {
    std::vector<NodeJson> nodes;
    bool more = false;

    static json::ReadResult<Children> from_json(const json::Value& value);
};

struct SharedNodeAnswer {
    std::optional<NodeJson> node;

    static json::ReadResult<SharedNodeAnswer> from_json(const json::Value& value);
};

// The 16-byte account id of an account id text (8-4-4-4-12 hex digits, either
// case); none for any other text and for the all-zero id.
std::optional<Id> account(std::string_view text);

// A node of a shared folder as the feed's sealed node. A node with a parent or
// a wrapped key is a drive node and converts as one; without both it is the
// share's root: no parent and an empty wrapped key.
std::optional<kovra_ridez_core::feed::RemoteNode> shared_remote(const NodeJson& node);

}  // namespace ridez_desktop::share::wire

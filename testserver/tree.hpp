// The account's drive tree on the server side: the node change requests the
// client sends, the change feed, the root listing and fingerprint lookups.
// Every function works on one account; the caller holds the state's lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "state.hpp"

namespace ridez_testserver::tree {

// An answer: its status and JSON body.
struct Outcome {
    int status = 200;
    nlohmann::json body;
};

inline constexpr std::size_t max_roots = 32;
inline constexpr std::size_t max_depth = 64;
inline constexpr std::size_t max_page = 1000;
inline constexpr std::size_t max_lookup = 500;

// Who makes a change, and when.
struct Maker {
    std::string device;  // signing key, base64url
    std::uint64_t now_ms = 0;
};

// POST "/v1/nodes": a new folder, at the top when it has no parent.
Outcome create(Account& a, const nlohmann::json& body, const Maker& by);
// PATCH "/v1/nodes/{id}": new metadata.
Outcome patch(Account& a, const std::string& id, const nlohmann::json& body, const Maker& by);
// POST "/v1/nodes/{id}/move".
Outcome move(Account& a, const std::string& id, const nlohmann::json& body, const Maker& by);
// POST "/v1/nodes/{id}/trash" and ".../restore".
Outcome trash(Account& a, const std::string& id, const nlohmann::json& body, const Maker& by);
Outcome restore(Account& a, const std::string& id, const nlohmann::json& body, const Maker& by);
// DELETE "/v1/nodes/{id}" of a node in the trash, with everything below it.
Outcome remove(Account& a, const std::string& id, const nlohmann::json& body, const Maker& by);

// GET "/v1/changes?after={}&limit={}".
Outcome changes(const Account& a, const std::string& after, const std::string& limit);
// GET "/v1/roots".
Outcome roots(const Account& a);
// POST "/v1/fingerprints/lookup".
Outcome lookup(const Account& a, const nlohmann::json& body);

// Gives the node the account's next change number.
void bump(Account& a, Node& n, const Maker& by);

// A node that is there and not deleted; null otherwise.
const Node* live(const Account& a, const std::string& id);

}  // namespace ridez_testserver::tree

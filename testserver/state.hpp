// In-memory state of the loopback test server: accounts, app sessions, the
// records each account keeps on the Ridez side, and the test switches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytes.hpp"
#include "manifest.hpp"
#include "secret.hpp"

namespace ridez_testserver {

using kovra_ridez_core::Bytes;

// One node of an account's tree, as the server keeps it: texts are the
// base64url forms the client sent. A deleted node stays as a removal record
// so that the change feed can report it.
struct Node {
    std::string id;
    bool deleted = false;
    std::optional<std::string> parent;
    std::string kind;  // "file" or "folder"
    std::string wrapped_key;
    std::string meta_version;
    std::string metadata;
    std::optional<std::string> current_version;
    bool trashed = false;
    std::uint64_t change = 0;
    std::string changed_by;  // device key
    std::string author;      // account id, UUID text
    std::uint64_t created_at = 0;

    // The node record of the Ridez server's answers.
    nlohmann::json record() const;
};

// Where content with one fingerprint lives.
struct Holder {
    std::string node;
    std::string version;
    // A test's planted hit whose node record no client can read.
    bool malformed = false;
};

struct Account {
    std::string id;  // UUID text
    std::string username;
    Bytes password_salt;
    Bytes password_hash;                  // HMAC-SHA256 keyed by the salt
    std::optional<std::string> identity;  // the body of the last PUT "/v1/identity"
    std::optional<std::string> recovery;  // the body of the last PUT "/v1/recovery"
    std::vector<Bytes> links;             // the device chain, in order
    std::set<std::string> listed;         // signing keys of the chain's current devices
    std::uint64_t change_seq = 0;
    std::map<std::string, std::string> pairing;  // path under "/v1/pairing/" -> body
    // When each pairing exchange ends, by its request's path; not kept on disk.
    std::map<std::string, std::uint64_t> pairing_until;
    std::map<std::string, Node> nodes;           // by id
    std::map<std::uint64_t, std::string> feed;   // latest change -> node id
    std::map<std::string, Holder> fingerprints;  // by fingerprint text
    nlohmann::json quota;                        // the answer of "/v1/quota"
    // Set by "/test/quota": the answer stands as the test gave it; otherwise
    // its "used" is what the account stores.
    bool quota_fixed = false;

    void set_password(std::string_view password);
    bool password_is(std::string_view password) const;
    // Recomputes `listed` from `links`; false when the chain does not verify.
    bool relist();
};

// The next N requests of one path are answered with this instead.
struct Fault {
    std::string path;        // without the query
    bool path_ends = false;  // "pathEnds": every path that ends with `path`
    bool path_starts = false;  // "pathStarts": every path that begins with `path`
    std::string method;        // "method": only requests of this method; any when empty
    int pass = 0;      // requests of the path served normally before the fault
    int remaining = 1;
    int status = 503;
    std::string code;  // "error" member; none when empty
    std::optional<std::uint32_t> retry_after_s;
    std::optional<std::string> location;
    std::size_t body_bytes = 0;          // a body of this many bytes instead of the error record
    std::optional<nlohmann::json> body;  // this record instead of the error record
    bool cut = false;   // served normally, then only the first half of the body is sent
    bool lost = false;  // served normally, then the connection ends with no answer at all
    std::uint32_t stall_ms =
        0;  // wait before answering (or before serving normally when status is 0);
            // "/test/faults" with "release" ends every stall at once
};

// One answered request, as "/test/requests" tells it.
struct Logged {
    std::string method;
    std::string path;  // without the query
    int status = 0;
    std::string query;  // as sent, without the "?"
    // The body as sent when it is JSON (of `max_logged_body` bytes at most),
    // so tests can check its keys and their order; none otherwise.
    std::optional<std::string> body;
};
inline constexpr std::size_t max_logged_body = 1u << 20;

// One open event stream.
struct Subscriber {
    std::string account;
    std::deque<std::string> queue;
    std::uint64_t cut_generation = 0;
};

struct State {
    std::mutex mu;
    std::condition_variable events_cv;

    std::map<std::string, Account> accounts;                // by username
    std::unordered_map<std::string, std::string> sessions;  // SHA-256 of app token -> username
    std::unordered_map<std::string, std::uint64_t> nonces;  // seen nonce -> request time
    std::vector<Fault> faults;
    // Requests answered since "/test/requests" last read them, oldest first;
    // beyond `max_logged` the oldest go and are only counted.
    static constexpr std::size_t max_logged = 100'000;
    std::deque<Logged> logged;
    std::uint64_t logged_dropped = 0;
    // "/test/children-page": at most this many children per page; 0 gives
    // what the request asks for.
    std::size_t children_page = 0;
    // Requests waiting out a fault's stall ("/test/stalled" tells how many),
    // and the release that ends those waits.
    std::condition_variable stall_cv;
    std::uint64_t stalled = 0;
    std::uint64_t release_generation = 0;
    std::set<Subscriber*> subscribers;
    std::uint64_t cut_generation = 0;
    bool stopping = false;

    // How far the tests moved the server's clock ("/test/clock"), so that a
    // client whose virtual clock skipped a long back-off stays in the window.
    std::atomic<std::int64_t> clock_offset_ms{0};

    std::string mail_domain = "kovra.com";
    kovra_ridez_core::Key signer_seed;
    std::optional<kovra_ridez_core::manifest::SigningIdentity> signer;  // signs assertions

    // Milliseconds since the epoch by the system clock, moved by the offset.
    std::uint64_t now_ms() const;

    // Queues one event for every open stream of the account (all accounts when empty).
    // Caller holds `mu`.
    void publish(const std::string& account, const std::string& event, const std::string& data);
};

}  // namespace ridez_testserver

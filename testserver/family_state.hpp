// Families on the server side: each family is its signed family chain, the
// people the server lists with their standing, its plan and pool, and its two
// space shares (the owner's FamilyPhotos and FamilyRidez roots) kept on the
// sharing side. Each account has a family sequence number that moves with
// every change that touches it. Kept in memory only; every function works
// under the state's lock unless it says otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "family.hpp"
#include "state.hpp"

namespace ridez_testserver::family {

using kovra_ridez_core::Bytes;

// Seven days: what a member keeps to take copies after a removal or the end
// of the family.
inline constexpr std::uint64_t copy_window_ms = 604'800'000;
// The owner included.
inline constexpr std::size_t max_people = 6;

// One account's standing in a family.
struct Person {
    std::string username;
    std::string state;  // "owner", "member", "invited" or "leaving"
    std::optional<std::uint64_t> limit;
    std::uint64_t used = 0;
    std::uint64_t reserved = 0;
    std::uint64_t spaces_used = 0;
    std::uint64_t invited_ms = 0;
    std::optional<std::uint64_t> joined_ms;
    std::optional<std::uint64_t> leaving_until_ms;
};

// One of the two family spaces: a share on the sharing side.
struct SpaceRef {
    std::string kind;  // "album" or "folder"
    std::string share;
    std::string root;
};

struct Pool {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    std::uint64_t reserved = 0;
    bool read_only = false;
};

// A hostile server's lies about one family, set by "/test/family".
struct Lies {
    std::optional<std::vector<std::string>> links;     // the chain served instead
    nlohmann::json record = nlohmann::json::object();  // fields of every family record
    std::optional<std::string> repeated_key;           // a key of the family record sent twice
    std::uint32_t refused_leaves = 0;  // the next leave requests answered 409 "refused"
};

struct Family {
    std::string id;           // base64url
    std::string owner;        // username
    std::uint64_t order = 0;  // set-up order: an account's newest family is its current one
    std::vector<Bytes> links;
    kovra_ridez_core::family::Family chain;
    std::string state = "active";  // "active", "lapsed", "dissolved"
    std::optional<std::string> plan_code;
    std::string plan_state = "active";
    Pool pool;
    std::vector<Person> people;  // the owner first, then in order of invitation
    std::vector<SpaceRef> spaces;
    std::uint64_t created_ms = 0;
    // Everyone who was ever listed: they may still read the chain.
    std::vector<std::string> ever;
    Lies lies;

    Person* person(const std::string& username);
    const Person* person(const std::string& username) const;
    // The family record as `username` sees it (the lies included).
    nlohmann::json record(const State& state, const std::string& username) const;
    // The chain as served: {"links": [{"seq", "link"}]}.
    nlohmann::json links_answer() const;
};

struct Families {
    std::map<std::string, Family> by_id;
    std::map<std::string, std::uint64_t> seqs;  // username -> family sequence
    std::uint64_t made = 0;
    // The plans on offer, the same in every country: {"code", "bytes", "familyMembers"}.
    nlohmann::json plans = nlohmann::json::array(
        {{{"code", "free"}, {"bytes", 10ull << 30}, {"familyMembers", 0}},
         {{"code", "family"}, {"bytes", 2'000'000'000'000ull}, {"familyMembers", max_people}}});

    // The family the account belongs to now (owner, member or leaving), the
    // newest when there are several; null when none.
    Family* current(const std::string& username);
    // Whether the account is in a family it cannot leave for another: the
    // owner of a live family, a member or one whose copy window runs.
    bool engaged(const std::string& username) const;
    // The answer of GET "/v1/family" for the account, as text (a repeated
    // key cannot be said otherwise).
    std::string answer(const State& state, const std::string& username);
};

// Milliseconds since the epoch as an RFC 3339 text with milliseconds.
std::string iso(std::uint64_t ms);

// GET "/v1/family" passes through this, outside the state's lock: it counts
// requests in flight at once and, while held, keeps them waiting until
// released. Safe from any thread.
class Hold {
  public:
    void enter();
    void leave();
    // Holding on; off lets every waiting request go.
    void set(bool on);
    // Lets the requests waiting now go; the hold stays on for later ones.
    void release();
    void stop();
    // {"waiting", "inside", "most", "overlaps", "served"}.
    nlohmann::json report();
    void reset();

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool on_ = false;
    bool stopping_ = false;
    std::uint64_t generation_ = 0;
    std::uint32_t waiting_ = 0;
    std::uint32_t inside_ = 0;
    std::uint32_t most_ = 0;
    std::uint64_t overlaps_ = 0;
    std::uint64_t served_ = 0;
};

}  // namespace ridez_testserver::family

// Notices between accounts on the server side: each account's notify card
// under its key generation, and the relay of sealed copies to the
// recipients' event streams. Kept in memory only; every function works under
// the state's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ridez_testserver::notices {

// The sizes a sealed notice may have: its body padded to one of four buckets.
inline constexpr std::size_t sealed_sizes[] = {1401, 1657, 1913, 2169};
inline constexpr std::size_t max_copies = 100;
inline constexpr std::size_t max_asked = 100;

// One account's notify card.
struct Held {
    std::uint32_t generation = 0;  // 0: no card yet
    std::optional<std::string> card;  // base64url
    // Cards of earlier generations, oldest first, for the switch that serves one.
    std::vector<std::string> older;
};

// A hostile server's lies about one account's card, set by "/test/notify".
struct Lie {
    enum class Serve { Own, Older, Other, Card };
    Serve serve = Serve::Own;
    std::string other;  // username, for `Other`
    std::string card;   // base64url, for `Card`
    std::optional<std::uint64_t> times;  // look-ups left; none: until changed
};

struct Notices {
    std::map<std::string, Held> held;  // by username
    std::map<std::string, Lie> lies;   // by username
    // The next PUTs of the account's card are answered 409 "exists" with
    // these revisions, first first.
    std::map<std::string, std::deque<std::uint32_t>> conflicts;  // by username
    // Every accepted POST "/v1/notify" body, oldest first, with the sender.
    std::vector<nlohmann::json> posts;
};

}  // namespace ridez_testserver::notices

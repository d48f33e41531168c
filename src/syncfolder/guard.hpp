// The mass-deletion guard of one sync pair: when a pass would delete too much
// on one side at once, that side's deletions are held back as one batch until
// the user answers. Held batches live in memory only; the same deletions found
// again (after a restart, say) get the same batch id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"

namespace ridez_desktop::syncfolder::guard {

using Id = kovra_ridez_core::Id;

// Where held deletions would be carried out: `ridez` for drive items whose
// local copies were deleted, `local` for local items whose drive copies were.
enum class Side : std::uint8_t { ridez = 0, local = 1 };

// "ridez" or "local".
std::string_view text(Side side);

enum class Answer : std::uint8_t { Delete, Restore, Later };

struct Limits {
    std::uint64_t max = 100;     // deletions per side and pass without asking
    std::uint64_t percent = 10;  // and at most this share of the synced items
    std::uint64_t floor = 20;    // below this many synced items the share does not count
};

// One deletion the pass would carry out.
struct Deletion {
    Id id{};
    std::string path;  // relative path
};

// What the page is shown of one held batch.
struct Held {
    Side side = Side::ridez;
    std::string id;  // 16 lower-case hex digits
    std::uint64_t count = 0;
    std::uint64_t synced = 0;
    std::vector<std::string> names;  // up to 5, shallowest first
    bool later = false;

    // {"side","id","count","synced","names","later"}.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Held&, const Held&) = default;
};

// The first 8 bytes of SHA-256(side byte, ids in ascending order) as hex.
std::string batch_id(Side side, const std::set<Id>& ids);

class Guard {
  public:
    explicit Guard(Limits limits) : limits_(limits) {}

    // The ids to hold back in this pass, empty when the side may go ahead.
    // Ids the user approved go ahead uncounted while they stay among the
    // deletions. Clears or replaces the side's held batch.
    // `always` holds any batch, whatever its size; so does a side whose
    // batch is still held, until the deletions are gone or answered.
    std::set<Id> check(Side side, const std::vector<Deletion>& deletions, std::uint64_t synced,
                       bool always = false);
    // Holds the side as one batch whatever it holds, none included: another
    // folder stands where the pair's one was, and nothing goes before the
    // user says whether it is the pair's. A batch of no deletions is that
    // question alone.
    std::set<Id> hold_all(Side side, const std::vector<Deletion>& deletions, std::uint64_t synced);

    // `ridez` first, then `local`.
    std::vector<Held> held() const;

    // The ids of the side's held batch when its id is `id`, else none.
    std::optional<std::set<Id>> batch(Side side, std::string_view id) const;

    // Records the user's answer. Does not compare `id` with the held batch:
    // callers check with `batch` first.
    void answer(Side side, std::string_view id, Answer answer);

  private:
    enum class Hold : std::uint8_t { over_limits, any, even_none };
    std::set<Id> hold(Side side, const std::vector<Deletion>& deletions, std::uint64_t synced,
                      Hold when);

    struct Batch {
        Held held;
        std::set<Id> ids;
    };
    static std::size_t at(Side side) { return static_cast<std::size_t>(side); }

    Limits limits_;
    std::set<Id> approved_[2];
    std::optional<Batch> held_[2];
    std::set<std::string, std::less<>> later_;
};

}  // namespace ridez_desktop::syncfolder::guard

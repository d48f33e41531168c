// The move plan: the whole kept state of one account's move from the other
// provider's cloud folder, which roots were chosen, every item and how far
// it got, and the drive folders already found for local folders. Plain
// in-memory operations; the mover holds its lock around them and writes
// the plan as CBOR into its sealed file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "icloud/scan.hpp"
#include "secret.hpp"

namespace ridez_desktop::icloud::state {

using Id = std::array<std::uint8_t, 16>;

enum class ItemState : std::uint8_t { Waiting, Copied, Failed };

struct PlannedRoot {
    std::string id;
    std::string name;
    std::filesystem::path path;
    std::vector<std::string> folders;

    friend bool operator==(const PlannedRoot&, const PlannedRoot&) = default;
};

struct PlannedItem {
    std::uint64_t root = 0;
    std::string rel;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool cloud = false;
    std::optional<std::filesystem::path> stub = std::nullopt;
    bool package = false;
    bool unread = false;
    ItemState state = ItemState::Waiting;
    std::optional<Id> node = std::nullopt;
    std::uint32_t attempts = 0;
    std::uint64_t retry_at = 0;
    std::optional<std::string> error = std::nullopt;

    friend bool operator==(const PlannedItem&, const PlannedItem&) = default;
};

// Counts over the plan shown to the page.
struct Totals {
    std::uint64_t files = 0;
    std::uint64_t copied = 0;
    std::uint64_t failed = 0;
    std::uint64_t bytes = 0;
    std::uint64_t copied_bytes = 0;

    friend bool operator==(const Totals&, const Totals&) = default;
};

// Delays after the first to the fourth failure; the fifth ends the item.
inline constexpr std::array<std::uint64_t, 4> retry_delays_ms{30'000, 120'000, 600'000, 1'800'000};
inline constexpr std::uint32_t max_attempts = 5;

struct Plan {
    std::vector<PlannedRoot> roots;
    std::vector<PlannedItem> items;
    std::map<std::string, Id> folders;  // by `folder_key`, in key byte order
    bool paused = false;
    bool finished = false;
    std::vector<std::filesystem::path> excluded;

    void add(std::uint64_t root, const std::vector<scan::Item>& items,
             const std::vector<std::string>& unreadable);
    std::optional<std::size_t> next(std::uint64_t now_ms, const std::vector<std::size_t>& busy) const;
    std::optional<std::uint64_t> next_retry() const;
    std::size_t retry(const std::optional<std::vector<std::size_t>>& chosen);
    void copied(std::size_t index, const Id& node);
    void failed(std::size_t index, std::string message, std::uint64_t now_ms, bool give_up);
    void expanded(std::size_t index, const scan::Scanned& found);

    Totals totals() const;

    friend bool operator==(const Plan&, const Plan&) = default;

  private:
    // Items below `below` are all settled (copied or failed), so the search
    // for the next waiting one starts there and a long plan's done part is
    // not walked again for every outcome. Only `retry` makes an item wait
    // again; no plan differs from another by it.
    struct Settled {
        std::size_t below = 0;
        friend bool operator==(const Settled&, const Settled&) { return true; }
    };
    // The first waiting item, or the end of the list.
    std::size_t first_waiting() const;
    mutable Settled settled_;
    // The CBOR of the items below `count`, all settled when they were
    // encoded, kept from one write of the file to the next: a long plan's
    // settled part is encoded once, not again on every write. A settled item
    // changes only through `retry`, which drops them.
    struct Encoded {
        std::size_t count = 0;
        kovra_ridez_core::SecretBytes bytes;
        friend bool operator==(const Encoded&, const Encoded&) { return true; }
    };
    mutable Encoded encoded_;
    friend std::expected<void, std::string> write_to(const Plan& plan,
                                                     kovra_ridez_core::SecretBytes& out);

    void recompute();
};

std::string folder_key(std::uint64_t root, std::string_view rel);

// The plan as the CBOR map of the move file; a path that is not UTF-8 fails
// the write. Keeps the encoding of the settled items in the plan for the
// next write, so it is called under the lock of the plan's operations.
std::expected<kovra_ridez_core::SecretBytes, std::string> write(const Plan& plan);
// The same map put after what `out` holds, so the buffer of one write of the
// file serves the next; on failure `out` is as it was (what was added wiped).
std::expected<void, std::string> write_to(const Plan& plan, kovra_ridez_core::SecretBytes& out);
// Keys in any order, unknown keys skipped, a known key twice refused.
std::expected<Plan, std::string> read(kovra_ridez_core::ByteView bytes);

}  // namespace ridez_desktop::icloud::state

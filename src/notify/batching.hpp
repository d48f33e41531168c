// The rules that move notice batches: an item joins the batch of its share
// and kind while it comes within 10 minutes of the batch's latest item and
// within a day of its first; an open batch is due 20 seconds after its latest
// item, and never later than 2 minutes after its first unsent one. Sending
// closes a batch, and later items open it again under the same id, so each
// revision carries the totals so far.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "notify/body.hpp"
#include "notify/sender.hpp"

namespace ridez_desktop::notify::sender {

inline constexpr std::uint64_t join_window_ms = 600'000;
inline constexpr std::uint64_t batch_lifetime_ms = 86'400'000;
inline constexpr std::uint64_t longest_wait_ms = 120'000;
inline constexpr std::uint64_t quiet_ms = 20'000;
inline constexpr std::uint32_t max_seq = 2'147'483'647;

// When an open batch falls due; none for a closed one.
std::optional<std::uint64_t> due_ms(const Batch& batch);
// The earliest due time over the open batches.
std::optional<std::uint64_t> next_due(const Batches& batches);

// Counts one item into the batch of its share and kind, opening a new one
// (with an id from `draw_id`) when none takes it. False when no id could be
// drawn: the item is dropped, though an expired batch of that share and kind
// is gone all the same.
bool add(Batches& batches, std::uint64_t now_ms, const Target& target, ItemClass item,
         std::string_view name, Change change,
         const std::function<std::optional<Id>()>& draw_id);

// Drops closed batches 10 minutes after their latest item and every batch a
// day after its first.
void prune(Batches& batches, std::uint64_t now_ms);

// Prunes, then closes every due batch that may still count up its sequence
// number, and gives what to send, in list order.
std::vector<Due> take_due(Batches& batches, std::uint64_t now_ms, std::string_view user);

// The notice body of the batch's totals.
kovra_ridez_core::notify::NoticeBody body(const Batch& batch, std::string_view user);

}  // namespace ridez_desktop::notify::sender

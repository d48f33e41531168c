// What a change record must satisfy to go on the wire, and the request bodies
// the server takes.
#pragma once

#include <span>

#include "bytes.hpp"
#include "changes/pending.hpp"

namespace kovra_ridez_core::changes::wire {

inline constexpr std::size_t max_album_add = 64;
inline constexpr std::size_t max_album_remove = 128;

// Empty, or strictly ascending by unsigned bytes (so without repeats) and
// without the all-zero id.
bool album_set(std::span<const Id> ids);

// The per-kind rules of an operation of the record with `node` and `account`.
bool op_ok(const Op& op, const Id& node, const Id& account);

}  // namespace kovra_ridez_core::changes::wire

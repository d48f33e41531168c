// What a change record must satisfy to go on the wire, and the request bodies
// the server takes.
#pragma once

#include <span>
#include <string>
#include <string_view>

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

// JSON bodies, written by hand so key order and spacing are exact. Ids and
// bytes are unpadded base64url.
std::string folder_body(const Id& node, const op::CreateFolder& folder);
std::string metadata_body(const Id& meta_version, ByteView metadata, std::uint64_t if_change);
// `kind` is "move_in" or "move_out"; the two take their keys in different orders.
std::string transfer_body(std::string_view kind, const Id& node, std::uint64_t if_change,
                          const Id& share, const Id& parent, ByteView wrapped_key);

}  // namespace kovra_ridez_core::changes::wire

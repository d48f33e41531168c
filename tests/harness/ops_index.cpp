// The local index's snapshot form, for checks against other implementations.
#include "harness/ops.hpp"
#include "index/rows.hpp"

namespace harness {

// Reads a snapshot and writes it again, its lists in the order read.
HARNESS_OP("snapshot_roundtrip", [](const json& a) -> std::expected<json, Error> {
    auto snapshot = ridez_desktop::index::rows::decode(hex_arg(a, "bytes"));
    if (!snapshot) return std::unexpected(snapshot.error());
    auto bytes = ridez_desktop::index::rows::encode(*snapshot);
    if (!bytes) return std::unexpected(bytes.error());
    return json{{"bytes", hex(*bytes)}};
});

}  // namespace harness

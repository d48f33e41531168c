// Queued change records, for checks against other implementations.
#include "changes/pending.hpp"
#include "harness/ops.hpp"

namespace harness {

using namespace kovra_ridez_core;

// Reads a stored record and writes it again.
HARNESS_OP("pending_roundtrip", [](const json& a) -> std::expected<json, Error> {
    auto record = changes::Pending::from_bytes(hex_arg(a, "bytes"));
    if (!record) return std::unexpected(record.error());
    auto bytes = record->to_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    return json{{"bytes", hex(*bytes)}};
});

}  // namespace harness

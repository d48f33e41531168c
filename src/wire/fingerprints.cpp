/*
 * Reads the lookup answer in two levels: the outer record reads each hit, and each hit reads its
 * embedded node through NodeJson.
 */
#include "wire/fingerprints.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::wire {

json::ReadResult<FoundFingerprint> FoundFingerprint::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "fingerprint hit");
    if (!f) return std::unexpected(f.error());
    FoundFingerprint hit;
    RIDEZ_READ(hit.fingerprint, f->text("fingerprint"));
    RIDEZ_READ(hit.node, f->record<NodeJson>("node"));
    RIDEZ_READ(hit.version, f->text("version"));
    // A hit without this key counts as not in the trash.
    RIDEZ_READ(hit.in_trash, f->flag_or("inTrash", false));
    return hit;
}

json::ReadResult<FingerprintAnswer> FingerprintAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "fingerprint answer");
    if (!f) return std::unexpected(f.error());
    FingerprintAnswer a;
    // An answer without the list reads as one with no hits.
    RIDEZ_READ(a.found, f->list_or_empty<FoundFingerprint>("found"));
    return a;
}

}  // namespace ridez_desktop::wire

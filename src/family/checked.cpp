/*
 * Builds the page's JSON for an invitation, with members in the order they are assigned because
 * the object is an ordered one.
 */
#include "family/checked.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::family {

namespace {
namespace checked_json {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    // Both returns convert to JSON, so an empty optional becomes null and a text stays a text.
    if (!value) return nullptr;
    return *value;
}

}  // namespace checked_json
}  // namespace

nlohmann::ordered_json Invitation::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["family"] = family;
    out["owner"] = owner;
    out["ownerName"] = checked_json::or_null(owner_name);
    out["ownerChecked"] = owner_checked;
    out["problem"] = checked_json::or_null(problem);
    out["invitedAtMs"] = checked_json::or_null(invited_at_ms);
    return out;
}

}  // namespace ridez_desktop::family

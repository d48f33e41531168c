#include "family/checked.hpp"

namespace ridez_desktop::family {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

}  // namespace

nlohmann::ordered_json Invitation::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["family"] = family;
    out["owner"] = owner;
    out["ownerName"] = or_null(owner_name);
    out["ownerChecked"] = owner_checked;
    out["problem"] = or_null(problem);
    out["invitedAtMs"] = or_null(invited_at_ms);
    return out;
}

}  // namespace ridez_desktop::family

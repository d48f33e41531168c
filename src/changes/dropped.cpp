/*
 * Renders one given-up change as a JSON object that keeps its keys in insertion order.
 */
#include "changes/dropped.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::changes {

nlohmann::ordered_json DroppedChange::to_json() const {
    nlohmann::ordered_json o;
    // Qualified because the member `name` hides the function inside this method.
    o["kind"] = std::string(changes::name(kind));
    o["name"] = name;
    o["reason"] = reason;
    return o;
}

}  // namespace ridez_desktop::changes

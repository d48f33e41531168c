#include "family/notices.hpp"

namespace ridez_desktop::family {

nlohmann::ordered_json Notice::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = kind;
    if (name)
        out["name"] = *name;
    else
        out["name"] = nullptr;
    return out;
}

nlohmann::ordered_json notices_json(const std::vector<Notice>& list) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& notice : list) out.push_back(notice.to_json());
    return out;
}

}  // namespace ridez_desktop::family

#include "syncfolder/status.hpp"

#include <nlohmann/json.hpp>

#include "i18n/i18n.hpp"

namespace ridez_desktop::syncfolder {

std::string_view state_text(PairState state) {
    switch (state) {
        case PairState::Off:
            return "off";
        case PairState::Idle:
            return "idle";
        case PairState::Syncing:
            return "syncing";
        case PairState::Paused:
            return "paused";
        case PairState::Error:
            return "error";
    }
    return "off";
}

nlohmann::ordered_json Issue::to_json() const {
    nlohmann::ordered_json o;
    o["path"] = path;
    o["message"] = message;
    return o;
}

nlohmann::ordered_json Fetching::to_json() const {
    nlohmann::ordered_json o;
    o["done"] = done;
    o["total"] = total;
    return o;
}

std::vector<Issue> issues_of(const Issues& issues) {
    std::vector<Issue> out;
    out.reserve(issues.size());
    for (const auto& [path, message] : issues) out.push_back(Issue{path, message});
    return out;
}

bool short_of_room(const Issues& issues) {
    // The pass writes the text in the language of the moment, so the same
    // words in another language are some other problem.
    const std::string_view low_space = i18n::t("sync.low_space");
    for (const auto& [path, message] : issues)
        if (message == low_space) return true;
    return false;
}

}  // namespace ridez_desktop::syncfolder

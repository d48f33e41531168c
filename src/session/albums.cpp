// Albums are the folders directly under the account's Albums roots.
#include "roots.hpp"
#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;

namespace {

// The chosen Albums root first, then the further ones.
std::vector<Id> album_roots(const core::roots::Choice& choice) {
    const auto& slot = choice[core::roots::Root::Albums];
    std::vector<Id> out;
    if (slot.chosen) out.push_back(*slot.chosen);
    out.insert(out.end(), slot.others.begin(), slot.others.end());
    return out;
}

}  // namespace

ApiResult<std::vector<std::string>> RidezSession::album_names() {
    auto choice = roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    const auto tops = album_roots(*choice);
    return with_index([&](index::Index& index) {
        std::vector<std::string> names;
        for (const auto& top : tops)
            for (auto& child : index.children(top))
                if (child.folder && !child.trashed) names.push_back(std::move(child.metadata.name));
        return names;
    });
}

changes::ChangeResult<LocalNode> RidezSession::album_folder(const Id& id) {
    auto choice = roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    const auto tops = album_roots(*choice);
    auto node = with_index([&](index::Index& index) { return index.local(id); });
    if (!node) return std::unexpected(std::move(node.error()));
    const auto& found = *node;
    if (!found || !found->folder || !found->parent ||
        std::find(tops.begin(), tops.end(), *found->parent) == tops.end())
        return std::unexpected(changes::ChangeError::not_found());
    return std::move(**node);
}

}  // namespace ridez_desktop::session

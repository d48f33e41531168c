// Moving several items into one folder under the change permit, renaming
// first those whose names the folder already holds.
#include <algorithm>

#include "changes/names.hpp"
#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
using api::ApiError;
using changes::ChangeError;
using changes::ChangeResult;
using changes::Moved;
using changes::Submitted;

namespace {

ChangeError naming_failed(core::Error e) {
    // Format: a name that is not safe; Refused: every numbered name is taken.
    if (e == core::Error::Format) return ChangeError::bad_name();
    if (e == core::Error::Refused) return ChangeError::name_taken();
    return ApiError::core(e);
}

}  // namespace

ChangeResult<std::vector<Moved>> RidezSession::move_items(std::span<const Id> ids,
                                                          const Id& target) {
    auto permit = begin();
    if (!permit) return std::unexpected(ChangeError(std::move(permit.error())));

    if (auto folder = ridez_folder(target); !folder)
        return std::unexpected(std::move(folder.error()));
    auto path = with_index([&](index::Index& index) { return index.path(target); });
    if (!path) return std::unexpected(ChangeError(std::move(path.error())));
    if (!*path) return std::unexpected(ChangeError::not_found());
    const auto on_path = [&](const Id& id) {
        return std::any_of((*path)->begin(), (*path)->end(),
                           [&](const core::feed::StoredNode& n) { return n.id == id; });
    };

    struct Kept {
        Id id;
        std::string name;  // once its held changes are through
        bool folder;
    };
    std::vector<Moved> moved;
    std::vector<Kept> kept;
    for (const auto& id : ids) {
        auto item = ridez_item(id);
        if (!item) return std::unexpected(std::move(item.error()));
        if (on_path(id)) return std::unexpected(ChangeError::cycle());
        auto future = will_be(*item);
        if (!future) return std::unexpected(ChangeError(std::move(future.error())));
        if (future->first == target)
            moved.push_back({id, std::move(future->second), std::nullopt, Submitted::done()});
        else
            kept.push_back({id, std::move(future->second), item->folder});
    }

    std::vector<Id> leaving;
    std::vector<core::changes::names::WantedName> wanted;
    for (const auto& k : kept) {
        leaving.push_back(k.id);
        wanted.push_back({k.name, k.folder});
    }
    auto siblings = names_in(target, leaving);
    if (!siblings) return std::unexpected(ChangeError(std::move(siblings.error())));
    auto fitted = core::changes::names::numbered_names(*siblings, wanted);
    if (!fitted) return std::unexpected(naming_failed(fitted.error()));

    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& k = kept[i];
        std::optional<std::string> renamed;
        if ((*fitted)[i] != k.name) {
            auto item = ridez_item(k.id);
            if (!item) return std::unexpected(std::move(item.error()));
            auto outcome = rename_to(*item, (*fitted)[i]);
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            if (outcome->kind == Submitted::Kind::Dropped) {
                moved.push_back({k.id, k.name, std::nullopt, std::move(*outcome)});
                continue;
            }
            renamed = (*fitted)[i];
        }

        auto item = ridez_item(k.id);
        if (!item) return std::unexpected(std::move(item.error()));
        if (!item->parent) return std::unexpected(ChangeError::root());
        if (*item->parent == target) {
            // Back where the index has it: the held moves are all there is to undo.
            if (auto dropped = drop_waiting(k.id, changes::ChangeKind::Move); !dropped)
                return std::unexpected(ChangeError(std::move(dropped.error())));
            moved.push_back({k.id, k.name, std::move(renamed), Submitted::done()});
            continue;
        }
        auto source = node_key(*item->parent);
        if (!source) return std::unexpected(ChangeError(std::move(source.error())));
        auto into = node_key(target);
        if (!into) return std::unexpected(ChangeError(std::move(into.error())));
        auto change = Pending::move_to(*source, *item, *into);
        if (!change) return std::unexpected(ChangeError(ApiError::core(change.error())));
        auto outcome = submit_held(std::nullopt, std::move(*change));
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        moved.push_back({k.id, k.name, std::move(renamed), std::move(*outcome)});
    }
    return moved;
}

}  // namespace ridez_desktop::session

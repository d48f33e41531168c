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

// Refused: no valid target for the node; Format: keys of different trees.
ChangeError builder_refused(core::Error e) {
    if (e == core::Error::Refused) return ChangeError::root();
    if (e == core::Error::Format) return ChangeError::bad_name();
    return ApiError::core(e);
}

}  // namespace

std::expected<std::vector<Moved>, RidezSession::MoveStopped> RidezSession::move_items(
    std::span<const Id> ids, const Id& target) {
    // A check that fails ends the batch before anything was sent.
    const auto refused = [](ChangeError e) {
        return std::unexpected(MoveStopped{std::move(e), false, {}, {}});
    };

    auto permit = begin();
    if (!permit) return refused(ChangeError(std::move(permit.error())));

    if (auto folder = ridez_folder(target); !folder) return refused(std::move(folder.error()));
    auto path = with_index([&](index::Index& index) { return index.path(target); });
    if (!path) return refused(ChangeError(std::move(path.error())));
    if (!*path) return refused(ChangeError::not_found());
    const auto on_path = [&](const Id& id) {
        return std::any_of((*path)->begin(), (*path)->end(),
                           [&](const core::feed::StoredNode& n) { return n.id == id; });
    };

    struct Kept {
        Id id;
        std::string name;  // once its held changes are through
        bool folder;
        std::optional<Id> from;
    };
    std::vector<Moved> moved;
    std::vector<Kept> kept;
    for (const auto& id : ids) {
        auto item = ridez_item(id);
        if (!item) return refused(std::move(item.error()));
        if (on_path(id)) return refused(ChangeError::cycle());
        auto future = will_be(*item);
        if (!future) return refused(ChangeError(std::move(future.error())));
        if (future->first == target)
            moved.push_back({id, std::move(future->second), std::nullopt, Submitted::done()});
        else
            kept.push_back({id, std::move(future->second), item->folder, future->first});
    }

    // A name must be free in the target and in the folder each item leaves,
    // where it is renamed before it moves.
    std::vector<Id> leaving;
    std::vector<core::changes::names::WantedName> wanted;
    std::vector<Id> folders{target};
    for (const auto& k : kept) {
        leaving.push_back(k.id);
        wanted.push_back({k.name, k.folder});
        if (k.from && std::find(folders.begin(), folders.end(), *k.from) == folders.end())
            folders.push_back(*k.from);
    }
    std::vector<std::string> taken;
    for (const auto& folder : folders) {
        auto names = names_in(folder, leaving);
        if (!names) return refused(ChangeError(std::move(names.error())));
        taken.insert(taken.end(), std::make_move_iterator(names->begin()),
                     std::make_move_iterator(names->end()));
    }
    auto fitted = core::changes::names::numbered_names(taken, wanted);
    if (!fitted) return refused(ChangeError::bad_name());

    // From here on the drive changes: an error keeps what was done.
    const auto stopped = [&](std::size_t at, std::optional<std::string> renamed, ChangeError e) {
        MoveStopped out{std::move(e), true, std::move(moved), {}};
        for (std::size_t j = at; j < kept.size(); ++j)
            out.left.push_back({kept[j].id, kept[j].name, j == at ? renamed : std::nullopt, {}});
        return std::unexpected(std::move(out));
    };
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& k = kept[i];
        std::optional<std::string> renamed;
        if ((*fitted)[i] != k.name) {
            auto item = ridez_item(k.id);
            if (!item) return stopped(i, std::nullopt, std::move(item.error()));
            auto outcome = rename_to(*item, (*fitted)[i]);
            if (!outcome) return stopped(i, std::nullopt, std::move(outcome.error()));
            if (outcome->kind == Submitted::Kind::Dropped) {
                moved.push_back({k.id, k.name, std::nullopt, std::move(*outcome)});
                continue;
            }
            renamed = (*fitted)[i];
        }

        auto item = ridez_item(k.id);
        if (!item) return stopped(i, renamed, std::move(item.error()));
        if (!item->parent) return stopped(i, renamed, ChangeError::root());
        if (*item->parent == target) {
            // Back where the index has it: the held moves are all there is to undo.
            if (auto dropped = drop_waiting(k.id, changes::ChangeKind::Move); !dropped)
                return stopped(i, renamed, ChangeError(std::move(dropped.error())));
            moved.push_back({k.id, k.name, std::move(renamed), Submitted::done()});
            continue;
        }
        auto source = node_key(*item->parent);
        if (!source) return stopped(i, renamed, ChangeError(std::move(source.error())));
        auto into = node_key(target);
        if (!into) return stopped(i, renamed, ChangeError(std::move(into.error())));
        auto change = Pending::move_to(*source, *item, *into);
        if (!change) return stopped(i, renamed, builder_refused(change.error()));
        auto outcome = submit_held(std::nullopt, std::move(*change));
        if (!outcome) return stopped(i, renamed, std::move(outcome.error()));
        moved.push_back({k.id, k.name, std::move(renamed), std::move(*outcome)});
    }
    return moved;
}

}  // namespace ridez_desktop::session

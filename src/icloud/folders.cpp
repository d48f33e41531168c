/*
 * Finds or creates the drive folders that a move plan needs and remembers their ids in the plan,
 * keyed by root index and relative path. missing_folder() names a planned folder without an id,
 * and rest() resolves it through folder_for(), which walks down from the top folder and reuses
 * remembered ids. `plan_m` guards the plan and is held only for short lookups and changes, while
 * `folder_lock` spans the whole walk, so parallel steps do not create the same folder twice.
 */
#include <mutex>

#include "changes/names.hpp"
#include "icloud/step.hpp"
#include "session/session.hpp"

namespace ridez_desktop::icloud::step {

namespace {

// The contents of these two roots go straight into the `top_name` folder; another root gets a
// folder of its own name inside it.
bool folders_is_own_root(const state::PlannedRoot& root) {
    return root.id == "com~apple~CloudDocs" || root.id == "iCloudRidez";
}

void folders_remember(Mover& mover, const std::string& key, const state::Id& id) {
    std::lock_guard g(mover.plan_m);
    mover.plan.folders.insert_or_assign(key, id);
}

}  // namespace

// An error means the index call failed. An empty optional means that no id is remembered, or that
// its folder is gone or in the trash, and the caller has to resolve it. The id is copied out
// first, so `plan_m` is not held during the index call.
api::ApiResult<std::optional<state::Id>> cached(Mover& mover, const std::string& key) {
    std::optional<state::Id> id;
    {
        std::lock_guard g(mover.plan_m);
        if (auto it = mover.plan.folders.find(key); it != mover.plan.folders.end()) id = it->second;
    }
    if (!id) return std::optional<state::Id>{};
    return mover.session->with_index([&](index::Index& index) -> std::optional<state::Id> {
        // A stale entry stays until the folder is resolved again.
        if (!index.local(*id) || index.in_trash(*id)) return std::nullopt;
        return id;
    });
}

// Looking by name before creating lets a repeated or interrupted walk pick up the folders it
// already made. A file or a trashed folder of that name does not count.
api::ApiResult<state::Id> child_folder(Mover& mover, const state::Id& parent,
                                       std::string_view name, std::stop_token stop) {
    auto found = mover.session->with_index([&](index::Index& index) -> std::optional<state::Id> {
        for (const auto& child : index.children(parent))
            if (child.folder && !child.trashed &&
                kovra_ridez_core::changes::names::same_name(child.metadata.name, name))
                return child.id;
        return std::nullopt;
    });
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return **found;
    return mover.session->create_folder(parent, name, stop);
}

api::ApiResult<state::Id> folder_for(Mover& mover, std::uint64_t root_index,
                                     const state::PlannedRoot& root, std::string_view rel,
                                     std::stop_token stop) {
    const std::string key = state::folder_key(root_index, rel);
    auto quick = cached(mover, key);
    if (!quick) return std::unexpected(std::move(quick.error()));
    if (*quick) return **quick;

    // Looked up again under the lock: a parallel step may have made it.
    std::lock_guard held(mover.folder_lock);
    auto again = cached(mover, key);
    if (!again) return std::unexpected(std::move(again.error()));
    if (*again) return **again;

    const std::string top_key = state::folder_key(root_index, "");
    auto top = cached(mover, top_key);
    if (!top) return std::unexpected(std::move(top.error()));
    state::Id current{};
    if (*top) {
        current = **top;
    } else {
        auto drive = mover.session->ridez_root();
        if (!drive) return std::unexpected(std::move(drive.error()));
        auto moved = child_folder(mover, *drive, top_name, stop);
        if (!moved) return std::unexpected(std::move(moved.error()));
        current = *moved;
        if (!folders_is_own_root(root)) {
            auto own = child_folder(mover, current, root.name, stop);
            if (!own) return std::unexpected(std::move(own.error()));
            current = *own;
        }
        // Remembered only once every level above the contents exists; after a failure in between,
        // the next call finds the first level by name.
        folders_remember(mover, top_key, current);
    }

    // "a//b" is walked as "a", then "a/b". Each level is remembered as soon as it is made, so a
    // later failure does not lose its parents.
    std::string walked;
    for (std::string_view left = rel; !left.empty();) {
        const auto slash = left.find('/');
        const std::string_view part = left.substr(0, slash);
        left = slash == std::string_view::npos ? std::string_view() : left.substr(slash + 1);
        if (part.empty()) continue;
        if (!walked.empty()) walked += '/';
        walked += part;
        const std::string part_key = state::folder_key(root_index, walked);
        auto known = cached(mover, part_key);
        if (!known) return std::unexpected(std::move(known.error()));
        if (*known) {
            current = **known;
            continue;
        }
        auto made = child_folder(mover, current, part, stop);
        if (!made) return std::unexpected(std::move(made.error()));
        current = *made;
        folders_remember(mover, part_key, current);
    }
    // A doubled '/' names the same folders; its own key is remembered too, so
    // the run loop does not come back to it.
    if (walked != rel) folders_remember(mover, key, current);
    return current;
}

// Returns copies, because the plan may change once the lock is released. A stale id still counts
// as present here.
std::optional<std::tuple<std::uint64_t, state::PlannedRoot, std::string>> missing_folder(
    Mover& mover) {
    std::lock_guard g(mover.plan_m);
    for (std::size_t i = 0; i < mover.plan.roots.size(); ++i) {
        const auto& root = mover.plan.roots[i];
        for (const auto& rel : root.folders)
            if (!mover.plan.folders.contains(state::folder_key(i, rel)))
                return std::tuple{static_cast<std::uint64_t>(i), root, rel};
    }
    return std::nullopt;
}

Stepped rest(Mover& mover, std::uint64_t root_index, const state::PlannedRoot& root,
             const std::string& rel, std::stop_token stop) {
    auto made = folder_for(mover, root_index, root, rel, stop);
    if (made) return {};
    // The folder stays in the plan, so it can be tried again once the network is back.
    if (made.error().is<api::ApiError::Network>())
        return {std::string(i18n::t("icloud.offline")), "waiting"};
    // After another error the folder leaves the plan, or missing_folder() would keep returning it.
    // The plan was unlocked during the walk and may have fewer roots now, hence the range check.
    std::lock_guard g(mover.plan_m);
    if (root_index < mover.plan.roots.size()) std::erase(mover.plan.roots[root_index].folders, rel);
    return {};
}

}  // namespace ridez_desktop::icloud::step

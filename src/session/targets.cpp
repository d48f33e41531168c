// Whether the ids a command was given name something its change may touch.
// Reads the index only.
#include "roots.hpp"
#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
using api::ApiError;
using changes::ChangeError;
using changes::ChangeResult;

namespace {

// The drive root, or why there is none.
ChangeResult<Id> drive_of(const ApiResult<core::roots::Choice>& choice) {
    if (!choice) return std::unexpected(choice.error());
    const auto& chosen = (*choice)[core::roots::Root::Ridez].chosen;
    // A successful lookup can still leave the drive root unchosen; callers then get an unexpected
    // error rather than an empty id.
    if (!chosen) return std::unexpected(ApiError::unexpected());
    return *chosen;
}

// Joins the two ways an index callback can fail: the outer error says the index could not be used,
// the inner one that the id was refused. Callers see a single ChangeResult.
template <class T>
ChangeResult<T> flatten(ApiResult<ChangeResult<T>> nested) {
    if (!nested) return std::unexpected(std::move(nested.error()));
    return std::move(*nested);
}

// The path runs from the top folder down to the node, so its first step tells which root the node
// hangs under. A missing or empty path counts as outside.
bool starts_at(const std::optional<std::vector<core::feed::StoredNode>>& path, const Id& root) {
    return path && !path->empty() && path->front().id == root;
}

}  // namespace

ChangeResult<LocalNode> RidezSession::ridez_item(const Id& id) {
    auto drive = drive_of(roots());
    if (!drive) return std::unexpected(std::move(drive.error()));
    return flatten(with_index([&](index::Index& index) -> ChangeResult<LocalNode> {
        auto node = index.local(id);
        if (!node || !starts_at(index.path(id), *drive))
            return std::unexpected(ChangeError::not_found());
        // The drive root passes the path test, since its own path begins with itself. This later
        // check gives it the root error instead of not_found.
        if (!node->parent) return std::unexpected(ChangeError::root());
        return std::move(*node);
    }));
}

ChangeResult<LocalNode> RidezSession::trashable_item(const Id& id) {
    auto choice = roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    const auto photos = (*choice)[core::roots::Root::Photos].chosen;
    auto photo = with_index([&](index::Index& index) -> std::optional<LocalNode> {
        auto node = index.local(id);
        // Testing photos first matters: two empty optionals compare equal, so without it a file
        // with no parent would match an unchosen photos root. Folders and deeper nodes fall
        // through to ridez_item.
        if (node && !node->folder && photos && node->parent == photos) return node;
        return std::nullopt;
    });
    if (!photo) return std::unexpected(std::move(photo.error()));
    if (*photo) return std::move(**photo);
    return ridez_item(id);
}

ChangeResult<LocalNode> RidezSession::ridez_folder(const Id& id) {
    auto drive = drive_of(roots());
    if (!drive) return std::unexpected(std::move(drive.error()));
    return flatten(with_index([&](index::Index& index) -> ChangeResult<LocalNode> {
        auto node = index.local(id);
        // Unlike ridez_item, this accepts the drive root itself, but refuses files and whatever
        // in_trash reports.
        if (!node || !node->folder || !starts_at(index.path(id), *drive) || index.in_trash(id))
            return std::unexpected(ChangeError::not_found());
        return std::move(*node);
    }));
}

}  // namespace ridez_desktop::session

// Renaming under the change permit: held while the server cannot be reached.
#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
using api::ApiError;
using changes::ChangeError;
using changes::ChangeResult;
using changes::Submitted;

ChangeResult<Submitted> RidezSession::rename_to(const LocalNode& node, std::string_view name) {
    if (!node.parent) return std::unexpected(ChangeError::root());
    auto current = with_index([&](index::Index& index) {
        auto held = index.local(node.id);
        return held ? held->metadata.name : node.metadata.name;
    });
    if (!current) return std::unexpected(ChangeError(std::move(current.error())));
    if (*current == name) {
        // Back to the name it has: the held rename is all there is to undo.
        auto dropped = drop_waiting(node.id, changes::ChangeKind::Rename);
        if (!dropped) return std::unexpected(ChangeError(std::move(dropped.error())));
        if (*dropped) return Submitted::done();
    }
    auto parent = node_key(*node.parent);
    if (!parent) return std::unexpected(ChangeError(std::move(parent.error())));
    auto change = Pending::rename(*parent, node, name);
    if (!change) {
        if (change.error() == core::Error::Format) return std::unexpected(ChangeError::bad_name());
        if (change.error() == core::Error::Refused) return std::unexpected(ChangeError::root());
        return std::unexpected(ChangeError(ApiError::core(change.error())));
    }
    return submit_held(std::nullopt, std::move(*change));
}

}  // namespace ridez_desktop::session

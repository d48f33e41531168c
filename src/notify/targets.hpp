// Where an added or updated item tells the people who can see it: the share
// that makes the item visible, described as the batch's `Target`. Items in
// places nobody else sees make no target and nothing is recorded.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "notify/sender.hpp"
#include "notify/sending.hpp"
#include "share/kept.hpp"
#include "share/shares.hpp"
#include "share/tree.hpp"

namespace ridez_desktop::notify::targets {

// The longest way up from an item to the root of its share.
inline constexpr int max_steps = 64;

// A node of the tree looked in; none when it cannot be read.
using Lookup =
    std::function<std::optional<kovra_ridez_core::feed::LocalNode>(const kovra_ridez_core::Id&)>;

// Photo, video or other file, by the media type of the name.
sender::ItemClass file_kind(std::string_view name);

// Not left, removed or closed, and mine, a family space, or accepted.
bool open(const share::KeptShare& share);

// The place of an item in `folder` of the share whose root node is `root`;
// `look` finds the folders on the way up.
sender::Target describe(const share::KeptShare& share, const kovra_ridez_core::feed::LocalNode& root,
                        const kovra_ridez_core::Id& folder, const Lookup& look);

// An item of my own tree placed in `folder`: the first open share whose root
// lies on the way up from the item itself.
std::optional<sender::Target> own(std::span<const share::KeptShare> shares, const Lookup& look,
                                  const kovra_ridez_core::Id& item, const kovra_ridez_core::Id& folder);

// An item placed in `folder` of a shared tree whose share is `share`.
std::optional<sender::Target> shared(const std::optional<share::KeptShare>& share,
                                     const Lookup& look, const kovra_ridez_core::Id& folder);

// ---- through the signed-in session ---------------------------------------------------

template <class Session>
Lookup own_lookup(Session& session) {
    return [&session](const kovra_ridez_core::Id& id) -> std::optional<kovra_ridez_core::feed::LocalNode> {
        auto node = session.local(id);
        if (!node) return std::nullopt;
        return std::move(*node);
    };
}

inline Lookup tree_lookup(share::SharedTree& tree) {
    return [&tree](const kovra_ridez_core::Id& id) -> std::optional<kovra_ridez_core::feed::LocalNode> {
        auto node = tree.local(id);
        if (!node || !*node) return std::nullopt;
        return std::move(**node);
    };
}

template <class Session>
std::optional<sender::Target> own(Session& session, const kovra_ridez_core::Id& item,
                                  const kovra_ridez_core::Id& folder) {
    const auto shares = session.shares().all();
    return own(shares, own_lookup(session), item, folder);
}

template <class Session>
std::optional<sender::Target> shared(Session& session, share::SharedTree& tree,
                                     const kovra_ridez_core::Id& folder) {
    return shared(session.shares().share(tree.share_id()), tree_lookup(tree), folder);
}

}  // namespace ridez_desktop::notify::targets

namespace ridez_desktop::notify {

// An item added to or updated in my own tree: counted into the batch of the
// share that shows it, if any.
template <class Session>
void own_added(Session& session, const kovra_ridez_core::Id& item, const kovra_ridez_core::Id& folder,
               std::string_view name, sender::ItemClass kind, sender::Change change) {
    if (auto target = targets::own(session, item, folder))
        added(session, *target, kind, name, change);
}

// The same for an item placed in someone else's share or a family space.
template <class Session>
void shared_added(Session& session, share::SharedTree& tree, const kovra_ridez_core::Id& folder,
                  std::string_view name, sender::ItemClass kind, sender::Change change) {
    if (auto target = targets::shared(session, tree, folder))
        added(session, *target, kind, name, change);
}

}  // namespace ridez_desktop::notify

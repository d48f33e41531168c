/*
 * Finds the share that makes an item's place visible and describes that place as a Target. own
 * climbs the parents to find the share, while shared is given it; both then need the share's root
 * to be readable and end in describe. An empty result can mean that no open share shows the place
 * or that a node could not be read.
 */
#include "notify/targets.hpp"

#include "media/media_type.hpp"

namespace ridez_desktop::notify::targets {

namespace core = kovra_ridez_core;

sender::ItemClass file_kind(std::string_view name) {
    const std::string_view type = media::media_type(name);
    if (type.size() > 5 && type.starts_with("image/")) return sender::ItemClass::Photo;
    if (type.starts_with("video/")) return sender::ItemClass::Video;
    return sender::ItemClass::File;
}

bool open(const share::KeptShare& share) {
    if (share.ended()) return false;
    return share.role == "owner" || share.family || share.view == "accepted";
}

sender::Target describe(const share::KeptShare& share, const core::feed::LocalNode& root,
                        const core::Id& folder, const Lookup& look) {
    sender::Target t;
    t.share = share.id;
    if (share.family) {
        t.family = share.family->id;
        t.space_kind = share.family->space == "album" ? 1 : 2;
    } else {
        t.space_kind = root.current_version ? 3 : 2;
    }
    // The family's own album and folder have no name of their own.
    if (!share.family || share.chosen) t.space_name = root.metadata.name;
    t.folder = folder;

    auto node = look(folder);
    // Climbs to the child of the root that holds `folder`. For root R with A inside it and B
    // inside A, folder B moves up to A, whose parent is R, so sub is A. With `folder` the root
    // itself, or a climb cut short, sub stays unset and the target is still returned.
    for (int step = 0; node && step < max_steps; ++step) {
        if (node->id == root.id || !node->parent) break;
        if (*node->parent == root.id) {
            t.sub = std::pair{node->id, node->metadata.name};
            break;
        }
        node = look(*node->parent);
    }
    return t;
}

std::optional<sender::Target> own(std::span<const share::KeptShare> shares, const Lookup& look,
                                  const core::Id& item, const core::Id& folder) {
    const auto owned_for = [&](const core::Id& root) -> const share::KeptShare* {
        for (const auto& s : shares)
            if (s.root == root && open(s)) return &s;
        return nullptr;
    };
    core::Id id = item;
    const share::KeptShare* found = nullptr;
    for (int steps = 0;;) {
        found = owned_for(id);
        if (found) break;
        // The item itself was tried first, as it may be a share's root. The next step takes
        // `folder` as given, so the item need not be readable.
        if (id == item) {
            id = folder;
        } else {
            auto node = look(id);
            if (!node || !node->parent) return std::nullopt;
            id = *node->parent;
        }
        // At most 64 ids are tried, which also ends a loop of parents.
        if (++steps >= max_steps) return std::nullopt;
    }
    auto root = look(found->root);
    if (!root) return std::nullopt;
    return describe(*found, *root, folder, look);
}

std::optional<sender::Target> shared(const std::optional<share::KeptShare>& share,
                                     const Lookup& look, const core::Id& folder) {
    if (!share || !open(*share)) return std::nullopt;
    auto root = look(share->root);
    if (!root) return std::nullopt;
    return describe(*share, *root, folder, look);
}

}  // namespace ridez_desktop::notify::targets

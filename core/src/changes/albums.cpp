#include "changes/albums.hpp"

#include <algorithm>

#include "roots.hpp"
#include "tree.hpp"

namespace kovra_ridez_core::changes::albums {

namespace {

void sort_unique(std::vector<Id>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

meta::Metadata album_metadata(std::string_view name, bool hidden, std::int64_t time_ms) {
    meta::Metadata m;
    m.name = std::string(name);
    m.media_type = std::string(roots::folder_type);
    m.size = 0;
    m.modified_ms = time_ms;
    m.flags = hidden ? 1 : 0;
    return m;
}

Result<std::vector<Id>> id_set(std::span<const Id> ids) {
    std::vector<Id> out(ids.begin(), ids.end());
    sort_unique(out);
    if (out.size() > max_albums) return fail(Error::Format);
    if (!out.empty() && is_zero(out.front())) return fail(Error::Format);
    return out;
}

std::vector<Id> applied(std::span<const Id> current, std::span<const Id> add,
                        std::span<const Id> remove) {
    std::vector<Id> out;
    auto removed = [&](const Id& id) {
        return std::find(remove.begin(), remove.end(), id) != remove.end();
    };
    for (auto list : {current, add})
        for (const auto& id : list)
            if (!removed(id)) out.push_back(id);
    sort_unique(out);
    return out;
}

std::optional<meta::Metadata> with_hidden(const meta::Metadata& metadata, bool hidden) {
    if (((metadata.flags & 1) != 0) == hidden) return std::nullopt;
    meta::Metadata m = metadata;
    m.flags = (m.flags & ~std::uint32_t{1}) | (hidden ? 1 : 0);
    return m;
}

Result<std::pair<Id, Bytes>> reseal(const feed::NodeKey& parent, const feed::LocalNode& node,
                                    const meta::Metadata& metadata) {
    auto node_key = parent.child(node);
    if (!node_key) return fail(node_key.error());
    auto version = tree::new_id();
    if (!version) return fail(version.error());
    auto sealed = meta::seal(*node_key, node.id, *version, metadata);
    if (!sealed) return fail(sealed.error());
    return std::pair{*version, std::move(*sealed)};
}

}  // namespace kovra_ridez_core::changes::albums

namespace kovra_ridez_core::albums::mirror {

inline constexpr std::size_t max_source_keys = 8;

meta::Metadata mirrored(const meta::Metadata& album, std::string_view source_key,
                        std::string_view name) {
    meta::Metadata m = album;
    auto& keys = m.source_keys;
    if (std::find(keys.begin(), keys.end(), source_key) == keys.end() &&
        keys.size() < max_source_keys) {
        keys.emplace_back(source_key);
        std::sort(keys.begin(), keys.end());
    }
    if (m.source_name && *m.source_name == m.name && name != m.name) {
        m.name = std::string(name);
        m.source_name = std::string(name);
    }
    return m;
}

}  // namespace kovra_ridez_core::albums::mirror

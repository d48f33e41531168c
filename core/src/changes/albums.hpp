// Albums live in sealed metadata: a file's album set, an album's cover, its
// hidden mark and the outside source it mirrors.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "albums/index.hpp"
#include "bytes.hpp"
#include "error.hpp"
#include "feed/key.hpp"
#include "feed/nodes.hpp"
#include "meta.hpp"

namespace kovra_ridez_core::changes::albums {

inline constexpr std::size_t max_albums = 64;

// Sorts `ids` in ascending byte order and drops repeats.
void sort_unique(std::vector<Id>& ids);

meta::Metadata album_metadata(std::string_view name, bool hidden, std::int64_t time_ms);
// Sorted, without repeats; `Format` beyond 64 ids or with the all-zero id.
Result<std::vector<Id>> id_set(std::span<const Id> ids);
// `current` and `add` without `remove`, sorted and without repeats; may hold
// more than 64 ids.
std::vector<Id> applied(std::span<const Id> current, std::span<const Id> add,
                        std::span<const Id> remove);
// None when bit 0 of the flags already says `hidden`.
std::optional<meta::Metadata> with_hidden(const meta::Metadata& metadata, bool hidden);
// New metadata of `node` sealed under its key: (metadata version, sealed bytes).
Result<std::pair<Id, Bytes>> reseal(const feed::NodeKey& parent, const feed::LocalNode& node,
                                    const meta::Metadata& metadata);

}  // namespace kovra_ridez_core::changes::albums

namespace kovra_ridez_core::albums::mirror {

// Takes over the source key (up to 8 keys) and, while the album still carries
// its source's last name, the source's new name.
meta::Metadata mirrored(const meta::Metadata& album, std::string_view source_key,
                        std::string_view name);

}  // namespace kovra_ridez_core::albums::mirror

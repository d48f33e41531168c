// The server's side of an account's tree for tests and benchmarks: sealed
// nodes whose keys hang where the feed applier expects them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "meta.hpp"
#include "secret.hpp"
#include "tree.hpp"

namespace ridez_desktop::testing {

// Keeps no nodes: ids, keys, versions and metadata all follow from the number n. A test can
// therefore build nodes in any order and work out the expected values again later.
class TreeWorld {
  public:
    kovra_ridez_core::Id account = id(0xF0000001);
    kovra_ridez_core::Key account_key = key_of(id(0xF0000002));

    // The fixed first byte keeps even id(0) from being all zeros. The last four bytes hold n,
    // highest byte first, so id(0x10000002) ends in 10 00 00 02.
    static kovra_ridez_core::Id id(std::uint32_t n) {
        kovra_ridez_core::Id out{};
        out[0] = 0x4E;
        out[12] = static_cast<std::uint8_t>(n >> 24);
        out[13] = static_cast<std::uint8_t>(n >> 16);
        out[14] = static_cast<std::uint8_t>(n >> 8);
        out[15] = static_cast<std::uint8_t>(n);
        return out;
    }

    // A node key that follows from the id alone, so no table is kept.
    static kovra_ridez_core::Key key_of(const kovra_ridez_core::Id& node) {
        kovra_ridez_core::Key k;
        // The 16 id bytes repeat if the key is longer. For n = 1, byte 0 is 0x4E ^ 0x5A = 0x14 and
        // byte 15 is 0x01 ^ 0x69 = 0x68.
        for (std::size_t i = 0; i < k.size(); ++i)
            k[i] = static_cast<std::uint8_t>(node[i % 16] ^ (0x5A + i));
        return k;
    }

    // File 2 is "IMG_2.jpg" with 1,000,002 bytes. The hash repeats the low byte of n, so files 1
    // and 257 share a hash; folders have no hash and no dimensions.
    static kovra_ridez_core::meta::Metadata metadata(std::uint32_t n, bool folder) {
        kovra_ridez_core::meta::Metadata m;
        m.name = (folder ? "Klasör " : "IMG_") + std::to_string(n) + (folder ? "" : ".jpg");
        m.media_type = folder ? "inode/directory" : "image/jpeg";
        m.size = folder ? 0 : 1'000'000 + n;
        m.modified_ms = 1'700'000'000'000 + n;
        if (!folder) {
            m.hash.emplace();
            m.hash->fill(static_cast<std::uint8_t>(n));
            m.width = 4032;
            m.height = 3024;
        }
        return m;
    }

    kovra_ridez_core::feed::RemoteNode node(std::uint32_t n, std::optional<std::uint32_t> parent,
                                            bool folder, std::uint64_t change) const {
        kovra_ridez_core::feed::RemoteNode r;
        r.id = id(n);
        if (parent) r.parent = id(*parent);
        r.folder = folder;
        r.meta_version = id(n + 0x10000000);
        r.change = change;
        r.changed_by.fill(0xCB);
        r.created_ms = 1'600'000'000'000 + n;
        if (!folder) r.current_version = id(n + 0x20000000);
        const kovra_ridez_core::Key key = key_of(r.id);
        // A node without a parent hangs directly under the account: its key is wrapped with the
        // account key, and zero_id takes the place of the parent's id.
        const kovra_ridez_core::Key parent_key = parent ? key_of(*r.parent) : account_key;
        auto wrapped = kovra_ridez_core::tree::wrap_node_key(
            parent_key, key, account, r.id, r.parent.value_or(kovra_ridez_core::zero_id));
        r.wrapped_key.assign(wrapped->begin(), wrapped->end());
        // Sealed with the node's own key, not the parent's, so the wrapped key has to be opened
        // before the metadata can be read.
        r.metadata = *kovra_ridez_core::meta::seal(key, r.id, r.meta_version, metadata(n, folder));
        return r;
    }
    kovra_ridez_core::feed::RemoteNode folder(std::uint32_t n, std::optional<std::uint32_t> parent,
                                              std::uint64_t change = 1) const {
        return node(n, parent, true, change);
    }
    kovra_ridez_core::feed::RemoteNode file(std::uint32_t n, std::optional<std::uint32_t> parent,
                                            std::uint64_t change = 1) const {
        return node(n, parent, false, change);
    }
};

}  // namespace ridez_desktop::testing

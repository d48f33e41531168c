// The writer of the snapshot form, over any containers of rows, so the index
// writes its maps as they stand instead of copying every row into a snapshot
// first. Internal to the index area.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <vector>

#include "cbor.hpp"
#include "index/rows.hpp"

namespace ridez_desktop::index::rows::detail {

using Writer = kovra_ridez_core::cbor::SecretWriter;

// The fields of the snapshot that are not row lists.
struct Fields {
    std::uint8_t format = snapshot_format;
    std::uint64_t cursor = 0;
    const std::optional<Checkpoint>& checkpoint;
    bool recovery_stored = false;
    const std::vector<changes::PendingRow>& pending;
    bool authors_seen = false;
    const std::vector<MetaEntry>& meta;
};

inline void write_optional_id(Writer& w, const std::optional<Id>& id) {
    if (id) {
        w.byte_array(*id);
    } else {
        w.null();
    }
}

inline void write_optional_uint(Writer& w, const std::optional<std::uint64_t>& v) {
    if (v) {
        w.uint(*v);
    } else {
        w.null();
    }
}

// Node and deferred rows: the map head, then the fields they share up to
// `metadata`, whose value `metadata` writes, then those up to `changed_by`.
template <class Row, class Metadata>
void write_shared(Writer& w, const Row& row, std::size_t fields, Metadata&& metadata) {
    w.map(fields);
    w.text("id").byte_array(row.id);
    w.text("parent");
    write_optional_id(w, row.parent);
    w.text("folder").boolean(row.folder);
    w.text("wrapped_key").byte_array(row.wrapped_key);
    w.text("meta_version").byte_array(row.meta_version);
    w.text("metadata");
    metadata();
    w.text("current_version");
    write_optional_id(w, row.current_version);
    w.text("trashed").boolean(row.trashed);
    w.text("change").uint(row.change);
    w.text("changed_by").byte_array(row.changed_by);
}

inline void write_node(Writer& w, const NodeRow& row) {
    write_shared(w, row, 11, [&] { kovra_ridez_core::meta::write_map(row.metadata, w); });
    w.text("created_ms");
    write_optional_uint(w, row.created_ms);
}

inline void write_deferred(Writer& w, const DeferredRow& row) {
    write_shared(w, row, 13, [&] { w.byte_array(row.metadata); });
    w.text("looped").boolean(row.looped);
    w.text("waits").array(row.waits.size());
    for (const auto& wait : row.waits) w.array(2).byte_array(wait.id).uint(wait.change);
    w.text("created_ms");
    write_optional_uint(w, row.created_ms);
}

template <class W>
void write_pending(W& w, const changes::PendingRow& row) {
    auto optional_id = [&](const std::optional<Id>& id) {
        if (id) {
            w.byte_array(*id);
        } else {
            w.null();
        }
    };
    w.map(8);
    w.text("seq").uint(row.seq);
    w.text("node").byte_array(row.node);
    w.text("kind").text(changes::name(row.kind));
    w.text("change").byte_array(row.change);
    w.text("parent");
    optional_id(row.parent);
    w.text("target");
    optional_id(row.target);
    w.text("name");
    if (row.name) {
        w.text(*row.name);
    } else {
        w.null();
    }
    w.text("created_ms").integer(row.created_ms);
}

// Pairs of (node id, account id), from a list or a map.
template <class Authors>
void write_authors(Writer& w, const Authors& authors) {
    w.array(std::ranges::size(authors));
    for (const auto& [node, account] : authors) w.array(2).byte_array(node).byte_array(account);
}

// `nodes` and `deferred` are ranges of rows, `resync` a range of ids or null.
template <class Nodes, class Deferred, class Resync, class Authors, class SignedAuthors>
void write_snapshot(Writer& w, const Fields& f, const Nodes& nodes, const Deferred& deferred,
                    const Resync* resync, const Authors& authors,
                    const SignedAuthors& signed_authors) {
    w.map(12);
    w.text("format").uint(f.format);
    w.text("cursor").uint(f.cursor);
    w.text("checkpoint");
    if (f.checkpoint) {
        w.array(2).uint(f.checkpoint->first).byte_array(f.checkpoint->second);
    } else {
        w.null();
    }
    w.text("nodes").array(std::ranges::size(nodes));
    for (const NodeRow& row : nodes) write_node(w, row);
    w.text("deferred").array(std::ranges::size(deferred));
    for (const DeferredRow& row : deferred) write_deferred(w, row);
    w.text("resync");
    if (resync) {
        w.array(std::ranges::size(*resync));
        for (const Id& id : *resync) w.byte_array(id);
    } else {
        w.null();
    }
    w.text("recovery_stored").boolean(f.recovery_stored);
    w.text("pending").array(f.pending.size());
    for (const auto& row : f.pending) write_pending(w, row);
    w.text("authors");
    write_authors(w, authors);
    w.text("authors_seen").boolean(f.authors_seen);
    w.text("signed_authors");
    write_authors(w, signed_authors);
    w.text("meta").array(f.meta.size());
    for (const auto& [name, value] : f.meta) w.array(2).text(name).value(value);
}

}  // namespace ridez_desktop::index::rows::detail

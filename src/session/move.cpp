// Moving several items into one folder under the change permit, renaming
// first those whose names the folder already holds; and the note a move out
// of a folder I share leaves in the index.
#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "changes/names.hpp"
#include "session/moved_out.hpp"
#include "session/session.hpp"
#include "share/shares.hpp"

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

namespace {

// The index's record of versions moved out of shares: an array of 64-byte
// entries, node, version, share and root one after the other.
constexpr std::string_view moved_out_record = "moved_out";
constexpr std::size_t moved_out_size = 64;

using MovedOut = std::array<std::uint8_t, moved_out_size>;

MovedOut moved_out_entry(const Id& node, const Id& version, const Id& share, const Id& root) {
    MovedOut e{};
    auto at = e.begin();
    for (const Id* part : {&node, &version, &share, &root})
        at = std::copy(part->begin(), part->end(), at);
    return e;
}

std::vector<MovedOut> moved_out_entries(const index::Index& index) {
    std::vector<MovedOut> out;
    const auto& meta = index.meta();
    const auto it =
        std::ranges::find_if(meta, [](const auto& e) { return e.first == moved_out_record; });
    if (it == meta.end() || !it->second.as_array()) return out;
    for (const auto& v : *it->second.as_array()) {
        const auto* b = v.as_bytes();
        if (!b || b->size() != moved_out_size) continue;
        MovedOut e{};
        std::memcpy(e.data(), b->data(), moved_out_size);
        out.push_back(e);
    }
    return out;
}

bool lies_on(const std::vector<core::feed::StoredNode>& path, const Id& id) {
    return std::ranges::any_of(path, [&](const core::feed::StoredNode& n) { return n.id == id; });
}

}  // namespace

ApiResult<void> note_leaving(RidezSession& session, const Id& node, const Id& target) {
    // Ended shares count too: their versions still name them.
    std::vector<std::pair<Id, Id>> owned;  // share, root
    for (const auto& s : session.shares().all())
        if (s.role == "owner") owned.emplace_back(s.id, s.root);
    if (owned.empty()) return {};

    auto noted = session.with_index([&](index::Index& index) -> ApiResult<void> {
        const auto from = index.path(node);
        const auto to = index.path(target);
        if (!from || !to) return {};
        std::vector<std::pair<Id, Id>> leaving;
        for (const auto& [share, root] : owned)
            if (root != node && lies_on(*from, root) && !lies_on(*to, root))
                leaving.emplace_back(share, root);
        if (leaving.empty()) return {};

        // Every file of the moved tree, trashed ones too: they leave with it.
        std::vector<std::pair<Id, Id>> files;  // node, version
        std::unordered_set<Id, core::IdHash> seen{node};
        std::vector<LocalNode> walk;
        if (auto top = index.local(node)) walk.push_back(std::move(*top));
        while (!walk.empty()) {
            LocalNode n = std::move(walk.back());
            walk.pop_back();
            if (n.current_version) files.emplace_back(n.id, *n.current_version);
            if (!n.folder) continue;
            for (auto& child : index.children(n.id))
                if (seen.insert(child.id).second) walk.push_back(std::move(child));
        }
        if (files.empty()) return {};

        // Kept while the index lives: a node gone now may come back with a
        // resync, and a version may be restored long after.
        std::vector<MovedOut> kept = moved_out_entries(index);
        std::set<MovedOut> have(kept.begin(), kept.end());
        bool added = false;
        for (const auto& [share, root] : leaving)
            for (const auto& [file, version] : files) {
                const auto e = moved_out_entry(file, version, share, root);
                if (!have.insert(e).second) continue;
                kept.push_back(e);
                added = true;
            }
        if (!added) return {};
        core::cbor::Value::Array items;
        for (const auto& e : kept) items.push_back(core::cbor::Value::bytes(e));
        index.set_meta(moved_out_record, core::cbor::Value::array(std::move(items)));
        if (auto persisted = index.persist(); !persisted)
            return std::unexpected(ApiError::message(std::move(persisted.error())));
        return {};
    });
    if (!noted) return std::unexpected(std::move(noted.error()));
    return std::move(*noted);
}

bool moved_out(const index::Index& index, const Id& node, const Id& version, const Id& share,
               const Id& root) {
    const auto entries = moved_out_entries(index);
    return std::ranges::find(entries, moved_out_entry(node, version, share, root)) != entries.end();
}

}  // namespace ridez_desktop::session

// Holding changes in the index, dropping those a newer one makes useless, and
// the questions the name checks of new changes ask about the held tree.
#include <algorithm>
#include <limits>

#include "changes/overlay.hpp"
#include "session/moved_out.hpp"
#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
namespace op = core::changes::op;
using api::ApiError;
using changes::ChangeError;
using changes::ChangeKind;
using changes::ChangeResult;

namespace {

// What a held row keeps beside the change itself.
struct RowFacts {
    ChangeKind kind;
    std::optional<Id> parent;
    std::optional<Id> target;
    std::optional<std::string> name;
    bool from_index = false;  // `parent` is the node's parent in the index
};

std::optional<RowFacts> facts_of(const core::changes::Op& o) {
    return std::visit(
        [](const auto& v) -> std::optional<RowFacts> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, op::CreateFolder>)
                return RowFacts{ChangeKind::CreateFolder, v.parent, std::nullopt, std::nullopt};
            else if constexpr (std::is_same_v<T, op::Rename>)
                return RowFacts{ChangeKind::Rename, std::nullopt, std::nullopt, v.to, true};
            else if constexpr (std::is_same_v<T, op::Move>)
                return RowFacts{ChangeKind::Move, v.from, v.to, std::nullopt};
            else if constexpr (std::is_same_v<T, op::Trash>)
                return RowFacts{ChangeKind::Trash, {}, {}, {}, true};
            else if constexpr (std::is_same_v<T, op::Restore>)
                return RowFacts{ChangeKind::Restore, {}, {}, {}, true};
            else if constexpr (std::is_same_v<T, op::Albums>)
                return RowFacts{ChangeKind::Albums, {}, {}, {}, true};
            else if constexpr (std::is_same_v<T, op::Cover>)
                return RowFacts{ChangeKind::Cover, {}, {}, {}, true};
            else if constexpr (std::is_same_v<T, op::Mirror>)
                return RowFacts{ChangeKind::Mirror, {}, {}, {}, true};
            else
                return std::nullopt;  // deletes and moves across a share wait for nobody
        },
        o);
}

// Takes the held rows of `node` and `kind` out of the list, keeping the
// order of the rest.
std::vector<changes::PendingRow> take_rows(index::Index& index, const Id& node, ChangeKind kind) {
    std::vector<changes::PendingRow> removed;
    std::vector<changes::PendingRow> kept;
    for (auto& row : index.pending)
        (row.node == node && row.kind == kind ? removed : kept).push_back(std::move(row));
    index.pending = std::move(kept);
    return removed;
}

// Puts rows taken out by `take_rows` back in their places by seq.
void put_back(index::Index& index, std::vector<changes::PendingRow> rows) {
    for (auto& row : rows) {
        const auto at = std::upper_bound(
            index.pending.begin(), index.pending.end(), row.seq,
            [](std::uint64_t seq, const changes::PendingRow& r) { return seq < r.seq; });
        index.pending.insert(at, std::move(row));
    }
}

}  // namespace

ChangeResult<void> RidezSession::enqueue(Pending change, std::optional<std::string> name) {
    auto facts = facts_of(change.op);
    if (!facts) return std::unexpected(ChangeError::not_found());
    // A move held now may be sent when the index no longer has the node in place.
    if (const auto* move = std::get_if<op::Move>(&change.op))
        if (auto noted = note_leaving(*this, change.node, move->to); !noted)
            return std::unexpected(std::move(noted.error()));
    if (facts->kind == ChangeKind::CreateFolder) facts->name = std::move(name);
    if (facts->from_index) {
        auto parent = with_index([&](index::Index& index) -> std::optional<Id> {
            auto node = index.local(change.node);
            return node ? node->parent : std::nullopt;
        });
        if (!parent) return std::unexpected(std::move(parent.error()));
        facts->parent = *parent;
    }
    auto bytes = change.to_bytes();
    if (!bytes) return std::unexpected(ApiError::core(bytes.error()));
    constexpr auto latest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto created_ms =
        static_cast<std::int64_t>(std::min(connection().env().clock->now_ms(), latest));
    // A newer rename or move replaces the node's waiting one of that kind.
    const bool replaces = facts->kind == ChangeKind::Rename || facts->kind == ChangeKind::Move;

    // The older rows go and the new one comes in one write: a failed write
    // leaves the file as it was, and memory is put back to match it, so an
    // older held change is never lost for a newer one that was not kept.
    auto written = with_index([&](index::Index& index) -> ApiResult<void> {
        auto replaced = replaces ? take_rows(index, change.node, facts->kind)
                                 : std::vector<changes::PendingRow>{};
        const std::uint64_t seq = index.next_seq++;
        index.pending.push_back(changes::PendingRow{seq, change.node, facts->kind,
                                                    std::move(*bytes), facts->parent, facts->target,
                                                    std::move(facts->name), created_ms});
        if (auto persisted = index.persist(); !persisted) {
            index.pending.pop_back();
            put_back(index, std::move(replaced));
            return std::unexpected(ApiError::message(std::move(persisted.error())));
        }
        return {};
    });
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) return std::unexpected(std::move(written->error()));
    return {};
}

ApiResult<bool> RidezSession::drop_waiting(const Id& node, ChangeKind kind) {
    auto dropped = with_index([&](index::Index& index) -> ApiResult<bool> {
        auto removed = take_rows(index, node, kind);
        if (removed.empty()) return false;
        if (auto persisted = index.persist(); !persisted) {
            // Back in their places, so no held change is lost unseen.
            put_back(index, std::move(removed));
            return std::unexpected(ApiError::message(std::move(persisted.error())));
        }
        return true;
    });
    if (!dropped) return std::unexpected(std::move(dropped.error()));
    return std::move(*dropped);
}

std::uint64_t RidezSession::pending_count() {
    return with_index([](index::Index& index) -> std::uint64_t { return index.pending.size(); })
        .value_or(0);
}

std::vector<changes::DroppedChange> RidezSession::take_dropped() {
    auto held = dropped_changes_.lock();
    if (!held) return {};
    return std::exchange(**held, {});
}

ApiResult<std::pair<std::optional<Id>, std::string>> RidezSession::will_be(const LocalNode& node) {
    return with_index([&](index::Index& index) {
        std::pair<std::optional<Id>, std::string> future{node.parent, node.metadata.name};
        for (const auto& row : index.pending) {
            if (row.node != node.id) continue;
            if (row.kind == ChangeKind::Rename && row.name) future.second = *row.name;
            if (row.kind == ChangeKind::Move) future.first = row.target;
        }
        return future;
    });
}

ApiResult<std::vector<std::string>> RidezSession::names_in(const Id& folder,
                                                           std::span<const Id> leave_out) {
    return with_index([&](index::Index& index) {
        std::vector<std::string> names;
        for (auto& item : changes::overlay(index, folder))
            if (std::find(leave_out.begin(), leave_out.end(), item.id) == leave_out.end())
                names.push_back(std::move(item.name));
        return names;
    });
}

}  // namespace ridez_desktop::session

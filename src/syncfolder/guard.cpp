/*
 * Weighs one side's planned deletions against the limits and either lets them go or keeps them as
 * that side's held batch. `check` and `hold_all` both end in `hold`, which rebuilds the batch from
 * the deletions it is given. `answer` then drops the batch or marks it for later, and ids approved
 * there are left out of the count when `hold` next runs.
 */
#include "syncfolder/guard.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "prim/hash.hpp"

namespace ridez_desktop::syncfolder::guard {

namespace core = kovra_ridez_core;

namespace {

// A wrapped product could look small and turn the share test around, so an overflow is pinned to
// the largest value.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
    return out;
}

std::size_t depth_of(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

std::string_view text(Side side) {
    return side == Side::ridez ? "ridez" : "local";
}

nlohmann::ordered_json Held::to_json() const {
    nlohmann::ordered_json j;
    j["side"] = text(side);
    j["id"] = id;
    j["count"] = count;
    j["synced"] = synced;
    j["names"] = names;
    j["later"] = later;
    return j;
}

// A set iterates in ascending order, so the order in which deletions were found does not matter.
// The side byte keeps equal id sets on the two sides apart.
std::string batch_id(Side side, const std::set<Id>& ids) {
    core::prim::Sha256 hash;
    const std::uint8_t byte = static_cast<std::uint8_t>(side);
    hash.update(core::ByteView(&byte, 1));
    for (const auto& id : ids) hash.update(id);
    const auto digest = hash.finish();
    return core::to_hex(core::ByteView(digest.data(), 8));
}

std::set<Id> Guard::check(Side side, const std::vector<Deletion>& deletions, std::uint64_t synced,
                          bool always) {
    return hold(side, deletions, synced, always ? Hold::any : Hold::over_limits);
}

std::set<Id> Guard::hold_all(Side side, const std::vector<Deletion>& deletions,
                             std::uint64_t synced) {
    return hold(side, deletions, synced, Hold::even_none);
}

std::set<Id> Guard::hold(Side side, const std::vector<Deletion>& deletions, std::uint64_t synced,
                         Hold when) {
    std::map<Id, std::string_view> by_id;
    // A repeated id counts once, with its first path. The views point into `deletions`, which
    // outlives this call.
    for (const auto& d : deletions) by_id.emplace(d.id, d.path);

    auto& approved = approved_[at(side)];
    // An approval lapses once its id is no longer among the deletions; if the id turns up again
    // later, it counts as pending.
    std::erase_if(approved, [&](const Id& id) { return !by_id.contains(id); });

    std::vector<const std::pair<const Id, std::string_view>*> pending;
    for (const auto& entry : by_id)
        if (!approved.contains(entry.first)) pending.push_back(&entry);
    const std::uint64_t n = pending.size();
    // A question once put stays until it is answered: deletions that fell
    // under the limits since (a file manager's own file in an emptied
    // folder) do not answer it.
    const bool always = when != Hold::over_limits || held_[at(side)].has_value();

    // Multiplied out rather than divided, so nothing is rounded: at 10 percent, 250 synced items
    // allow 25 deletions (2500 >= 2500) but not 26.
    const bool within_share =
        synced < limits_.floor ||
        saturating_product(synced, limits_.percent) >= saturating_product(n, 100);
    if ((n == 0 && when != Hold::even_none) || (!always && n <= limits_.max && within_share)) {
        held_[at(side)].reset();
        return {};
    }

    std::set<Id> ids;
    for (const auto* p : pending) ids.insert(p->first);
    // The map is ordered by id, which means nothing to a reader. Here "b" comes before "a/x", and
    // equal depths go by path.
    std::stable_sort(pending.begin(), pending.end(), [](const auto* a, const auto* b) {
        const auto da = depth_of(a->second), db = depth_of(b->second);
        return da != db ? da < db : a->second < b->second;
    });
    Batch batch;
    batch.held.side = side;
    batch.held.id = batch_id(side, ids);
    batch.held.count = n;
    batch.held.synced = synced;
    for (std::size_t i = 0; i < pending.size() && i < 5; ++i)
        batch.held.names.emplace_back(pending[i]->second);
    // An unchanged set of ids has the same batch id, so a "later" given before carries over to the
    // rebuilt batch.
    batch.held.later = later_.contains(batch.held.id);
    batch.ids = ids;
    held_[at(side)] = std::move(batch);
    return ids;
}

std::vector<Held> Guard::held() const {
    std::vector<Held> out;
    for (const auto& batch : held_)
        if (batch) out.push_back(batch->held);
    return out;
}

std::optional<std::set<Id>> Guard::batch(Side side, std::string_view id) const {
    const auto& batch = held_[at(side)];
    if (!batch || batch->held.id != id) return std::nullopt;
    return batch->ids;
}

void Guard::answer(Side side, std::string_view id, Answer answer) {
    auto& batch = held_[at(side)];
    switch (answer) {
        case Answer::Later:
            later_.emplace(id);
            if (batch) batch->held.later = true;
            return;
        case Answer::Delete:
            if (batch) approved_[at(side)].insert(batch->ids.begin(), batch->ids.end());
            break;
        case Answer::Restore:
            break;
    }
    // Reached for Delete and Restore. Restore approves nothing, so the same deletions passed in
    // again would count in full.
    batch.reset();
    if (auto it = later_.find(id); it != later_.end()) later_.erase(it);
}

}  // namespace ridez_desktop::syncfolder::guard

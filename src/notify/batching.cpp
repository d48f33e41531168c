/*
 * Gathers single items into batches and turns each batch that falls due into one notice. Items
 * enter through add, which stamps the times that due_ms later reads; take_due closes the due
 * batches and builds their bodies. All state sits in the caller's Batches, and the time is passed
 * in, so nothing here reads a clock. Additions saturate, so a time near the top of the range
 * cannot wrap round to an early deadline.
 */
#include "notify/batching.hpp"

#include <algorithm>
#include <string>

#include "lanes/clock.hpp"

namespace ridez_desktop::notify::sender {

namespace core = kovra_ridez_core;
using lanes::saturating_add;

namespace {

bool batch_joins(const Batch& batch, const Target& target, std::uint32_t kind,
                 std::uint64_t now) {
    // The join window includes its last millisecond and the lifetime does not: after an item at 0,
    // one at 600000 still joins, while a batch begun at 0 takes nothing from 86400000 on.
    return batch.target.share == target.share && batch.kind == kind &&
           now <= saturating_add(batch.last_ms, join_window_ms) &&
           now < saturating_add(batch.first_ms, batch_lifetime_ms);
}

// Another place inside the share: a different folder below its root or a
// different folder the item went to, one of them being absent included.
bool other_place(const Target& a, const Target& b) {
    return a.sub != b.sub || a.folder != b.folder;
}

}  // namespace

std::optional<std::uint64_t> due_ms(const Batch& batch) {
    if (!batch.open_since) return std::nullopt;
    // With the first unsent item at 0 and the latest at 110000, the quiet rule gives 130000 but
    // the longest wait gives 120000, which wins.
    return std::min(saturating_add(*batch.open_since, longest_wait_ms),
                    saturating_add(batch.last_ms, quiet_ms));
}

std::optional<std::uint64_t> next_due(const Batches& batches) {
    std::optional<std::uint64_t> first;
    for (const Batch& b : batches.list)
        if (const auto due = due_ms(b); due && (!first || *due < *first)) first = due;
    return first;
}

bool add(Batches& batches, std::uint64_t now_ms, const Target& target, ItemClass item,
         std::string_view name, Change change,
         const std::function<std::optional<Id>()>& draw_id) {
    // Kinds are stored as the enum value plus one; body() reads 2 as Updated and anything else as
    // Added.
    const std::uint32_t kind = static_cast<std::uint32_t>(change) + 1;
    auto& list = batches.list;
    auto found = std::ranges::find_if(
        list, [&](const Batch& b) { return batch_joins(b, target, kind, now_ms); });
    if (found == list.end()) {
        // What is left of this share and kind is too old to join: an open one
        // goes with its unsent items.
        std::erase_if(list, [&](const Batch& b) {
            return b.target.share == target.share && b.kind == kind;
        });
        const auto id = draw_id();
        if (!id) return false;
        Batch fresh;
        fresh.id = *id;
        fresh.kind = kind;
        fresh.target = target;
        fresh.item = std::string(name);
        fresh.first_ms = now_ms;
        fresh.last_ms = now_ms;
        list.push_back(std::move(fresh));
        // The erase and the push_back both invalidate iterators, so the new element is looked up
        // afresh.
        found = std::prev(list.end());
    }
    Batch& batch = *found;
    // Once set, this stays set for the batch's life, and body() then names neither subfolder nor
    // folder.
    if (other_place(batch.target, target)) batch.mixed = true;
    switch (item) {
        case ItemClass::Photo: ++batch.photos; break;
        case ItemClass::Video: ++batch.videos; break;
        case ItemClass::File: ++batch.files; break;
        case ItemClass::Folder: ++batch.folders; break;
    }
    batch.last_ms = now_ms;
    // Only the first unsent item sets this; moving it with each item would let a steady stream put
    // off the notice past the longest wait.
    if (!batch.open_since) batch.open_since = now_ms;
    return true;
}

void prune(Batches& batches, std::uint64_t now_ms) {
    std::erase_if(batches.list, [&](const Batch& b) {
        // The strict comparison mirrors batch_joins: a closed batch whose latest item is exactly
        // 600000 ms old can still be joined, so it is kept. An open one stays past that window
        // because its items are unsent.
        return now_ms >= saturating_add(b.first_ms, batch_lifetime_ms) ||
               (!b.open() && now_ms > saturating_add(b.last_ms, join_window_ms));
    });
}

std::vector<Due> take_due(Batches& batches, std::uint64_t now_ms, std::string_view user) {
    prune(batches, now_ms);
    std::vector<Due> out;
    for (Batch& b : batches.list) {
        const auto due = due_ms(b);
        if (!due || *due > now_ms || b.seq >= max_seq) continue;
        // Counted up before the Due is built, so a batch whose seq was 0 goes out as 1. The totals
        // are not reset.
        ++b.seq;
        b.open_since.reset();
        out.push_back(Due{body(b, user), b.id, b.target.share, b.seq});
    }
    return out;
}

core::notify::NoticeBody body(const Batch& batch, std::string_view user) {
    core::notify::NoticeBody out;
    out.kind = batch.kind == 2 ? core::notify::NoticeKind::Updated : core::notify::NoticeKind::Added;
    out.share = batch.target.share;
    out.family = batch.target.family;
    // Kinds 0 to 3 pass through; a larger stored value is sent as 0.
    out.space_kind = batch.target.space_kind < 4 ? batch.target.space_kind : 0;
    if (batch.target.space_name && !batch.target.space_name->empty())
        out.space_name = batch.target.space_name;
    if (!batch.mixed) {
        if (batch.target.sub) out.sub_name = batch.target.sub->second;
        out.folder = batch.target.folder;
    }
    out.photos = batch.photos;
    out.videos = batch.videos;
    out.files = batch.files;
    out.folders = batch.folders;
    // The first operand is widened so that the sum is taken in 64 bits.
    const std::uint64_t items = std::uint64_t{batch.photos} + batch.videos + batch.files + batch.folders;
    // The batch keeps only the name of its first item, which describes the whole batch only while
    // the total is one.
    if (items == 1) out.item_name = batch.item;
    if (!user.empty()) out.sender_name = std::string(user);
    return out;
}

}  // namespace ridez_desktop::notify::sender

// The user's answers that change a sync pair between passes: its settings,
// conflicts and held deletions. Each takes the pair's run lock first.
#include "syncfolder/answers.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "session/session.hpp"
#include "syncfolder/engine.hpp"

namespace ridez_desktop::syncfolder {

namespace {

SyncError sync_text(std::string_view key) {
    return SyncError::message(std::string(i18n::t(key)));
}

// A restore that failed for the connection, the session or the server as a
// whole: trying the other folders, or counting the items as gone, would act
// on an answer that says nothing about them.
bool ends_restore(const api::ApiError& error) {
    if (error.is<api::ApiError::Network>() || error.is<api::ApiError::SessionGone>() ||
        error.is<api::ApiError::Account>())
        return true;
    if (const auto* http = error.as<api::ApiError::Http>()) {
        const auto s = http->status;
        // Other statuses, such as 404 or 409, speak of one item: restore_in_ridez then leaves that
        // group behind and goes on with the next.
        return s == 401 || s == 403 || s == 408 || s == 429 || (s >= 500 && s <= 599);
    }
    return false;
}

}  // namespace

// Climbs the parent links from the node until it meets the folder. With c in b in a in the folder,
// and both c and a trashed, the climb notes c, then a, and answers Trashed with a as the top. The
// folder is compared before it is looked up, so its own trashed mark plays no part, and asking
// about the folder itself gives Present.
Place place_in(const index::Index& index, const Id& folder, const Id& node) {
    std::optional<Id> trashed;
    Id at = node;
    // The count bounds the climb, so parent links that form a loop still end in Gone. A node 299
    // steps below the folder is found; at 300 the climb stops.
    for (std::size_t steps = 0;;) {
        if (at == folder) {
            if (trashed) return Place{Place::Trashed{*trashed}};
            return Place{Place::Present{}};
        }
        ++steps;
        if (!index.nodes().contains(at)) return Place{Place::Gone{}};
        const auto local = index.local(at);
        if (!local) return Place{Place::Gone{}};
        if (local->trashed) trashed = at;  // a higher one replaces a lower one
        if (!local->parent || steps >= place_steps) return Place{Place::Gone{}};
        at = *local->parent;
    }
}

// Edits a copy of the pair's settings, puts it back and saves, all within one store access. The
// callers hold run_lock_, so no pass runs between the read and the write.
std::expected<void, SyncError> SyncFolder::change_pair(const std::function<void(Pair&)>& change) {
    auto done = with_store([&](SyncStore& s) -> std::expected<void, SyncError> {
        auto settings = s.pair();
        if (!settings) return std::unexpected(sync_text("sync.no_pair"));
        change(*settings);
        s.set_pair(std::move(settings));
        if (auto saved = s.save(); !saved)
            return std::unexpected(SyncError::message(std::move(saved.error())));
        return {};
    });
    // Two layers of failure: the outer one says the store could not be reached, the inner one is
    // what the callback returned.
    if (!done) return std::unexpected(std::move(done.error()));
    return *done;
}

std::expected<void, SyncError> SyncFolder::set_paused(bool paused) {
    std::lock_guard turn(run_lock_);
    auto done = change_pair([&](Pair& p) { p.paused = paused; });
    // The status follows only a saved change, so it does not show a pause that the store failed to
    // keep.
    if (done) status_.pause_or_resume(paused);
    return done;
}

std::expected<void, SyncError> SyncFolder::set_ask(bool ask) {
    std::lock_guard turn(run_lock_);
    return change_pair([&](Pair& p) { p.ask = ask; });
}

// Turning the setting off first recovers what the release needs back, while the stored pair still
// has it on. Then the setting is switched and saved, and last the state built on the old records
// is replaced. A failure before the save leaves the stored setting as it was.
std::expected<void, SyncError> SyncFolder::set_release_local(bool enabled,
                                                             const settings::Places& places,
                                                             std::stop_token stop) {
    std::lock_guard turn(run_lock_);
    if (!enabled && options_.passes) {
        if (const auto current = pair(); current && current->release_local)
            if (auto back = options_.passes->recover_before_detach(*this, *current, stop); !back)
                return std::unexpected(std::move(back.error()));
    }

    auto stored = with_store([&](SyncStore& s) -> std::expected<void, SyncError> {
        const auto settings = s.pair();
        if (!settings) return std::unexpected(sync_text("sync.no_pair"));
        // This ends only the callback: the run state, the guard and the status below are still
        // reset when the setting already has the wanted value.
        if (settings->release_local == enabled) return {};
        if (enabled && (settings->cloud || !settings::can_release(settings->local, places)))
            return std::unexpected(sync_text("sync.release_folder"));
        // Copied before set_pair, which drops them; a failed save needs both the old settings and
        // these records to put the store back as it was.
        const std::vector<Record> kept = s.records();
        Pair next = *settings;
        next.release_local = enabled;
        s.set_pair(next);  // drops the records
        if (auto saved = s.save(); !saved) {
            s.set_pair(settings);
            for (const Record& r : kept) s.put(r);
            return std::unexpected(SyncError::message(std::move(saved.error())));
        }
        return {};
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::unexpected(std::move(stored->error()));

    // Conflicts and answers from earlier passes rest on the dropped records, and so do the guard's
    // held batches, so both start empty.
    run_ = SyncRun{};
    auto g = guard_.lock();
    if (!g) return std::unexpected(poisoned());
    **g = new_guard();
    status_.release_switched();
    return {};
}

// Without a conflict id the answer goes to each waiting conflict; with none waiting that succeeds
// and changes nothing. The answers stay in run_ under the conflict's id and are not written to the
// store here.
std::expected<void, SyncError> SyncFolder::resolve(const std::optional<std::string>& conflict,
                                                   Answer answer) {
    std::lock_guard turn(run_lock_);
    std::vector<std::string> ids;
    if (conflict) {
        // An id that is no longer waiting is refused, so an answer to an outdated list is not kept
        // for a conflict that has changed.
        const bool waiting = std::any_of(run_.conflicts.begin(), run_.conflicts.end(),
                                         [&](const Conflict& c) { return c.id == *conflict; });
        if (!waiting) return std::unexpected(sync_text("sync.conflict_changed"));
        ids.push_back(*conflict);
    } else {
        // The ids are copied out first because the loop below erases from run_.conflicts.
        for (const Conflict& c : run_.conflicts) ids.push_back(c.id);
    }
    for (const std::string& id : ids) {
        run_.answers[id] = answer;
        std::erase_if(run_.conflicts, [&](const Conflict& c) { return c.id == id; });
    }
    status_.conflicts_answered(run_.conflicts);
    return {};
}

// The guard hears the answer last, after the restore and the store writes. If one of those fails,
// the batch is still held and can be answered again.
std::expected<void, SyncError> SyncFolder::decide(guard::Side side, std::string_view batch,
                                                  guard::Answer choice, std::stop_token stop) {
    std::lock_guard turn(run_lock_);
    std::set<Id> ids;
    {
        // The guard is locked only to copy the ids; the restore below talks to the server and must
        // not hold it meanwhile. The run lock keeps passes out in between.
        auto g = guard_.lock();
        if (!g) return std::unexpected(poisoned());
        auto held = (*g)->batch(side, batch);
        if (!held) return std::unexpected(sync_text("sync.held_changed"));
        ids = std::move(*held);
    }

    if (choice == guard::Answer::Restore) {
        // Records forgotten: the next pass brings the drive copies down again,
        // or uploads the local copies as new items.
        std::vector<Id> forget;
        if (side == guard::Side::ridez) {
            forget.assign(ids.begin(), ids.end());
        } else {
            // Only the nodes that could not be brought back come out of this. Those restored or
            // already present keep their records and stay paired with their local copies.
            auto left = restore_in_ridez(std::vector<Id>(ids.begin(), ids.end()), stop);
            if (!left) return std::unexpected(std::move(left.error()));
            forget = std::move(*left);
        }
        auto saved = with_store([&](SyncStore& s) {
            for (const Id& node : forget) s.remove(node);
            return s.save();
        });
        if (!saved) return std::unexpected(std::move(saved.error()));
        if (!*saved) return std::unexpected(SyncError::message(std::move(saved->error())));
    }

    // Another folder held the pass: deleting or bringing back is the user's
    // word that it is the pair's folder now.
    if (side == guard::Side::ridez && choice != guard::Answer::Later && run_.other_root) {
        // Later does not come here, so other_root stays set and drive keeps stopping before its
        // first phase.
        const RootId root = *std::exchange(run_.other_root, std::nullopt);
        auto noted = with_store([&](SyncStore& s) {
            s.set_root(root);
            return s.save();
        });
        if (!noted) return std::unexpected(std::move(noted.error()));
        if (!*noted) return std::unexpected(SyncError::message(std::move(noted->error())));
    }

    std::vector<guard::Held> now;
    {
        auto g = guard_.lock();
        if (!g) return std::unexpected(poisoned());
        (*g)->answer(side, batch, choice);
        // Copied under the lock and handed to the status after it is released.
        now = (*g)->held();
    }
    status_.deletions_decided(std::move(now));
    return {};
}

// Returns the nodes that are not in the drive and could not be restored, for decide to forget. An
// error instead means the answer could not be carried out as a whole; groups restored before it
// stay restored.
std::expected<std::vector<Id>, SyncError> SyncFolder::restore_in_ridez(const std::vector<Id>& ids,
                                                                       std::stop_token stop) {
    const auto settings = pair();
    if (!settings) return std::unexpected(sync_text("sync.no_pair"));
    // The places are read from the local index, so it is brought up to date before the first
    // lookup.
    if (auto synced = session_->sync(stop); !synced)
        return std::unexpected(SyncError::api(std::move(synced.error())));

    // One restore per trashed folder, in the order first met.
    std::vector<std::pair<Id, std::vector<Id>>> groups;
    std::vector<Id> left;
    for (const Id& node : ids) {
        auto place = session_->with_index(
            [&](const index::Index& index) { return place_in(index, settings->ridez, node); });
        if (!place) return std::unexpected(SyncError::api(std::move(place.error())));
        // Three nodes under trashed folder A and one trashed on its own, B, make two groups and so
        // two restore calls. A node that is present joins neither a group nor the list of those
        // left.
        if (const auto* trashed = std::get_if<Place::Trashed>(&place->where)) {
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto& g) { return g.first == trashed->top; });
            if (group == groups.end())
                groups.emplace_back(trashed->top, std::vector<Id>{node});
            else
                group->second.push_back(node);
        } else if (std::holds_alternative<Place::Gone>(place->where)) {
            left.push_back(node);
        }
    }

    for (const auto& [top, members] : groups) {
        auto restored = session_->restore(top, stop);
        if (restored) continue;
        if (ends_restore(restored.error()))
            return std::unexpected(SyncError::api(std::move(restored.error())));
        // The group shares one top, so when its restore is refused all its members count as gone.
        left.insert(left.end(), members.begin(), members.end());
    }
    return left;
}

}  // namespace ridez_desktop::syncfolder

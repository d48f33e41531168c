// The photo library's favorites handed over to the drive's favorites once
// their backup is over, each library item at most once.
#include <span>

#include "backup/engine.hpp"
#include "favorites/favorites.hpp"
#include "session/session.hpp"

namespace ridez_desktop::backup {

// The new set is built before the lock is taken, so the lock is held for the swap alone. A scan
// that found no favorites leaves an empty set, and `take_gallery_favorites` then gives 0.
void Backup::note_gallery_favorites(const std::vector<library::Asset>& assets) {
    std::set<std::string> marked;
    for (const auto& a : assets)
        if (a.favorite) marked.insert(a.id);
    std::lock_guard g(gallery_favorites_m);
    gallery_favorites = std::move(marked);
}

std::size_t Backup::take_gallery_favorites(const Settings& settings) {
    if (!settings.library || !settings.library_favorites) return 0;
    std::vector<std::string> ready;
    std::vector<std::vector<Id>> groups;
    {
        std::lock_guard f(gallery_favorites_m);
        if (gallery_favorites.empty()) return 0;
        // Taken inside `gallery_favorites_m`, the lock order the engine states. Both are let go
        // before the session is asked below.
        std::lock_guard g(ledger_m);
        for (const auto& id : gallery_favorites) {
            if (ledger.favorites_taken.contains(id)) continue;
            const auto entries = ledger.library_item(id);
            // A part still waiting would be left out of the favorite for good.
            if (std::ranges::any_of(entries,
                                    [](const auto* e) { return e->state == ledger::State::Queued; }))
                continue;
            std::vector<Id> nodes;
            for (const auto* e : entries) {
                const bool settled =
                    e->state == ledger::State::Done || e->state == ledger::State::Duplicate;
                if (settled && e->node) nodes.push_back(*e->node);
            }
            // Nothing of this item is in the drive, for instance when its parts all failed. It is
            // not marked as taken, so a later call looks at it again.
            if (nodes.empty()) continue;
            ready.push_back(id);
            groups.push_back(std::move(nodes));
        }
    }
    if (groups.empty()) return 0;
    const auto taken =
        session->favorites().add_from_gallery(*session, std::span<const std::vector<Id>>(groups));
    std::size_t n = 0;
    {
        std::lock_guard g(ledger_m);
        // `taken` holds positions in `groups`, and `ready` was filled in step with it: position 2
        // names `ready[2]`. Ids not answered stay unmarked and are offered again.
        for (const auto position : taken) {
            if (position >= ready.size()) continue;
            ledger.favorites_taken.insert(ready[position]);
            n += 1;
        }
    }
    if (n == 0) return 0;
    persist();
    return n;
}

}  // namespace ridez_desktop::backup

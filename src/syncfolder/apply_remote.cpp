// The remote structure phase: drive-side folder creations, moves and
// deletions repeated in the local folder, then the files that changed on
// both sides and new drive files that meet an unrecorded local file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "crash.hpp"
#include "i18n/i18n.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/names.hpp"
#include "syncfolder/trash.hpp"

namespace ridez_desktop::syncfolder::apply {

namespace fs = std::filesystem;

namespace {
namespace remote_phase {

std::size_t depth(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// `path` is `top` or lies below it; both already folded.
bool at_or_below(std::string_view path, std::string_view top) {
    return path == top ||
           (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

// Paths where the local folder holds a name in two Unicode forms, or the
// drive has items the pass does not list (skipped folders, packages here).
// Nothing is made, renamed onto or trashed there: the scan could not tell
// which local item is meant, or the snapshot does not show what is there.
class Fenced {
  public:
    Fenced(const std::vector<std::string>& paths, bool case_insensitive)
        : case_insensitive_(case_insensitive) {
        for (const std::string& p : paths) folded_.push_back(names::fold(p, case_insensitive));
    }
    void add(std::string_view path) { folded_.push_back(names::fold(path, case_insensitive_)); }
    bool covers(std::string_view path) const {
        const std::string f = names::fold(path, case_insensitive_);
        return std::any_of(folded_.begin(), folded_.end(),
                           [&](const std::string& top) { return at_or_below(f, top); });
    }

  private:
    bool case_insensitive_;
    std::vector<std::string> folded_;
};

template <class T>
void by_depth(std::vector<T>& list, std::string_view (*key)(const T&)) {
    std::stable_sort(list.begin(), list.end(), [key](const T& a, const T& b) {
        const auto da = depth(key(a));
        const auto db = depth(key(b));
        return da != db ? da < db : key(a) < key(b);
    });
}

std::string os_text(int code) {
    return std::error_code(code, std::system_category()).message();
}

std::optional<std::uint64_t> inode_or_none(std::uint64_t inode) {
    if (inode == 0) return std::nullopt;  // the scan's "no inode"
    return inode;
}

// `r` once both sides are found to hold the same bytes: the local file as
// compared, the drive's version and digest.
Record agreed(Record r, const scan::LocalItem& here, const remote::RemoteItem& drive) {
    r.inode = inode_or_none(here.inode);
    r.born = here.born;
    r.size = here.size;
    r.mtime_ms = here.mtime_ms;
    r.version = drive.version;
    r.sha256 = drive.sha256;
    return r;
}

struct Move {
    Record record;
    std::string to;  // the drive path now
};

}  // namespace remote_phase
}  // namespace

Again Pass::remote_structure(std::stop_token stop) {
    using namespace remote_phase;
    bool again = false;

    // Twins are fenced for every step; the drive's unlisted folders only
    // guard the records there against being taken for deletions.
    const Fenced twins(scan.two_forms, case_insensitive);
    Fenced unlisted(remote.skipped, case_insensitive);
    for (const remote::RemoteItem& p : remote.packages) unlisted.add(p.path);
    const auto unlisted_node = [&](const Id& node) {
        return std::any_of(remote.packages.begin(), remote.packages.end(),
                           [&](const remote::RemoteItem& p) { return p.node == node; });
    };

    const auto store_step = [&](auto&& f) -> Step {
        auto done = folder->with_store(std::forward<decltype(f)>(f));
        if (!done) return std::unexpected(std::move(done.error()));
        return {};
    };
    // By node: the path may be shared for a while with a record that moved
    // onto it and waits for this one to leave.
    const auto move_records = [&](const Id& node, std::string_view to) {
        return store_step([&](SyncStore& s) { s.move_node(node, to); });
    };
    const auto forget = [&](const Id& node) {
        return store_step([&](SyncStore& s) { (void)s.remove(node); });
    };

    // ---- 1: new drive folders --------------------------------------------------------
    std::vector<remote::RemoteItem> fresh;
    for (const auto& [node, item] : remote.items)
        if (!records.contains(node)) fresh.push_back(item);
    std::sort(
        fresh.begin(), fresh.end(),
        [](const remote::RemoteItem& a, const remote::RemoteItem& b) { return a.path < b.path; });

    for (const remote::RemoteItem& d : fresh) {
        if (!d.folder || twins.covers(d.path)) continue;
        const auto there = occupant(d.path);
        if (!there) {
            const auto parent = dir(names::parent(d.path));
            if (!parent) continue;  // its parent was not made; a later pass tries again
            const fs::path made = *parent / std::string(names::leaf(d.path));
            kovra_ridez_core::crash::point("sync pass mkdir");
            if (::mkdir(made.c_str(), 0777) != 0) {
                issues[d.path] = i18n::tf("sync.mkdir_failed", {{"error", os_text(errno)}});
                continue;
            }
            const auto seen = stat(made, d.path);
            Record r;
            r.node = d.node;
            r.key = d.path;
            r.folder = true;
            r.inode = seen ? inode_or_none(seen->inode) : std::nullopt;
            if (seen) r.born = seen->born;
            if (auto put_done = put(std::move(r)); !put_done)
                return std::unexpected(put_done.error());
            new_dirs[d.path] = made;
            again = true;
            continue;
        }
        if (claimed(there->rel) || touched(there->rel)) continue;
        if (there->folder) {
            Record r;
            r.node = d.node;
            r.key = there->rel;
            r.folder = true;
            r.inode = inode_or_none(there->inode);
            r.born = there->born;
            if (auto put_done = put(std::move(r)); !put_done)
                return std::unexpected(put_done.error());
            changes.added.erase(there->rel);
        } else if (auto aside = set_aside(*there); !aside) {
            return std::unexpected(std::move(aside.error()));
        }
        again = true;
    }

    // ---- 2: drive moves -------------------------------------------------------------
    std::vector<Move> moves;
    for (const auto& [node, r] : records) {
        const auto item = remote.items.find(node);
        if (item == remote.items.end() || item->second.path == r.key) continue;
        if (std::holds_alternative<plan::Gone>(state(node))) continue;
        moves.push_back(Move{r, item->second.path});
    }
    by_depth<Move>(moves, [](const Move& m) { return std::string_view(m.record.key); });

    // Where each move's item stands here: where the local side moved it, or
    // where it was synced.
    const auto here_of = [&](const Record& r) {
        const plan::Local st = state(r.node);
        return std::holds_alternative<plan::Moved>(st) ? std::get<plan::Moved>(st).path : r.key;
    };
    std::unordered_map<std::string, std::size_t> leaving;  // folded path here -> its move
    for (std::size_t i = 0; i < moves.size(); ++i)
        leaving.emplace(names::fold(here_of(moves[i].record), case_insensitive), i);
    std::vector<bool> done(moves.size(), false);

    // The moves that make a ring from `first`: each one's target is where
    // the next one's item stands, and the last one's where the first one's
    // does (names swapped, or handed round). None such waits for another to
    // leave first; empty when the moves from `first` make no ring.
    const auto ring_from = [&](std::size_t first) {
        std::vector<std::size_t> ring{first};
        const std::string start = names::fold(here_of(moves[first].record), case_insensitive);
        while (ring.size() <= moves.size()) {
            const auto blocker = occupant(moves[ring.back()].to);
            if (!blocker) break;
            const std::string at = names::fold(blocker->rel, case_insensitive);
            if (at == start) return ring;
            const auto next = leaving.find(at);
            if (next == leaving.end() || done[next->second] ||
                std::find(ring.begin(), ring.end(), next->second) != ring.end())
                break;
            ring.push_back(next->second);
        }
        return std::vector<std::size_t>{};
    };

    // A ring goes in one go: the first item is parked under a hidden name,
    // the others follow each into the place the one after it left, last
    // first, and the parked item goes last. A stop in between leaves the
    // hidden item to `recover_moves`. Whether anything was done.
    const auto turn_ring =
        [&](const std::vector<std::size_t>& ring) -> std::expected<bool, SyncError> {
        struct Leg {
            const Move* move;
            scan::LocalItem item;
            std::filesystem::path target;
        };
        std::vector<Leg> legs;
        for (const std::size_t i : ring) {
            const Move& m = moves[i];
            const std::string here = here_of(m.record);
            if (touched(m.record.key) || touched(here) || touched(m.to)) return false;
            if (twins.covers(here) || twins.covers(m.to)) return false;
            const auto item = scan.items.find(here);
            const auto parent = dir(names::parent(m.to));
            if (item == scan.items.end() || !parent) return false;
            // The item the scan found is still the one there.
            const auto now = stat(item->second.path, here);
            if (!now || now->inode != item->second.inode ||
                born_apart(now->born, item->second.born))
                return true;  // a fresh scan sees what stands there now
            legs.push_back(Leg{&m, item->second, *parent / std::string(names::leaf(m.to))});
        }
        const Leg& first = legs.front();
        auto parked = park(first.item.path);
        if (!parked) {
            issues[first.item.rel] = i18n::tf("sync.rename_failed", {{"error", parked.error()}});
            return false;
        }
        // Whether the leg's item reached its target; a failure is its issue.
        const auto place =
            [&](const Leg& leg,
                const std::filesystem::path& from) -> std::expected<bool, SyncError> {
            if (auto renamed = rename(from, leg.target, case_insensitive); !renamed) {
                issues[leg.item.rel] = i18n::tf("sync.rename_failed", {{"error", renamed.error()}});
                return false;
            }
            touch(leg.item.rel);
            touch(leg.move->to);
            if (auto moved = move_records(leg.move->record.node, leg.move->to); !moved)
                return std::unexpected(std::move(moved.error()));
            return true;
        };
        for (std::size_t k = legs.size() - 1; k > 0; --k) {
            auto placed = place(legs[k], legs[k].item.path);
            if (!placed) return std::unexpected(std::move(placed.error()));
            if (!*placed) {
                // Before anything else moved the parked item goes back; later,
                // its place is taken and the next pass's recovery puts it down.
                if (k == legs.size() - 1 && rename(*parked, first.item.path, case_insensitive))
                    return false;
                return true;
            }
            done[ring[k]] = true;
        }
        auto placed = place(first, *parked);
        if (!placed) return std::unexpected(std::move(placed.error()));
        if (*placed) done[ring.front()] = true;
        return true;
    };

    // Moves that wait for an item of this folder to leave their target.
    std::vector<std::string> waiting;  // paths here
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (done[i]) continue;
        const Move& m = moves[i];
        const Record& r = m.record;
        const std::string& to = m.to;
        if (touched(r.key) || touched(to)) continue;
        const std::string here = here_of(r);
        if (twins.covers(here) || twins.covers(to)) continue;
        if (here == to) {
            // Moved here to where the drive moved it: only the records follow.
            if (auto moved = move_records(r.node, to); !moved)
                return std::unexpected(moved.error());
            touch(here);
            again = true;
            continue;
        }
        const auto item = scan.items.find(here);
        if (item == scan.items.end()) {
            if (auto moved = move_records(r.node, to); !moved)
                return std::unexpected(moved.error());
            again = true;
            continue;
        }
        const scan::LocalItem& l = item->second;
        if (const auto blocker = occupant(to);
            blocker &&
            names::fold(blocker->rel, case_insensitive) != names::fold(here, case_insensitive)) {
            if (claimed(blocker->rel)) {
                const auto ring = ring_from(i);
                if (ring.empty()) {
                    waiting.push_back(here);
                    continue;
                }
                auto turned = turn_ring(ring);
                if (!turned) return std::unexpected(std::move(turned.error()));
                if (*turned)
                    again = true;
                else
                    waiting.push_back(here);
                continue;
            }
            if (auto aside = set_aside(*blocker); !aside)
                return std::unexpected(std::move(aside.error()));
            again = true;
            continue;
        }
        const auto parent = dir(names::parent(to));
        if (!parent) {
            waiting.push_back(here);
            continue;
        }
        if (auto renamed = rename(l.path, *parent / std::string(names::leaf(to)), case_insensitive);
            !renamed) {
            issues[here] = i18n::tf("sync.rename_failed", {{"error", renamed.error()}});
            continue;
        }
        if (auto moved = move_records(r.node, to); !moved) return std::unexpected(moved.error());
        touch(here);
        touch(to);
        again = true;
    }
    // With nothing else moving, what still waits would wait for good: the
    // user hears of it, as of a move onto an item the pass does not know.
    if (!again)
        for (const auto& here : waiting)
            if (!issues.contains(here))
                issues[here] = i18n::tf("sync.rename_failed",
                                        {{"error", std::string(i18n::t("sync.target_taken"))}});

    // ---- 3: drive deletions ---------------------------------------------------------
    std::vector<Record> gone;
    for (const auto& [node, r] : records)
        if (!remote.items.contains(node) && !unlisted_node(node) && !unlisted.covers(r.key))
            gone.push_back(r);
    by_depth<Record>(gone, [](const Record& r) { return std::string_view(r.key); });

    trash::Trash& bin = *folder->trash();
    for (const Record& r : gone) {
        if (!record(r.node) || touched(r.key) || held(guard::Side::local, r.node)) continue;
        if (twins.covers(r.key)) continue;
        again = true;
        const auto item = scan.items.find(r.key);
        const plan::Local st = state(r.node);
        if (!std::holds_alternative<plan::Unchanged>(st) || item == scan.items.end()) {
            // Changed or moved here since: it stays, as a new local item.
            if (auto forgot = forget(r.node); !forgot) return std::unexpected(forgot.error());
            continue;
        }
        const scan::LocalItem& l = item->second;
        if (r.folder) {
            if (!clean_subtree(r.key)) {
                if (auto forgot = forget(r.node); !forgot) return std::unexpected(forgot.error());
                continue;
            }
            if (auto binned = bin.trash(l.path); !binned) {
                issues[r.key] = i18n::tf("sync.trash_failed", {{"error", binned.error()}});
                continue;
            }
            if (auto removed = store_step([&](SyncStore& s) { (void)s.remove_under(r.key); });
                !removed)
                return std::unexpected(removed.error());
            touch(r.key);
            continue;
        }
        // A file that changed since the scan is not trashed: it stays as new.
        const auto now = stat(l.path, l.rel);
        if (now && now->size == r.size && now->mtime_ms == r.mtime_ms) {
            if (auto binned = bin.trash(l.path); !binned) {
                issues[r.key] = i18n::tf("sync.trash_failed", {{"error", binned.error()}});
                continue;
            }
            touch(r.key);
        }
        if (auto forgot = forget(r.node); !forgot) return std::unexpected(forgot.error());
    }

    // ---- 4: files changed on both sides ---------------------------------------------
    run_state.conflicts.clear();
    std::vector<Record> both;
    for (const auto& [node, r] : records) {
        if (r.folder || !std::holds_alternative<plan::Changed>(state(node))) continue;
        const auto item = remote.items.find(node);
        if (item == remote.items.end() || item->second.path != r.key) continue;
        if (item->second.version != r.version) both.push_back(r);
    }

    for (const Record& r : both) {
        const auto item = scan.items.find(r.key);
        const auto drive = remote.items.find(r.node);
        if (item == scan.items.end() || drive == remote.items.end()) continue;
        const scan::LocalItem l = item->second;
        const remote::RemoteItem d = drive->second;
        if (touched(l.rel) || !stable(l)) continue;
        const fetch::Compared compared = compare(l, d, stop);
        if (const auto* equal = std::get_if<fetch::Equal>(&compared)) {
            if (auto put_done = put(agreed(r, equal->item, d)); !put_done)
                return std::unexpected(put_done.error());
            again = true;
        } else if (std::holds_alternative<fetch::Differs>(compared)) {
            const auto answer = conflict(l, d);
            if (!answer) continue;  // waits for the user
            if (auto kept = keep(*answer, r, l, d); !kept) return std::unexpected(kept.error());
            again = true;
        }
    }

    // ---- 5: new drive files at taken paths ------------------------------------------
    for (const remote::RemoteItem& d : fresh) {
        if (d.folder) continue;
        const auto there = occupant(d.path);
        if (!there || claimed(there->rel) || touched(there->rel)) continue;
        const scan::LocalItem o = *there;
        if (o.folder) {
            if (auto aside = set_aside(o); !aside) return std::unexpected(std::move(aside.error()));
            again = true;
            continue;
        }
        if (!stable(o)) continue;
        const fetch::Compared compared = compare(o, d, stop);
        if (const auto* equal = std::get_if<fetch::Equal>(&compared)) {
            Record r;
            r.node = d.node;
            r.key = o.rel;
            r.folder = false;
            if (auto put_done = put(agreed(std::move(r), equal->item, d)); !put_done)
                return std::unexpected(put_done.error());
            changes.added.erase(o.rel);
            again = true;
        } else if (std::holds_alternative<fetch::Differs>(compared)) {
            const auto answer = conflict(o, d);
            if (!answer) continue;
            if (auto kept = keep(*answer, std::nullopt, o, d); !kept)
                return std::unexpected(kept.error());
            again = true;
        }
    }

    return again;
}

}  // namespace ridez_desktop::syncfolder::apply

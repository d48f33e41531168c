/*
 * Carries out one sync pass between a local folder and its drive folder. A Pass takes the scan,
 * the drive snapshot, the records and the changes found between them; drive first holds back mass
 * deletions, then runs the migrate, remote structure, local structure and contents phases in that
 * order, and saves the store. The lookups by path and node answer from that input, from the store
 * and from the marks left during the pass, while run_state carries waiting files and the
 * other-root mark from one pass to the next. The file helpers move items without replacing what is
 * at the target and bring back items left under a temporary name.
 */
#include "syncfolder/apply.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "fsguard/fsguard.hpp"
#include "i18n/i18n.hpp"
#include "package/package.hpp"
#include "session/session.hpp"
#include "syncfolder/names.hpp"
#include "syncfolder/release.hpp"
#include "upload/records.hpp"

namespace ridez_desktop::syncfolder::apply {

namespace fs = std::filesystem;

namespace {

// A time ahead of the clock gives 0: now 1000 and then 1500 would otherwise wrap to a huge
// unsigned number and make a fresh file look long untouched.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

// The prefix has 10 characters, so the prefix alone does not count as a move name. It must match
// what move_name builds, or recover_moves would pass over parked items.
bool is_move_name(std::string_view name) {
    return name.starts_with(".qel-move-") && name.size() > 10;
}

std::string system_text(int code) {
    return std::error_code(code, std::system_category()).message();
}

// Also serves as a signal: recover_moves compares an error with this text to decide whether to try
// the next number, so failures for a taken target must use it unchanged.
std::string taken_text() {
    return std::string(i18n::t("sync.target_taken"));
}

// A file moves by a new hard link and the removal of the old name, which
// never replaces anything; a folder has no such way and is renamed after a
// look at the target.
std::expected<void, std::string> move_without_exclusive_rename(const fs::path& from,
                                                               const fs::path& to) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link to a folder takes the file branch.
    if (::lstat(from.c_str(), &st) != 0) return std::unexpected(system_text(errno));
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) {
            // Kept at once, since later calls may overwrite errno.
            const int code = errno;
            if (code == EEXIST) return std::unexpected(taken_text());
            return std::unexpected(system_text(code));
        }
        // When the old name cannot be removed, the new one is taken away again, so the file does
        // not end up under both.
        if (::unlink(from.c_str()) != 0) {
            const int code = errno;
            (void)::unlink(to.c_str());
            return std::unexpected(system_text(code));
        }
        return {};
    }
    struct stat there {};
    // A symbolic link that leads nowhere counts as taken too, because lstat does not follow it.
    if (::lstat(to.c_str(), &there) == 0) return std::unexpected(taken_text());
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(system_text(errno));
    return {};
}

// Renames only where nothing is at `to`.
std::expected<void, std::string> rename_exclusive(const fs::path& from, const fs::path& to) {
    // The single-step exclusive rename comes first; only a file system without support for it
    // leads to the fallback, and other errors are passed on.
    auto moved = fsguard::rename_new(from, to);
    if (moved) return {};
    switch (moved.error().kind) {
        case fsguard::Error::Kind::AlreadyExists:
            return std::unexpected(taken_text());
        case fsguard::Error::Kind::Unsupported:
            return move_without_exclusive_rename(from, to);
        default:
            return std::unexpected(moved.error().text);
    }
}

// The two paths lie in one folder; paths without a parent count as one.
bool same_parent(const fs::path& a, const fs::path& b) {
    const fs::path pa = a.parent_path();
    const fs::path pb = b.parent_path();
    // Compared part by part, so a doubled separator makes no difference: "a//b" and "a/b" are the
    // same folder.
    return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// A name read as UTF-8, every invalid byte replaced by U+FFFD.
std::string lossy(const std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length of the sequence: 0xC3 shifted right by 5 is 6, so two
        // bytes. A continuation byte in lead position gives 0 and is replaced.
        std::size_t n = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        // The length is checked before the continuation bytes are read, so a sequence cut off at
        // the end is not read past the string.
        bool ok = n > 0 && i + n <= bytes.size();
        for (std::size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(bytes, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so the next is judged afresh: 0xC3 followed by "A" becomes
            // U+FFFD and "A".
            ++i;
        }
    }
    return out;
}

// `names::fold` of `path`: the path itself when folding leaves it as it is
// (plain ASCII, without capitals when case folds), else a copy kept in `kept`.
std::string_view folded_view(const std::string& path, bool case_insensitive,
                             std::deque<std::string>& kept) {
    // The result is a view into `path` or into `kept`, and both must outlive it. A deque fits
    // because adding at its end does not move the strings earlier views point to; a vector could
    // move them.
    bool plain = true;
    for (const char c : path)
        if (static_cast<unsigned char>(c) >= 0x80 || (case_insensitive && c >= 'A' && c <= 'Z'))
            plain = false;
    if (plain) return path;
    std::string folded = names::fold(path, case_insensitive);
    if (folded == path) return path;
    return kept.emplace_back(std::move(folded));
}

// ".qel-move-" and 16 hex digits of fresh random bytes; none when the
// system's random source fails.
std::optional<std::string> move_name() {
    std::uint64_t value = 0;
    if (::getentropy(&value, sizeof value) != 0) return std::nullopt;
    // 64 bits make 16 hex digits, padded with zeros, and one place is for the terminating null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return ".qel-move-" + std::string(hex);
}

}  // namespace

// ---- building ---------------------------------------------------------------------

Pass::Pass(PassInput<World> input)
    : pair(std::move(input.pair)),
      folder(std::move(input.engine)),
      run_state(input.run),
      scan(std::move(input.scan)),
      remote(std::move(input.snapshot)),
      changes(std::move(input.changes)),
      records(std::move(input.records)),
      migrations(std::move(input.migrations)),
      issues(input.issues),
      case_insensitive(input.case_insensitive) {
    // One reading of the clock serves the whole pass; stable measures quiet time against it.
    started_ms = folder->session().api().clock().now_ms();
    fetched.total = input.cloud_count;
}

// Gives back what the pass brought, however the pass ended. The time allowed follows from the
// file's size, with 0 for a size that cannot be read.
Pass::~Pass() {
    auto& clock = folder->session().api().clock();
    for (auto& b : brought) {
        std::error_code ec;
        const auto size = fs::file_size(b.path(), ec);
        std::move(b).give_back(cloud::timeout_for(ec ? 0 : size, folder->options().cloud_base),
                               clock);
    }
}

// ---- the driver -------------------------------------------------------------------

syncfolder::Outcome<World> drive(Pass& pass, const Phases& phases, std::stop_token stop) {
    // stable and unsettled count up from here, so the number tells only of this pass.
    pass.run_state.waiting = 0;
    auto held = phases.hold ? phases.hold(pass) : pass.hold_mass_deletes();
    if (!held) return std::unexpected(std::move(held.error()));
    // Another folder stands where the records' one was: nothing of it goes
    // up, and nothing comes down into it, before the user's answer, whether
    // or not it would delete anything (a disk holding older copies of the
    // same names would replace the drive's files). The answer that it is
    // the pair's folder notes it as the pair's.
    if (pass.run_state.other_root) return Done{};

    // A function set in `phases` takes the place of the Pass method; Pass::run passes none, so the
    // real phases run.
    const auto phase = [&](const std::function<Again(Pass&)>& replaced, auto real) -> Again {
        return replaced ? replaced(pass) : real();
    };
    // Each phase runs only when the one before neither failed nor asked
    // for another pass.
    Again again = phase(phases.migrate, [&] { return pass.migrate(stop); });
    if (again && !*again)
        again = phase(phases.remote_structure, [&] { return pass.remote_structure(stop); });
    if (again && !*again) {
        // The local structure phase starts without the marks of the remote one.
        pass.touched_paths.clear();
        again = phase(phases.local_structure, [&] { return pass.local_structure(stop); });
    }
    if (again && !*again) again = phase(phases.contents, [&] { return pass.contents(stop); });
    if (!again) return std::unexpected(std::move(again.error()));

    // The phases' put calls change the store without saving it. This save also runs when another
    // pass is asked for, so the records noted so far are kept.
    auto saved = pass.folder->with_store([](SyncStore& s) { return s.save(); });
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (!*saved) return std::unexpected(SyncError::message(std::move(saved->error())));
    return Done{*again};
}

syncfolder::Outcome<World> Pass::run(std::stop_token stop) {
    return drive(*this, {}, stop);
}

// ---- pass-wide operations ----------------------------------------------------------

void Pass::touch(std::string_view path) {
    touched_paths.emplace_back(path);
}

// True for a marked path, anything inside it and each folder above it. With "a/b" marked, "a/b/c"
// and "a" count as touched, but "a/bc" does not, since the character after the shared part must be
// a slash.
bool Pass::touched(std::string_view path) const {
    for (const std::string& t : touched_paths) {
        if (t == path) return true;
        if (path.size() > t.size() && path.starts_with(t) && path[t.size()] == '/') return true;
        if (t.size() > path.size() && std::string_view(t).starts_with(path) &&
            t[path.size()] == '/')
            return true;
    }
    return false;
}

// A node without an entry in `changes` counts as gone locally, so a node must be listed there,
// even if unchanged, to be seen as present.
plan::Local Pass::state(const Id& node) const {
    const auto it = changes.nodes.find(node);
    if (it == changes.nodes.end()) return plan::Gone{};
    return it->second;
}

std::optional<Record> Pass::record(const Id& node) const {
    // A store that cannot be reached looks the same as a missing record to the caller.
    auto found = folder->with_store([&](SyncStore& s) { return s.get(node); });
    if (!found) return std::nullopt;
    return std::move(*found);
}

Step Pass::put(Record r) {
    return folder->with_store([&](SyncStore& s) { s.put(std::move(r)); });
}

// The empty path is the pair's own drive folder, which is answered without a record. A path
// recorded as a file gives none.
std::optional<Id> Pass::folder_node(std::string_view path) const {
    if (path.empty()) return pair.ridez;
    auto found = folder->with_store([&](SyncStore& s) { return s.at(path); });
    if (!found || !*found || !(*found)->folder) return std::nullopt;
    return (*found)->node;
}

std::optional<fs::path> Pass::dir(std::string_view path) const {
    if (path.empty()) return pair.local;
    // Folders made during this pass are not in the scan, so they are looked up first.
    if (const auto made = new_dirs.find(std::string(path)); made != new_dirs.end())
        return made->second;
    if (const auto item = scan.items.find(std::string(path));
        item != scan.items.end() && item->second.folder)
        return item->second.path;
    return std::nullopt;
}

const Pass::Names& Pass::local_names() const {
    // Built on first use and once only, even with several threads asking. The views point to the
    // keys of scan.items or to the folded copies, so items must not be erased from the scan
    // afterwards. Of two paths that fold alike, the one met later stands.
    std::call_once(local_index_.made, [&] {
        local_index_.names.reserve(scan.items.size());
        for (const auto& [rel, item] : scan.items)
            local_index_.names[folded_view(rel, case_insensitive, local_index_.folded)] = rel;
    });
    return local_index_.names;
}

const Pass::Names& Pass::remote_names() const {
    std::call_once(remote_index_.made, [&] {
        remote_index_.names.reserve(remote.paths.size());
        for (const auto& [path, node] : remote.paths)
            remote_index_.names[folded_view(path, case_insensitive, remote_index_.folded)] = path;
    });
    return remote_index_.names;
}

// Looks up the folded name, then returns to the scanned spelling to find the item. With case
// folded, "docs/a.txt" finds an item scanned as "Docs/A.txt", which an exact search would miss.
std::optional<scan::LocalItem> Pass::occupant(std::string_view path) const {
    const Names& local = local_names();
    const auto name = local.find(names::fold(path, case_insensitive));
    if (name == local.end()) return std::nullopt;
    const auto item = scan.items.find(std::string(name->second));
    if (item == scan.items.end()) return std::nullopt;
    return item->second;
}

std::optional<remote::RemoteItem> Pass::remote_at(std::string_view path) const {
    const Names& drive = remote_names();
    const auto name = drive.find(names::fold(path, case_insensitive));
    if (name == drive.end()) return std::nullopt;
    const remote::RemoteItem* item = remote.at(name->second);
    if (item == nullptr) return std::nullopt;
    return *item;
}

// An exact match, without folding: the path was scanned and is not among the newly added ones.
bool Pass::claimed(std::string_view path) const {
    const std::string key(path);
    return scan.items.contains(key) && !changes.added.contains(key);
}

bool Pass::held(guard::Side side, const Id& node) const {
    const auto ids = held_ids.find(side);
    return ids != held_ids.end() && ids->second.contains(node);
}

std::optional<scan::LocalItem> Pass::stat(const fs::path& absolute, std::string_view path) const {
    const scan::CloudOf cloud(folder->options().cloud);
    auto item = scan::stat_noting(absolute, std::string(path), folder->options().packages, &cloud);
    if (item) item->note.reset();
    return item;
}

// A file is taken only when it has been quiet long enough and still looks as it did in the scan.
// Quiet counts from its modification time or from when this size and time were first seen. With
// quiet_ms 5000, a file dated in the future, first seen at 1000 and unchanged at 7000, passes by
// the second way.
bool Pass::stable(const scan::LocalItem& item) {
    const std::uint64_t now = started_ms;
    const std::uint64_t quiet = folder->options().quiet_ms;
    auto& seen = run_state.unsettled;
    // An existing entry keeps its first_ms across passes; a new size or modification time starts
    // the count again.
    auto [entry, fresh] = seen.try_emplace(item.rel, Seen{item.size, item.mtime_ms, now});
    if (!fresh && (entry->second.size != item.size || entry->second.mtime_ms != item.mtime_ms))
        entry->second = Seen{item.size, item.mtime_ms, now};

    // Times before 1970 are negative and are raised to 0, since the cast would turn them into huge
    // values.
    const auto mtime = static_cast<std::uint64_t>(std::max<std::int64_t>(item.mtime_ms, 0));
    const bool old_enough =
        since(now, mtime) >= quiet || since(now, entry->second.first_ms) >= quiet;

    // A second look at the disk catches a write made since the scan, which the scanned size and
    // time cannot show.
    const auto again = stat(item.path, item.rel);
    if (again && again->size == item.size && again->mtime_ms == item.mtime_ms) {
        if (old_enough) {
            seen.erase(entry);
            return true;
        }
        // The entry stays, so the next pass goes on with the same count.
        ++run_state.waiting;
        return false;
    }
    // The file changed or vanished since the scan, so the entry describes an old state and the
    // wait begins anew.
    seen.erase(entry);
    ++run_state.waiting;
    return false;
}

// An error that concerns the connection or the account ends the pass. Any other is noted as an
// issue at the path and reported as success, so the pass goes on with the other items. Statuses
// 429 and 5xx belong to the second kind here, unlike in the restore of held deletions.
Step Pass::fail(std::string_view path, const upload::TransferError& error) {
    if (const api::ApiError* e = error.api()) {
        const auto* http = e->as<api::ApiError::Http>();
        const bool ends = e->is<api::ApiError::Network>() || e->is<api::ApiError::SessionGone>() ||
                          e->is<api::ApiError::Account>() ||
                          (http != nullptr && (http->status == 401 || http->status == 403));
        if (ends) return std::unexpected(SyncError::api(*e));
    }
    issues[std::string(path)] = upload::explain(error);
    return {};
}

std::optional<Digest> Pass::local_sha(const scan::LocalItem& item) const {
    if (!item.package) return sha256(item.path);
    // A package is hashed as the zip packed from it, so its digest stands for that zip and not for
    // the files inside. A failed packing gives no digest.
    auto packed = package::pack(item.path, folder->packing_dir());
    if (!packed) return std::nullopt;
    // The zip goes when `packed` is dropped.
    return sha256(packed->path());
}

// For a file found changing after stable had accepted it or before it was asked: its quiet time
// starts over and it counts as waiting.
void Pass::unsettled(const scan::LocalItem& item) {
    run_state.unsettled.erase(item.rel);
    ++run_state.waiting;
}

// ---- the mass-deletion hold -------------------------------------------------------

Step Pass::hold_mass_deletes() {
    std::vector<guard::Deletion> here;   // deletions in the local folder
    std::vector<guard::Deletion> ridez;  // deletions in the drive
    // A record counts as a deletion only when one side lost the item and the other left it alone.
    // With recorded version 3, an item gone locally is a drive deletion while the drive still has
    // version 3, but not once it has version 4. An item gone on both sides counts for neither.
    for (const auto& [node, r] : records) {
        const auto item = remote.items.find(node);
        const plan::Local local = state(node);
        if (item == remote.items.end()) {
            if (std::holds_alternative<plan::Unchanged>(local))
                here.push_back(guard::Deletion{node, r.key});
        } else if (std::holds_alternative<plan::Gone>(local) && item->second.version == r.version) {
            ridez.push_back(guard::Deletion{node, r.key});
        }
    }
    const std::uint64_t synced = records.size();
    // A folder left empty while it held synced items looks like a mistake
    // (a disk not mounted, a folder emptied by accident), however few;
    // another folder in its place (a disk mounted over it) is asked about
    // even when it deletes nothing.
    const bool ask = scan.items.empty() && !records.empty();
    // The ids the guard keeps back go into held_ids, where `held` looks them up. With another root
    // the drive deletions are held whatever their number, instead of being weighed against the
    // synced count.
    auto checked = folder->with_guard([&](guard::Guard& g) {
        held_ids[guard::Side::local] = g.check(guard::Side::local, here, synced);
        held_ids[guard::Side::ridez] = run_state.other_root
                                           ? g.hold_all(guard::Side::ridez, ridez, synced)
                                           : g.check(guard::Side::ridez, ridez, synced, ask);
    });
    if (!checked) return std::unexpected(std::move(checked.error()));
    return {};
}

// ---- file helpers -----------------------------------------------------------------

std::optional<Digest> sha256(const fs::path& path) {
    return upload::sha256_of(path);
}

std::expected<void, std::string> rename(const fs::path& from, const fs::path& to,
                                        bool case_insensitive) {
    // Changing "Photo" to "photo" is such a case when case is folded: a direct exclusive rename
    // could find the item itself at the target and call it taken. The names made valid by `lossy`
    // serve only this comparison; the moves use the original bytes.
    const bool same_name =
        same_parent(from, to) && names::fold(lossy(from.filename().string()), case_insensitive) ==
                                     names::fold(lossy(to.filename().string()), case_insensitive);
    if (same_name) {
        // The file system may take both names for one: through a temporary.
        const auto temporary_name = move_name();
        if (!temporary_name) return std::unexpected(std::string(i18n::t("common.random")));
        const fs::path temporary = from.parent_path() / *temporary_name;
        if (auto first = rename_exclusive(from, temporary); !first) return first;
        // If the second step fails, the item goes back to its old name, and the caller gets the
        // error of that step, not of the way back.
        if (auto second = rename_exclusive(temporary, to); !second) {
            (void)rename_exclusive(temporary, from);
            return second;
        }
        return {};
    }
    return rename_exclusive(from, to);
}

// Hides the item under a move name in its own folder. Staying there matters: recover_moves looks
// for the owner among the records of that same folder.
std::expected<fs::path, std::string> park(const fs::path& item) {
    const auto hidden_name = move_name();
    if (!hidden_name) return std::unexpected(std::string(i18n::t("common.random")));
    fs::path hidden = item.parent_path() / *hidden_name;
    if (auto moved = rename_exclusive(item, hidden); !moved)
        return std::unexpected(std::move(moved.error()));
    return hidden;
}

// Each hidden item goes back to its recorded name, or to a "Recovered" name when it has no owner
// or that name cannot be used. The result is true when at least one item was moved.
std::expected<bool, std::string> recover_moves(const fs::path& root,
                                               const std::vector<std::string>& moves,
                                               const std::vector<Record>& records,
                                               bool case_insensitive) {
    bool any = false;
    for (const std::string& rel : moves) {
        if (!is_move_name(names::leaf(rel))) continue;
        const fs::path from = root / rel;
        struct stat st {};
        // The item is no longer there, so there is nothing to bring back.
        if (::lstat(from.c_str(), &st) != 0) continue;
        const std::string folder_rel(names::parent(rel));
        const Record* owner = nullptr;
        // A rename keeps the inode, so it still points to the record although the name is lost.
        // The folder must match too, because an inode number alone may have passed to another
        // file.
        for (const Record& r : records)
            if (r.inode && *r.inode == static_cast<std::uint64_t>(st.st_ino) &&
                names::parent(r.key) == folder_rel)
                owner = &r;
        if (owner != nullptr) {
            if (auto back = rename(from, root / owner->key, case_insensitive); back) {
                any = true;
                continue;
            }
        }
        // "Recovered N", keeping the recorded name's extension when there is one.
        std::string suffix;
        if (owner != nullptr) {
            const std::string leaf(names::leaf(owner->key));
            const auto dot = leaf.rfind('.');
            // "photo.tar.gz" gives ".gz". A name such as ".profile" has its only dot at the start
            // and gives no suffix.
            if (dot != std::string::npos && dot != 0) suffix = leaf.substr(dot);
        }
        // Starts as taken so that the loop runs at all. It goes on only while names are taken:
        // with "Recovered 1.gz" there, it tries "Recovered 2.gz"; any other error stops it at
        // once, as does a count of 100000.
        std::expected<void, std::string> placed = std::unexpected(taken_text());
        for (unsigned long n = 1; !placed && placed.error() == taken_text() && n < 100'000; ++n)
            placed = rename_exclusive(
                from, root / folder_rel / ("Recovered " + std::to_string(n) + suffix));
        // Ends the whole recovery; the moves later in the list keep their hidden names.
        if (!placed) return std::unexpected(std::move(placed.error()));
        any = true;
    }
    return any;
}

// ---- the production seam ----------------------------------------------------------

namespace {

// Keeps no state of its own: each call goes straight to the planning, snapshot or release
// functions, so one object can serve many passes.
class RealPasses final : public SyncPasses {
  public:
    std::unique_ptr<syncfolder::Pass<World>> make(PassInput<World> input) override {
        return std::make_unique<Pass>(std::move(input));
    }

    plan::Changes local_changes(const Scan& scan, const Records& records,
                                const Hasher& hasher) override {
        return plan::local_changes(records, scan, hasher);
    }

    std::optional<remote::Remote> snapshot_for_folders(
        const index::Index& index, const Pair& pair, const Records& records, bool case_insensitive,
        const PackageAt* package_at, std::span<const Id> skip,
        const std::set<std::string>* parents) override {
        return remote::snapshot_for_folders(index, pair.ridez, records, case_insensitive,
                                            package_at, skip, parents);
    }

    std::expected<bool, std::string> recover_staged(Engine& engine, const Pair& pair,
                                                    const Scan& scan) override {
        auto back = release::recover_staged(engine, pair, scan);
        // This call reports its failure as text, while recover_before_detach below hands on the
        // SyncError itself.
        if (!back) return std::unexpected(explain(back.error()));
        return *back;
    }

    std::expected<void, SyncError> recover_before_detach(Engine& engine, const Pair& pair,
                                                         std::stop_token stop) override {
        auto back = release::recover_before_detach(engine, pair, stop);
        if (!back) return std::unexpected(std::move(back.error()));
        return {};
    }

    bool safe_root(const Pair& pair) override { return release::safe_root(pair.local, pair.cloud); }
};

}  // namespace

std::shared_ptr<SyncPasses> passes() {
    return std::make_shared<RealPasses>();
}

}  // namespace ridez_desktop::syncfolder::apply

namespace ridez_desktop::syncfolder {

// Fills in the real passes. SyncFolder::set_release_local skips its recovery when `passes` is
// empty, so options built another way must set it for that step to happen.
Options Options::defaults() {
    Options options;
    options.passes = apply::passes();
    return options;
}

}  // namespace ridez_desktop::syncfolder

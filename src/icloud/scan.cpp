/*
 * Finds the cloud provider's folder and the roots inside it, and walks one root to list what a
 * move would take, with byte totals and paths relative to that root. `scan` and `scan_at` both
 * seed a `Walk` with one folder and run it; they differ in where the walk starts. The walk hands
 * folders from its stack to the reader, sorts each entry it gets back into items, skipped folders
 * or subfolders, and puts the subfolders on the stack again. Nothing outlives a walk but its
 * result; the one process-wide state is the folder set by `set_move_from`, kept under its mutex.
 */
#include "icloud/scan.hpp"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "changes/text.hpp"
#include "package/package.hpp"
#include "syncfolder/names.hpp"

namespace ridez_desktop::icloud::scan {

namespace fs = std::filesystem;

// ---- the provider's folder and its roots ------------------------------------------

namespace {

std::mutex move_from_m;
std::optional<fs::path> move_from_set;

// Follows links, since it uses stat and not lstat: a linked "Documents" makes a root, though links
// met during the walk are passed over. A failed stat counts as no folder.
bool is_folder(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lower(std::string_view s) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

void set_move_from(fs::path dir) {
    std::lock_guard g(move_from_m);
    move_from_set = std::move(dir);
}

// The folder set by the program wins, then the environment variable, then the place under the home
// folder. An empty or relative variable counts as unset and falls through to the home folder;
// without HOME there is no answer.
std::optional<fs::path> move_from() {
    {
        std::lock_guard g(move_from_m);
        if (move_from_set) return move_from_set;
    }
    if (const char* env = std::getenv("KOVRA_MOVE_FROM"); env && *env) {
        fs::path p(env);
        if (p.is_absolute()) return p;
    }
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return fs::path(home) / "Library" / "Mobile Documents";
}

std::vector<Root> system_roots() {
    auto dir = move_from();
    if (!dir) return {};
    return roots(*dir);
}

// The provider's own root comes first and is taken as it stands; the other containers count only
// when they hold a "Documents" folder, and that folder is their root. If the listing fails, the
// own root is still returned.
std::vector<Root> roots(const fs::path& dir) {
    std::vector<Root> out;
    const fs::path own = dir / std::string(own_root_id);
    if (is_folder(own)) out.push_back({std::string(own_root_id), "iCloud Ridez", own});

    std::vector<Root> apps;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (!kovra_ridez_core::changes::text::valid_utf8(name)) continue;
        if (name.starts_with(".") || name == own_root_id) continue;
        const fs::path docs = it->path() / "Documents";
        if (!is_folder(docs)) continue;
        // The shown name is what follows the last tilde: "a~b~Notes" shows as "Notes". A name
        // without a tilde, or ending in one, is shown whole; the id keeps the full name either
        // way.
        const auto tilde = name.rfind('~');
        std::string shown = name;
        if (tilde != std::string::npos && tilde + 1 < name.size()) shown = name.substr(tilde + 1);
        apps.push_back({name, std::move(shown), docs});
    }
    std::vector<std::pair<std::string, Root>> keyed;
    keyed.reserve(apps.size());
    // `lower` has read the name before the pair's constructor moves the root out, because
    // arguments are evaluated before the call.
    for (auto& r : apps) keyed.emplace_back(lower(r.name), std::move(r));
    // Containers such as "a~Notes" and "b~Notes" share a shown name; the id, unique within the
    // folder, then settles their order whatever order the disk lists them in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.id < b.second.id;
    });
    for (auto& [key, r] : keyed) out.push_back(std::move(r));
    return out;
}

// ---- names and paths ---------------------------------------------------------------

namespace {

// The file macOS keeps a folder's custom icon in; its name really ends in a carriage return.
constexpr std::string_view icon_name = "Icon\r";
// The root has depth 0. Files in a folder at depth 64 are still taken, but its subfolders are
// neither listed nor read.
constexpr std::size_t max_depth = 64;
// Folders handed to the reader before the scan waits for the first of them.
constexpr std::size_t read_ahead = 32;

// ICU puts the replacement character in place of malformed bytes, so the result is valid UTF-8 but
// may no longer name the entry on disk.
std::string lossy_utf8(std::string_view s) {
    if (kovra_ridez_core::changes::text::valid_utf8(s)) return std::string(s);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string join(std::string_view parent, std::string_view name) {
    return syncfolder::names::join(parent, name);
}

}  // namespace

// True for every name with a leading dot, placeholders included, so code that wants those must
// look for them before it asks here. The empty name goes straight to `ignored`, as it has no first
// character to read.
bool passed_over(std::string_view name) {
    if (name.empty()) return syncfolder::names::ignored(name);
    return name.front() == '.' || syncfolder::names::ignored(name) || name == icon_name;
}

// Compares whole components, so under root /a/b the path /a/b/c/d gives "c/d" while /a/bc gives
// nothing. The empty result stands for the root itself as well as for a path outside it.
std::string rel(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return {};
    }
    std::string out;
    for (; p != path.end(); ++p) {
        if (p->empty()) continue;
        out = join(out, p->native());
    }
    return lossy_utf8(out);
}

// Appends the components one at a time and drops empty ones: "/a//b" ends up as a/b below the
// root. Appending "/a" in one go would replace the root, because an absolute right side does that
// in `fs::path`.
fs::path local_path(const fs::path& root, std::string_view rel) {
    fs::path out = root;
    while (!rel.empty()) {
        const auto slash = rel.find('/');
        const std::string_view name = rel.substr(0, slash);
        if (!name.empty()) out /= fs::path(std::string(name));
        if (slash == std::string_view::npos) break;
        rel.remove_prefix(slash + 1);
    }
    return out;
}

std::optional<std::pair<std::string, std::uint64_t>> stub(std::string_view name,
                                                          std::span<const std::uint8_t> contents) {
    // Seven characters are ".icloud" alone, for which the length below would wrap around. For
    // ".report.pdf.icloud", 18 long, the 10 characters after the dot give "report.pdf".
    if (name.size() < 8 || name.front() != '.' || !name.ends_with(".icloud")) return std::nullopt;
    std::string file(name.substr(1, name.size() - 8));
    if (file.empty()) return std::nullopt;
    // Stays 0 when the contents are empty, cannot be parsed or hold no such number; the
    // placeholder still names its file, so 0 can mean an unknown size.
    std::uint64_t size = 0;
    if (!contents.empty() && contents.size() <= UINT32_MAX) {
        plist_t root = nullptr;
        plist_from_memory(reinterpret_cast<const char*>(contents.data()),
                          static_cast<std::uint32_t>(contents.size()), &root);
        if (root) {
            if (plist_get_node_type(root) == PLIST_DICT) {
                // The dictionary keeps ownership of the value, so only the root is freed, and the
                // number is copied out before that.
                plist_t value = plist_dict_get_item(root, "NSURLFileSizeKey");
                if (value && plist_get_node_type(value) == PLIST_UINT) {
                    std::uint64_t n = 0;
                    plist_get_uint_val(value, &n);
                    size = n;
                }
            }
            plist_free(root);
        }
    }
    return std::make_pair(std::move(file), size);
}

// An unread item is a cloud-only folder whose contents are not known yet, so it counts as a
// folder; a package counts as one file.
Counts counts(const Scanned& scanned) {
    Counts c;
    for (const auto& item : scanned.items) (item.unread ? c.folders : c.files) += 1;
    c.folders += scanned.folders.size();
    return c;
}

// ---- the walk ----------------------------------------------------------------------

namespace {

struct Folder {
    fs::path path;
    std::string rel;
    std::optional<std::vector<std::string>> names;
    std::size_t depth = 0;
};

// Compares the paths as written, component by component; the disk is not asked, so links and
// letter case are not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The state of a single walk. `excluded` and `reader` are references, so both must outlive it.
struct Walk {
    Scanned out;
    std::vector<Folder> stack;
    // Set by `scan_at` alone: the entry asked for, which is opened even when it is cloud-only.
    // Without it such a folder would come back as an unread item each time.
    std::optional<fs::path> target;
    fs::path root;
    const std::vector<fs::path>& excluded;
    const read::Reader& reader;
    Progress progress;
    std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();
    read::Filter filter = std::make_shared<const std::function<bool(std::string_view)>>(passed_over);
    // The crew's thread reads the next folders while the scan looks at the
    // one before, so neither waits for the other at every folder.
    read::Crew crew{};
    // Declared after `crew`, so reads still pending after a cancel are destroyed before the crew
    // is.
    std::deque<std::pair<Folder, read::Pending>> ahead{};

    Scanned run();
    void handle(const Folder& dir, read::Read& r);
    void drop_shadowed(std::size_t items_from, std::size_t folders_from);
};

// Sorts one entry of `dir`; the order of the tests decides what it becomes. Entries without a stat
// result or with a name that is not valid UTF-8 leave no trace in the result.
void Walk::handle(const Folder& dir, read::Read& r) {
    const auto* meta = std::get_if<struct stat>(&r.meta);
    if (!meta) return;
    const std::string& n = r.name;
    if (!kovra_ridez_core::changes::text::valid_utf8(n)) return;
    // Not followed either: a link to a parent folder would send the walk round in circles.
    if (S_ISLNK(meta->st_mode)) return;
    const fs::path path = dir.path / n;

    if (n.front() == '.') {
        if (!read::stub_shaped(n) || !S_ISREG(meta->st_mode) || !r.stub) return;
        auto found = stub(n, *r.stub);
        if (!found) return;
        const std::string& file = found->first;
        // The hidden name must pass the same rules as a real one: "..x.icloud" stands for ".x" and
        // is dropped, as ".x" itself would be.
        if (file.front() == '.' || syncfolder::names::ignored(file) || file == icon_name) return;
        Item item;
        // The path carries the file's real name, which is how `drop_shadowed` matches it with the
        // real entry; `stub` keeps the placeholder's own path.
        item.rel = join(dir.rel, file);
        item.size = found->second;
        item.mtime_ms = read::mtime_ms(*meta);
        item.cloud = true;
        item.stub = path;
        out.bytes = lanes::saturating_add(out.bytes, item.size);
        out.cloud_bytes = lanes::saturating_add(out.cloud_bytes, item.size);
        out.items.push_back(std::move(item));
        return;
    }
    if (syncfolder::names::ignored(n) || n == icon_name) return;

    if (S_ISREG(meta->st_mode)) {
        Item item;
        item.rel = join(dir.rel, n);
        item.size = static_cast<std::uint64_t>(meta->st_size);
        item.mtime_ms = read::mtime_ms(*meta);
        item.cloud = reader.cloud->cloud_only(path, *meta);
        // `cloud_bytes` is a part of `bytes`, not an addition to it: a local file of 5 bytes and a
        // cloud-only one of 3 give 8 and 3.
        out.bytes = lanes::saturating_add(out.bytes, item.size);
        if (item.cloud) out.cloud_bytes = lanes::saturating_add(out.cloud_bytes, item.size);
        out.items.push_back(std::move(item));
        return;
    }
    if (!S_ISDIR(meta->st_mode)) return;

    // Tested before anything else about a folder, so an excluded one is recorded as skipped but
    // neither counted nor opened, even when it is the target. Files have returned by now and are
    // not compared.
    for (const auto& ex : excluded) {
        if (same_path(path, ex)) {
            out.skipped.push_back(path);
            return;
        }
    }
    const bool is_target = target && same_path(path, *target);
    // A cloud-only folder stays a single item and adds no bytes. With a package's name it is one
    // file of unknown size; otherwise it is marked unread, and `scan_at` on its path can list it.
    if (!is_target && reader.cloud->cloud_only(path, *meta)) {
        Item item;
        item.rel = join(dir.rel, n);
        item.mtime_ms = read::mtime_ms(*meta);
        item.cloud = true;
        if (package::by_name(n) != package::Kind::NotPackage) {
            item.package = true;
            out.unknown_size += 1;
        } else {
            item.unread = true;
        }
        out.items.push_back(std::move(item));
        return;
    }
    if (r.package) {
        Item item;
        item.rel = join(dir.rel, n);
        item.size = r.package->size.value_or(0);
        item.mtime_ms = r.package->mtime_ms;
        item.cloud = r.package->cloud;
        item.package = true;
        // Tells a package that could not be sized from one that is really empty, since both have
        // size 0 here.
        if (!r.package->size) out.unknown_size += 1;
        out.bytes = lanes::saturating_add(out.bytes, item.size);
        if (item.cloud) out.cloud_bytes = lanes::saturating_add(out.cloud_bytes, item.size);
        out.items.push_back(std::move(item));
        return;
    }
    if (dir.depth >= max_depth) return;
    std::string sub = join(dir.rel, n);
    out.folders.push_back(sub);
    stack.push_back({path, std::move(sub), std::nullopt, dir.depth + 1});
}

// A placeholder beside the real entry it stands for (the provider leaves
// both for a moment while it brings a file down) names the same item: the
// real one is taken, the placeholder dropped.
void Walk::drop_shadowed(std::size_t items_from, std::size_t folders_from) {
    // Only what the last folder added is compared, as a placeholder lies beside its file. The set
    // holds views into the items' own strings, so indexes are collected first and the set is
    // emptied before any item is erased.
    std::unordered_set<std::string_view> real;
    for (std::size_t i = items_from; i < out.items.size(); ++i)
        if (!out.items[i].stub) real.insert(out.items[i].rel);
    for (std::size_t i = folders_from; i < out.folders.size(); ++i) real.insert(out.folders[i]);
    std::vector<std::size_t> shadowed;
    for (std::size_t i = items_from; i < out.items.size(); ++i)
        if (out.items[i].stub && real.contains(out.items[i].rel)) shadowed.push_back(i);
    real.clear();
    // From the back, so the remaining indexes stay valid: with 2 and 5 to drop, erasing 2 first
    // would move the other to 4.
    for (auto at = shadowed.rbegin(); at != shadowed.rend(); ++at) {
        const Item& gone = out.items[*at];
        // The sums saturate when they grow, so a total may be smaller than its parts; the minimum
        // keeps the subtraction from wrapping below zero.
        out.bytes -= std::min(out.bytes, gone.size);
        out.cloud_bytes -= std::min(out.cloud_bytes, gone.size);
        out.items.erase(out.items.begin() + static_cast<std::ptrdiff_t>(*at));
    }
}

Scanned Walk::run() {
    while (!stack.empty() || !ahead.empty()) {
        // Looked at once per folder. What was found so far is still returned, marked as cancelled.
        if (reader.cancel->load()) {
            out.cancelled = true;
            break;
        }
        // Tops the queue up before each folder is taken. If the root holds 40 subfolders, the next
        // turn begins 32 and leaves 8 on the stack; each later turn takes one and begins one more.
        while (ahead.size() < read_ahead && !stack.empty()) {
            Folder next = std::move(stack.back());
            stack.pop_back();
            auto pending = reader.begin(next.path, next.names, filter, &crew);
            ahead.push_back({std::move(next), std::move(pending)});
        }
        Folder dir = std::move(ahead.front().first);
        read::Pending pending = std::move(ahead.front().second);
        ahead.pop_front();
        auto listing = reader.finish(std::move(pending), &crew);
        if (listing.unlisted) out.unreadable.push_back(dir.rel);
        // A folder read again on purpose that cannot be listed is no empty folder.
        if (listing.failed && target && same_path(dir.path, *target))
            out.unreadable.push_back(dir.rel);
        // These names come raw from the disk, so they are made valid text before they are
        // reported.
        for (const auto& name : listing.timed_out)
            out.unreadable.push_back(join(dir.rel, lossy_utf8(name)));
        const std::size_t items_from = out.items.size();
        const std::size_t folders_from = out.folders.size();
        for (auto& r : listing.reads) handle(dir, r);
        drop_shadowed(items_from, folders_from);
        if (listing.cancelled) {
            out.cancelled = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report >= std::chrono::milliseconds(200)) {
            if (progress) progress(counts(out));
            last_report = now;
        }
    }
    if (progress) progress(counts(out));
    // Folders come off the stack last in, first out, so the lists are sorted to give one tree the
    // same order on every scan.
    std::stable_sort(out.items.begin(), out.items.end(),
                     [](const Item& a, const Item& b) { return a.rel < b.rel; });
    std::stable_sort(out.folders.begin(), out.folders.end());
    std::stable_sort(out.unreadable.begin(), out.unreadable.end());
    // A member is not moved on return by itself, hence the explicit move; it empties `out`, so a
    // walk runs once.
    return std::move(out);
}

}  // namespace

Scanned scan(const fs::path& root, const std::vector<fs::path>& excluded,
             const read::Reader& reader, const Progress& progress) {
    Walk walk{.out = {}, .stack = {}, .target = std::nullopt, .root = root, .excluded = excluded,
              .reader = reader, .progress = progress};
    walk.stack.push_back({root, std::string(), std::nullopt, 0});
    return walk.run();
}

// Reads one entry through its parent folder, so it passes the same tests as in a full scan and may
// turn out to be a file, a package or a folder; a folder is then walked whole. Paths stay relative
// to `root`, not to the entry.
Scanned scan_at(const fs::path& root, std::string_view rel_path,
                const std::vector<fs::path>& excluded, const read::Reader& reader) {
    Walk walk{.out = {}, .stack = {}, .target = std::nullopt, .root = root, .excluded = excluded,
              .reader = reader, .progress = nullptr};
    // Parent and name as "/"-separated components: the empty path is the
    // root itself, read whole.
    std::string parent_rel;
    std::string name;
    std::size_t depth = 0;
    // The last non-empty part becomes the name, those before it the parent. For "a/b/c" this ends
    // with parent "a/b", name "c" and depth 2, the depth a full scan would give "a/b", so the
    // depth limit falls at the same place.
    for (std::string_view rest = rel_path; !rest.empty();) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) {
            if (!name.empty()) {
                parent_rel = join(parent_rel, name);
                ++depth;
            }
            name = std::string(part);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (name.empty()) {
        // The root never passes through `handle`; as the target it only makes `run` report a
        // failed listing as unreadable.
        walk.target = root;
        walk.stack.push_back({root, std::string(), std::nullopt, 0});
    } else {
        const fs::path parent = local_path(root, parent_rel);
        walk.target = parent / name;
        // The single name asks the reader for this entry alone, so its siblings stay out of the
        // result.
        walk.stack.push_back({parent, parent_rel, std::vector<std::string>{name}, depth});
    }
    return walk.run();
}

}  // namespace ridez_desktop::icloud::scan

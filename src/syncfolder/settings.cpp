/*
 * Decides whether a local folder and a drive folder can form a sync pair, and returns the reason
 * as user text when they cannot. Local paths are first resolved through links by real, then
 * compared name by name by within, so the checks rest on where a folder really lies and not on how
 * it was typed. Device and inode numbers add a second comparison where two paths reach one folder.
 * Drive folders are judged by their chains of ids from the drive's root down. The rest supplies
 * the default places of a computer, short paths for display and a sorted list of drive folders to
 * choose from.
 */
#include "syncfolder/settings.hpp"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "changes/text.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "package/package.hpp"

namespace ridez_desktop::syncfolder::settings {

namespace fs = std::filesystem;
namespace text = kovra_ridez_core::changes::text;

namespace {

// A path as its leading non-name components (root, ".", "..") and its names.
struct PlaceParts {
    std::string lead;
    std::vector<std::string> names;
};

// Works on the text alone and never asks the disk. "/home/./x/" gives the lead "/" and the names
// "home" and "x", so a trailing separator or an inner "." does not make two paths differ.
PlaceParts place_parts(const fs::path& path) {
    PlaceParts out;
    for (const fs::path& part : path) {
        const std::string& s = part.native();
        if (s.empty()) continue;  // a trailing separator
        const bool root = s.find_first_not_of('/') == std::string::npos;
        if (root || s == "." || s == "..") {
            if (out.names.empty()) {
                out.lead += root ? "/" : s;
                continue;
            }
            // A ".." after a name stays in the list as a name: dropping it with the name before it
            // would be wrong when that name is a link.
            if (s != "..") continue;  // "." inside a path adds nothing
        }
        out.names.push_back(s);
    }
    return out;
}

icu::UnicodeString place_unicode(std::string_view bytes) {
    // Ill-formed bytes become U+FFFD.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
}

std::string place_lossy(std::string_view bytes) {
    if (text::valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    place_unicode(bytes).toUTF8String(out);
    return out;
}

// The comparison key of one name: NFC, lower-cased when case is folded.
std::string place_key(std::string_view name, bool fold_case) {
    icu::UnicodeString u = place_unicode(name);
    UErrorCode status = U_ZERO_ERROR;
    // Without the normalizer, or when normalizing fails, the name goes on as it was, so the
    // comparison still works but tells composed and decomposed forms apart.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(u, status);
        if (U_SUCCESS(status)) u = std::move(composed);
    }
    // The root locale keeps the key the same under any user language; Turkish rules, for instance,
    // would turn "I" into a dotless letter.
    if (fold_case) u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool same_place_name(const std::string& a, const std::string& b, bool fold_case) {
    // Equal bytes settle most comparisons before any Unicode work is done.
    return a == b || place_key(a, fold_case) == place_key(b, fold_case);
}

// Compares bytes, with no folding of case or Unicode form, so it is stricter than within in both
// directions.
bool same_place_path(const fs::path& a, const fs::path& b) {
    const PlaceParts pa = place_parts(a);
    const PlaceParts pb = place_parts(b);
    return pa.lead == pb.lead && pa.names == pb.names;
}

// The path ends in a name, below a root ("/" and "" have no parent).
bool below_root(const fs::path& path) {
    return !place_parts(path).names.empty();
}

bool within_any_place(const fs::path& r, const std::vector<fs::path>& folders, bool fold_case) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const fs::path& f) { return within(r, real(f), fold_case); });
}

// Each character lower-cased on its own with the full mapping, as code points.
std::u32string folder_sort_key(std::string_view name) {
    const icu::UnicodeString u = place_unicode(name);
    std::u32string out;
    // The index moves by one or two UTF-16 units per character. Code points in the key make
    // comparison follow their numeric order, which surrogate pairs would upset.
    for (std::int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        icu::UnicodeString one(c);
        one.toLower(icu::Locale::getRoot());
        // One character can become several: U+0130 turns into "i" and U+0307, and both go into the
        // key.
        for (std::int32_t j = 0; j < one.length();) {
            const UChar32 d = one.char32At(j);
            out.push_back(static_cast<char32_t>(d));
            j += U16_LENGTH(d);
        }
        i += U16_LENGTH(c);
    }
    return out;
}

// A folder as the file system knows it, whatever path leads to it: a bind
// mount shows the same folder under another path.
struct PlaceId {
    // An inode number is unique only within its file system, so both fields are needed to tell
    // folders apart.
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const PlaceId&, const PlaceId&) = default;
};

std::optional<PlaceId> place_id(const fs::path& path) {
    // Follows links, and gives nothing when the path does not exist or cannot be looked at.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return PlaceId{st.st_dev, st.st_ino};
}

// The identities of the existing folders on the path, the deepest first.
std::vector<PlaceId> place_line(const fs::path& path) {
    std::vector<PlaceId> out;
    fs::path p = path;
    while (true) {
        // A folder that does not exist yet adds no entry, but the walk goes on to its parents, so
        // a new folder is still recognised as lying below an existing one.
        if (const auto id = place_id(p)) out.push_back(*id);
        fs::path parent = p.parent_path();
        if (parent.empty() || parent == p) break;
        p = std::move(parent);
    }
    return out;
}

// An unknown identity counts as not held, so a failed look never produces a match by itself.
bool line_holds(const std::vector<PlaceId>& line, const std::optional<PlaceId>& id) {
    return id && std::find(line.begin(), line.end(), *id) != line.end();
}

bool chain_holds(std::span<const Id> chain, const Id& id) {
    return std::find(chain.begin(), chain.end(), id) != chain.end();
}

}  // namespace

Places Places::this_computer(std::optional<fs::path> home, fs::path app_data) {
    Places places;
    // Cloud roots are not filled in here; library folders are set only when a home is known.
    places.app_data = std::move(app_data);
    places.system = {"/bin",  "/boot", "/dev", "/etc", "/lib", "/lib64", "/opt",
                     "/proc", "/sbin", "/srv", "/sys", "/tmp", "/usr",   "/var"};
    places.volumes = {{"/media", 2}, {"/run/media", 2}, {"/mnt", 1}};
    // Must come before the next line, which moves the home away.
    if (home) places.library = {*home / ".config", *home / ".local", *home / ".cache"};
    places.home = std::move(home);
    places.packages = true;
    places.case_insensitive = false;
    return places;
}

std::optional<cloud::Provider> Places::cloud_of(const fs::path& local,
                                                cloud::CloudFiles& cloud) const {
    const fs::path r = real(local);
    // The first root that holds the resolved path wins. The cloud service is asked only when none
    // does, and it gets the path as passed in.
    for (const CloudRoot& root : clouds)
        if (within(r, real(root.root), case_insensitive)) return root.provider;
    if (cloud.kept_by_cloud(local)) return cloud::Provider::Icloud;
    return std::nullopt;
}

// Resolves the longest leading part that can be resolved and puts the remaining names back on. If
// "/a/link" leads to "/data", a missing "/a/link/new/sub" becomes "/data/new/sub": "sub" and "new"
// are stripped in turn, then appended in reverse.
fs::path real(const fs::path& path) {
    fs::path head = path;
    std::vector<fs::path> tail;  // stripped names, last first
    while (true) {
        std::error_code ec;
        fs::path resolved = fs::canonical(head, ec);
        if (!ec) {
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) resolved /= *it;
            return resolved;
        }
        // Trailing separators name no component of their own.
        while (!head.has_filename() && head.has_relative_path()) head = head.parent_path();
        const fs::path name = head.filename();
        const fs::path parent = head.parent_path();
        // The original path comes back untouched when nothing is left to strip, or at a "..",
        // whose meaning depends on a folder that could not be resolved.
        if (name.empty() || name == ".." || parent.empty() || parent == head) return path;
        if (name != ".") tail.push_back(name);
        head = parent;
    }
}

// Whether a is b or lies below it. Whole names are compared, so "/a/bc" is not within "/a/b".
// Neither path is resolved here; callers pass both through real where links matter.
bool within(const fs::path& a, const fs::path& b, bool fold_case) {
    const PlaceParts pa = place_parts(a);
    const PlaceParts pb = place_parts(b);
    if (pa.lead != pb.lead || pa.names.size() < pb.names.size()) return false;
    for (std::size_t i = 0; i < pb.names.size(); ++i)
        if (!same_place_name(pa.names[i], pb.names[i], fold_case)) return false;
    return true;
}

std::string shown(const fs::path& path, const std::optional<fs::path>& home) {
    if (home) {
        const PlaceParts p = place_parts(path);
        const PlaceParts h = place_parts(*home);
        // Home is matched by exact bytes and whole names: with home "/home/x", "/home/x/docs"
        // shows as "~/docs", while "/home/xy" stays in full.
        if (p.lead == h.lead && p.names.size() >= h.names.size() &&
            std::equal(h.names.begin(), h.names.end(), p.names.begin())) {
            if (p.names.size() == h.names.size()) return "~";
            std::string out = "~";
            for (std::size_t i = h.names.size(); i < p.names.size(); ++i)
                out += "/" + place_lossy(p.names[i]);
            return out;
        }
    }
    return place_lossy(path.native());
}

bool is_package(const fs::path& path) {
    fs::path p = path;
    // Parents are tested as well as the folder itself, so a folder deep inside a package is also
    // refused. The name test comes first and is skipped for names that are not valid UTF-8.
    while (true) {
        const std::string name = p.filename().native();
        if (text::valid_utf8(name) && package::by_name(name) != package::Kind::NotPackage)
            return true;
        if (package::detect(p) != package::Kind::NotPackage) return true;
        fs::path parent = p.parent_path();
        if (parent.empty() || parent == p) return false;
        p = std::move(parent);
    }
}

// The first reason found is returned, so the order of the checks decides which text the user sees;
// an empty result means no check objected.
std::optional<std::string> check_local(const fs::path& local, const Places& places,
                                       std::span<const LocalPair> pairs) {
    const bool fold = places.case_insensitive;
    if (!local.is_absolute() || !below_root(local)) return std::string(i18n::t("sync.whole_disk"));
    const fs::path r = real(local);
    // Asked again after resolving, since a link with an ordinary name can lead to the root.
    if (!below_root(r)) return std::string(i18n::t("sync.whole_disk"));
    const std::size_t depth = place_parts(r).names.size();
    for (const Volume& v : places.volumes) {
        const fs::path root = real(v.root);
        // Refuses the mount folder and the levels down to the disk itself. For "/media" with depth
        // 2, "/media/x/disk" has 3 names, within 1 + 2, and is refused; "/media/x/disk/docs" has 4
        // and passes.
        if (within(r, root, fold) && depth <= place_parts(root).names.size() + v.depth)
            return std::string(i18n::t("sync.whole_disk"));
    }
    // The home is the first argument, so this catches the home and the folders above it, while
    // folders below it pass.
    if (places.home && within(real(*places.home), r, fold))
        return std::string(i18n::t("sync.whole_home"));
    if (within_any_place(r, places.system, fold)) return std::string(i18n::t("sync.system"));
    // A cloud provider's folder may lie inside a library folder, and choosing it or something
    // below it stays allowed.
    if (within_any_place(r, places.library, fold) &&
        std::none_of(places.clouds.begin(), places.clouds.end(),
                     [&](const CloudRoot& c) { return within(r, real(c.root), fold); }))
        return std::string(i18n::t("sync.library"));
    const fs::path app = real(places.app_data);
    // Both directions count: the pair may neither lie in the app's data nor contain it.
    if (within(r, app, fold) || within(app, r, fold)) return std::string(i18n::t("sync.app_data"));
    if (places.packages && is_package(r)) return std::string(i18n::t("sync.package_pick"));
    // Paths alone miss a bind mount of a pair's folder or of a folder above
    // it: the folders on both paths are compared by identity as well.
    const std::optional<PlaceId> r_id = place_id(r);
    const std::vector<PlaceId> r_line = place_line(r);
    for (const LocalPair& pair : pairs) {
        const fs::path q = real(pair.local);
        const std::optional<PlaceId> q_id = place_id(q);
        // With a pair's folder also mounted at "/data/b", the choice "/data/b/sub" shares no path
        // with the pair, but "/data/b" on its line has the pair's device and inode.
        const bool inside = within(r, q, fold) || line_holds(r_line, q_id);
        const bool around = within(q, r, fold) || line_holds(place_line(q), r_id);
        // Each folder holding the other means they are the same one, so this must be tested before
        // the one-sided cases.
        if (inside && around) return std::string(i18n::t("sync.already"));
        if (inside) return i18n::tf("sync.inside_pair", {{"folder", pair.shown}});
        if (around) return i18n::tf("sync.holds_pair", {{"folder", pair.shown}});
    }
    return std::nullopt;
}

// The chain runs from the drive's root to the chosen folder, so its front must be the user's own
// root and its back is the choice.
std::optional<std::string> check_ridez(const RidezChoice& choice) {
    if (choice.chain.empty()) return std::string(i18n::t("sync.ridez_gone"));
    if (choice.chain.front() != choice.drive_root) return std::string(i18n::t("sync.not_mine"));
    for (const Id& id : choice.chain)
        if (chain_holds(choice.shared_roots, id)) return std::string(i18n::t("sync.shared_folder"));
    const Id& chosen = choice.chain.back();
    // Without a computer chain both exceptions below are off, and the empty id is never compared.
    const bool computer_known = !choice.computer_chain.empty();
    const Id computer = computer_known ? choice.computer_chain.back() : Id{};
    for (const RidezPair& pair : choice.pairs) {
        // Must precede the chain tests, because a folder's chain ends in the folder itself and
        // would otherwise be reported as inside the pair.
        if (pair.ridez == chosen) return i18n::tf("sync.ridez_taken", {{"folder", pair.shown}});
        // The pair holds the computer folder and the chosen folder lies in it:
        // the pair leaves the computer folder out, so the two never meet.
        if (chain_holds(choice.chain, pair.ridez) &&
            !(computer_known && pair.ridez != computer &&
              chain_holds(choice.computer_chain, pair.ridez) &&
              chain_holds(choice.chain, computer)))
            return i18n::tf("sync.ridez_inside", {{"folder", pair.shown}});
        // The mirror of the case above: the chosen folder lies strictly above the computer folder
        // and the pair lies in it. Choosing A with the computer folder A/C and a pair on A/C/X is
        // allowed; with a pair on A/Y it is refused.
        if (chain_holds(pair.chain, chosen) &&
            !(computer_known && chosen != computer && chain_holds(choice.computer_chain, chosen) &&
              chain_holds(pair.chain, computer)))
            return i18n::tf("sync.ridez_holds", {{"folder", pair.shown}});
    }
    return std::nullopt;
}

bool can_release(const fs::path& local, const Places& places) {
    if (!places.home) return false;
    // Both the path as given and its resolved form must match. A home that is itself a link
    // passes, but a default folder that is a link to another place does not.
    return same_place_path(local, default_folder(*places.home)) &&
           same_place_path(real(local), default_folder(real(*places.home)));
}

fs::path default_folder(const fs::path& home) {
    return home / "kovra Ridez";
}

std::vector<std::pair<Id, std::string>> ridez_folders(const index::Index& index, const Id& root,
                                                      std::size_t limit) {
    std::vector<std::pair<Id, std::string>> out;
    // Needed because the limit is tested only after an entry has been added.
    if (limit == 0) return out;
    // An explicit stack gives each folder before its subfolders, and a whole branch before the
    // next sibling. The root has an empty path, which keeps it out of the result.
    std::vector<std::pair<Id, std::string>> stack{{root, std::string()}};
    while (!stack.empty()) {
        auto [folder, path] = std::move(stack.back());
        stack.pop_back();
        struct Child {
            std::u32string key;
            Id id;
            std::string name;
        };
        std::vector<Child> children;
        for (auto& node : index.children(folder)) {
            // Skipping a trashed folder leaves out everything below it too, since it never reaches
            // the stack.
            if (!node.folder || node.trashed) continue;
            // Braced values are evaluated from left to right, so the sort key is made before the
            // name is moved.
            children.push_back(
                {folder_sort_key(node.metadata.name), node.id, std::move(node.metadata.name)});
        }
        // Descending, so the smallest key is popped first; ties by name and id.
        std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
            if (a.key != b.key) return a.key > b.key;
            if (a.name != b.name) return a.name > b.name;
            return a.id > b.id;
        });
        for (Child& child : children)
            stack.emplace_back(child.id, path.empty() ? child.name : path + "/" + child.name);
        if (!path.empty()) {
            // The path is moved only here, after the children's paths have been built from it.
            out.emplace_back(folder, std::move(path));
            if (out.size() >= limit) break;
        }
    }
    return out;
}

}  // namespace ridez_desktop::syncfolder::settings

// The move's walk of a source folder, over a real folder made from the input
// (tree.hpp: files, folders, links, pipes, placeholders, bundles, odd names
// and times). Every item and folder it lists stands on the disk where its
// path says, sizes add up, nothing comes from outside the root or through a
// link, every file the walk's rules take is listed, and reading the root
// again on its own gives the same.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "changes/text.hpp"
#include "cloud/cloud.hpp"
#include "icloud/scan.hpp"
#include "lanes/clock.hpp"
#include "lanes/lanes.hpp"
#include "package/package.hpp"
#include "tree.hpp"

namespace fs = std::filesystem;
namespace scan = ridez_desktop::icloud::scan;
namespace scan_read = ridez_desktop::icloud::scan::read;

namespace {

constexpr std::size_t max_depth = 64;

bool lstat_of(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

// A folder the walk takes whole, as one item.
bool bundle(const fs::path& p) {
    if (ridez_desktop::package::by_name(p.filename().native()) !=
        ridez_desktop::package::Kind::NotPackage)
        return true;
    struct stat c {}, i {};
    return lstat_of(p / "Contents", c) && S_ISDIR(c.st_mode) &&
           lstat_of(p / "Contents" / "Info.plist", i) && S_ISREG(i.st_mode);
}

bool taken(const std::string& name) {
    return kovra_ridez_core::changes::text::valid_utf8(name) && !scan::passed_over(name);
}

// The rel of every plain file and bundle the walk must list.
void expected(const fs::path& dir, const std::string& rel, std::size_t depth,
              std::set<std::string>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!taken(name)) continue;
        struct stat st {};
        if (!lstat_of(it->path(), st)) continue;
        const std::string sub = rel.empty() ? name : rel + "/" + name;
        if (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && bundle(it->path()))) out.insert(sub);
        else if (S_ISDIR(st.st_mode) && depth < max_depth)
            expected(it->path(), sub, depth + 1, out);
    }
}

void check(const fs::path& root, const scan::Scanned& s) {
    if (s.cancelled || !s.unreadable.empty() || !s.skipped.empty()) std::abort();
    std::uint64_t bytes = 0;
    std::set<std::string> folders(s.folders.begin(), s.folders.end());
    std::set<std::string> listed;
    for (const auto& item : s.items) {
        const std::string& r = item.rel;
        if (r.empty() || r.front() == '/' || r.back() == '/' || r.find("//") != std::string::npos ||
            !kovra_ridez_core::changes::text::valid_utf8(r))
            std::abort();
        const fs::path path = scan::local_path(root, r);
        if (scan::rel(root, path) != r) std::abort();
        const auto slash = r.rfind('/');
        if (slash != std::string::npos && !folders.contains(r.substr(0, slash))) std::abort();
        // Nothing here waits in a cloud but what a placeholder stands for.
        if (item.unread || item.cloud != item.stub.has_value()) std::abort();
        struct stat st {};
        if (item.stub) {
            if (item.stub->parent_path() != path.parent_path() ||
                item.stub->filename().native() != "." + path.filename().native() + ".icloud" ||
                !lstat_of(*item.stub, st) || !S_ISREG(st.st_mode))
                std::abort();
        } else {
            if (!lstat_of(path, st)) std::abort();
            if (item.package ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) std::abort();
            if (!item.package && item.size != static_cast<std::uint64_t>(st.st_size)) std::abort();
            listed.insert(r);
        }
        bytes += item.size;
    }
    for (const auto& f : s.folders) {
        struct stat st {};
        if (!lstat_of(scan::local_path(root, f), st) || !S_ISDIR(st.st_mode)) std::abort();
    }
    if (bytes != s.bytes || s.cloud_bytes > s.bytes) std::abort();
    std::set<std::string> want;
    expected(root, "", 0, want);
    if (want != listed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kovra_fuzz::Tree tree("move-scan");
    const std::size_t threads = kovra_fuzz::thread_count();
    kovra_fuzz::Input in(data, size);
    tree.build(in);
    const fs::path root = tree.root();
    scan_read::Reader reader{std::make_shared<scan_read::SystemDisk>(),
                        std::make_shared<ridez_desktop::cloud::SystemCloud>(),
                        std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<ridez_desktop::lanes::SystemClock>(), 30'000, 15'000};
    const auto scanned = scan::scan(root, {}, reader, nullptr);
    check(root, scanned);
    const auto again = scan::scan_at(root, "", {}, reader);
    if (again.items != scanned.items || again.folders != scanned.folders) std::abort();
    kovra_fuzz::wait_for_threads(threads);
    return 0;
}

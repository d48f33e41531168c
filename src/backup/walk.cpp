#include "backup/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "cloud/cloud.hpp"
#include "package/package.hpp"
#include "syncfolder/names.hpp"

namespace ridez_desktop::backup::walk {

namespace {

// The order of `path <` (component by component) for paths that all begin
// with the walked folder and join their names with single slashes: bytes
// compared unsigned, "/" below every other byte. Taking paths apart into
// components for each comparison costs more than the walk's lstats.
bool walk_before(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    // Eight bytes at a time up to the first that differs.
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y) {
                i += static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
                break;
            }
        }
    }
    while (i < n && a[i] == b[i]) ++i;
    if (i == n) return a.size() < b.size();
    const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1u; };
    return rank(a[i]) < rank(b[i]);
}

constexpr std::array<std::string_view, 19> photo_exts{"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff",
                                                      "heic", "heif", "webp", "avif", "dng", "cr2",
                                                      "cr3", "nef", "arw", "raf", "orf", "rw2"};
constexpr std::array<std::string_view, 9> video_exts{"mov", "mp4", "m4v", "3gp", "avi",
                                                     "mkv", "mts", "m2ts", "webm"};

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3f);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

// "/"-separated on every system; a backslash in a name here is part of the name.
std::string album_text(const std::filesystem::path& rel) { return rel.generic_string(); }

}  // namespace

std::int64_t stamp_of(const struct ::stat& meta) {
    const std::int64_t s = meta.st_mtim.tv_sec;
    const std::int64_t ns = meta.st_mtim.tv_nsec;
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    if (s > (top - ns / 1'000'000) / 1000) return top;
    if (s < std::numeric_limits<std::int64_t>::min() / 1000 + 1) return std::numeric_limits<std::int64_t>::min();
    return s * 1000 + ns / 1'000'000;
}

std::optional<Kind> media_kind(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (std::find(photo_exts.begin(), photo_exts.end(), ext) != photo_exts.end()) return Kind::Photo;
    if (std::find(video_exts.begin(), video_exts.end(), ext) != video_exts.end()) return Kind::Video;
    return std::nullopt;
}

namespace {

// The text `dir / name` gives: a separator unless the folder's text ends in one.
void walk_join(std::string& out, std::string_view dir, std::string_view name) {
    out.assign(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
}

}  // namespace

std::string Listing::path(const Listed& f) const {
    std::string out;
    walk_join(out, folders[f.folder].path, f.name);
    return out;
}

Listing list(const std::filesystem::path& folder, bool videos, cloud::CloudFiles& cloud,
             std::stop_token stop) {
    Listing out;
    struct ::stat top;
    if (::lstat(folder.c_str(), &top) == 0 && cloud.cloud_only(folder, top)) return out;
    // An inactive cloud never holds a file: its files need no path to ask about.
    const bool active = cloud.active();

    struct Below {
        std::filesystem::path dir;
        unsigned depth = 0;
        bool bad_name = false;
    };
    std::vector<Below> stack{{folder, 0, false}};
    while (!stack.empty() && !stop.stop_requested()) {
        auto [dir, depth, bad_dir] = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        // Made once for the folder, not for each of its files.
        const auto index = static_cast<std::uint32_t>(out.folders.size());
        out.folders.push_back({dir.native(), std::nullopt, bad_dir});
        if (depth > 0 && !bad_dir) out.folders.back().album = album_text(dir.lexically_relative(folder));
        while (const dirent* e = ::readdir(d)) {
            if (out.files.size() + out.refused.size() >= max_files || stop.stop_requested()) break;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (name.starts_with('.') || syncfolder::names::ignored(name) || name == "Icon\r") continue;
            const bool bad_name = bad_dir || !valid_utf8(name);
            // Looked up in the open folder: the full path's lookup from the
            // root costs more than the rest of the walk.
            struct ::stat meta;
            if (::fstatat(::dirfd(d), e->d_name, &meta, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(meta.st_mode)) {
                auto path = dir / name;
                if (depth < max_depth && !cloud.cloud_only(path, meta) &&
                    package::detect(path) == package::Kind::NotPackage)
                    stack.push_back({std::move(path), depth + 1, bad_name});
                continue;
            }
            if (!S_ISREG(meta.st_mode)) continue;  // links, pipes, devices, sockets
            const auto kind = media_kind(name);
            if (!kind || (*kind == Kind::Video && !videos) || meta.st_size <= 0) continue;
            Listed f;
            f.name = name;
            f.folder = index;
            if (active) f.cloud_only = cloud.cloud_only(std::filesystem::path(out.path(f)), meta);
            f.size = static_cast<std::uint64_t>(meta.st_size);
            f.stamp = stamp_of(meta);
            f.kind = *kind;
            (bad_name ? out.refused : out.files).push_back(std::move(f));
        }
        ::closedir(d);
    }
    if (!out.refused.empty())
        std::sort(out.refused.begin(), out.refused.end(), [&](const Listed& a, const Listed& b) {
            return walk_before(out.path(a), out.path(b));
        });
    // Every path begins with the folder's text: the comparison starts after
    // it. Files side by side compare by their names, first by their leading
    // sixteen bytes as numbers; others by the rest of their paths, made in two
    // buffers kept for the sort. No two paths are equal, so an unstable sort
    // gives the one order. The sort moves small records, the files once.
    struct Order {
        std::uint64_t head = 0, next = 0;  // the name's first bytes, big-endian, zeros after its end
        std::uint32_t folder = 0;
        std::uint32_t index = 0;
    };
    std::vector<Order> order(out.files.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& f = out.files[i];
        auto& o = order[i];
        std::array<unsigned char, 16> bytes{};
        std::memcpy(bytes.data(), f.name.data(), std::min<std::size_t>(16, f.name.size()));
        for (std::size_t k = 0; k < 8; ++k) {
            o.head = o.head << 8 | bytes[k];
            o.next = o.next << 8 | bytes[8 + k];
        }
        o.folder = f.folder;
        o.index = static_cast<std::uint32_t>(i);
    }
    const std::size_t common = folder.native().size();
    std::string x, y;
    std::sort(order.begin(), order.end(), [&](const Order& a, const Order& b) {
        const Listed& fa = out.files[a.index];
        const Listed& fb = out.files[b.index];
        // Names hold no zero byte: one that ends within the sixteen is lower
        // than any longer one it begins.
        if (a.folder == b.folder) {
            if (a.head != b.head) return a.head < b.head;
            if (a.next != b.next) return a.next < b.next;
            return walk_before(fa.name, fb.name);
        }
        walk_join(x, out.folders[a.folder].path, fa.name);
        walk_join(y, out.folders[b.folder].path, fb.name);
        const std::size_t skip = std::min({common, x.size(), y.size()});
        return walk_before(std::string_view(x).substr(skip), std::string_view(y).substr(skip));
    });
    std::vector<Listed> sorted;
    sorted.reserve(order.size());
    for (const auto& o : order) sorted.push_back(std::move(out.files[o.index]));
    out.files = std::move(sorted);
    return out;
}

std::vector<Found> walk(const std::filesystem::path& folder, bool videos, cloud::CloudFiles& cloud) {
    const auto listing = list(folder, videos, cloud);
    std::vector<Found> out;
    out.reserve(listing.files.size());
    for (const auto& l : listing.files) {
        Found f;
        f.path = listing.path(l);
        f.album = listing.folders[l.folder].album;
        f.size = l.size;
        f.stamp = l.stamp;
        f.kind = l.kind;
        f.cloud_only = l.cloud_only;
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<std::filesystem::path> suggested() {
    const char* home = std::getenv("HOME");
    if (!home) return {};
    const std::filesystem::path h(home);
    if (!h.is_absolute()) return {};
    std::vector<std::filesystem::path> out;
    for (const char* sub : {"Pictures", "Movies"}) {
        std::error_code ec;
        if (std::filesystem::is_directory(h / sub, ec)) out.push_back(h / sub);
    }
    return out;
}

}  // namespace ridez_desktop::backup::walk

#include "backup/scan.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "backup/pair.hpp"
#include "backup/store.hpp"
#include "backup/walk.hpp"
#include "changes/names.hpp"
#include "package/transfer_error.hpp"
#include "photometa/text.hpp"

namespace ridez_desktop::backup::scan {

namespace {

kovra_ridez_core::ByteView scan_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string scan_lossy(const std::filesystem::path& p) { return photometa::text::utf8_lossy(scan_bytes(p.native())); }

// What the scan takes of the entry of a file the ledger knows unchanged: a
// copy, since the ledger is let go between lookups.
struct Known {
    upload::photo::PhotoFacts facts;  // the reader's, with the capture time and motion
    std::optional<std::string> content_id;
};

// What the ledger remembers of an unchanged file, so it need not be read
// again. Tries the entry after the last one found first: a folder's files
// mostly come in the ledger's own order.
std::optional<Known> unchanged(const ledger::Ledger& ledger, ledger::Entries::const_iterator& near,
                               std::string_view key, const walk::Listed& f) {
    const auto it = ledger.entries.find(key, near);
    if (it == ledger.entries.end()) return std::nullopt;
    near = it;
    const auto& e = it->second;
    if (e.size != f.size || e.stamp != f.stamp || !e.facts) return std::nullopt;
    std::optional<Known> out(std::in_place);
    auto& k = out->facts;
    k.captured_ms = e.facts->captured_ms;
    k.location = e.facts->location;
    k.camera = e.facts->camera;
    k.width = e.facts->width;
    k.height = e.facts->height;
    k.duration_ms = e.facts->duration_ms;
    k.motion = e.facts->motion;
    out->content_id = e.content_id;
    return out;
}

// Files looked up in the ledger at one hold of its lock.
constexpr std::size_t looked_up_at_once = 512;

// `text` as lossy text after `out`, copied straight when it is valid UTF-8.
void scan_append(std::string& out, std::string_view text) {
    if (photometa::text::valid_utf8(scan_bytes(text)))
        out += text;
    else
        out += photometa::text::utf8_lossy(scan_bytes(text));
}

// No empty, "." or ".." part between slashes.
bool scan_plain(std::string_view s) {
    for (std::size_t at = 0; at <= s.size();) {
        const std::size_t end = std::min(s.find('/', at), s.size());
        const auto part = s.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

// The folder's text without trailing slashes when it is a plain absolute path.
std::optional<std::string_view> scan_plain_folder(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder.size() < 2 || folder.front() != '/' || !scan_plain(folder.substr(1))) return std::nullopt;
    return folder;
}

// As `scan_below`, with the folder already checked by `scan_plain_folder`.
std::optional<std::string_view> scan_rest(std::string_view folder, std::string_view path) {
    if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/')
        return std::nullopt;
    const auto rest = path.substr(folder.size() + 1);
    if (!scan_plain(rest)) return std::nullopt;
    return rest;
}

// The text of `path` below `folder` when both are plain absolute paths, which
// is what `lexically_relative` gives for them without taking either apart;
// none when the text alone cannot tell.
std::optional<std::string_view> scan_below(std::string_view folder, std::string_view path) {
    const auto plain = scan_plain_folder(folder);
    if (!plain) return std::nullopt;
    return scan_rest(*plain, path);
}

// The length of the UTF-8 sequence that begins at `at`; 0 when none does.
std::size_t scan_char_at(kovra_ridez_core::ByteView bytes, std::size_t at) {
    for (std::size_t n = 1; n <= 4 && at + n <= bytes.size(); ++n)
        if (photometa::text::valid_utf8(bytes.subspan(at, n))) return n;
    return 0;
}

// `text` after `out` with each byte outside a valid UTF-8 sequence written
// as "%XX" and "%" itself as "%25": two texts give two results.
void scan_escape(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto bytes = scan_bytes(text);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = scan_char_at(bytes, at);
        if (n > 0 && text[at] != '%') {
            out += text.substr(at, n);
            at += n;
            continue;
        }
        out += '%';
        out += hex[bytes[at] >> 4];
        out += hex[bytes[at] & 0xF];
        ++at;
    }
}

// The files whose path is not UTF-8 after `out`, each failed with the text
// an upload gives such a name, under `refused_key_of`: its lossy text would
// be shared with another such file or a real file's name.
void scan_refused(std::vector<ledger::Seen>& out, const walk::Listing& listing,
                  const std::string& prefix, const std::filesystem::path& folder) {
    if (listing.refused.empty()) return;
    const std::string why = upload::explain(upload::TransferError::bad_name());
    for (const auto& f : listing.refused) {
        const std::filesystem::path path(listing.path(f));
        auto key = refused_key_of(prefix, folder, path);
        if (key == prefix) continue;
        const std::string lossy = scan_lossy(path.filename());
        auto& s = out.emplace_back();
        s.key = std::move(key);
        s.name = kovra_ridez_core::changes::names::fit_name(lossy, false).value_or(lossy);
        s.size = f.size;
        s.stamp = f.stamp;
        s.video = f.kind == walk::Kind::Video;
        s.taken_ms = f.stamp;
        s.refused = why;
    }
}

}  // namespace

std::vector<ledger::Seen> scan(const std::filesystem::path& folder, bool videos,
                               const ledger::Ledger& ledger, const Reader& read,
                               cloud::CloudFiles& cloud, std::stop_token stop,
                               lanes::FairMutex* ledger_lock) {
    const LookUp look_up = [&](const std::function<void(const ledger::Ledger&)>& look) {
        std::unique_lock<lanes::FairMutex> held;
        if (ledger_lock) held = std::unique_lock(*ledger_lock);
        look(ledger);
        return true;
    };
    return scan_over(folder, videos, look_up, read, cloud, stop);
}

std::vector<ledger::Seen> scan_over(const std::filesystem::path& folder, bool videos,
                                    const LookUp& look_up, const Reader& read,
                                    cloud::CloudFiles& cloud, std::stop_token stop) {
    const std::string prefix = folder_source(folder);
    auto listing = walk::list(folder, videos, cloud, stop);
    if (stop.stop_requested()) return {};
    const auto& found = listing.files;

    // Found paths of a plain folder are its text and plain names joined by
    // single slashes: the key, folder and name are cut from the text, made
    // once for each folder's files.
    struct Texts {
        bool plain = false;
        std::string rest;  // the folder below the walked one as lossy text, with its "/"
        std::string dir;
        std::optional<std::string> album;
    };
    // Pairing only tells folders apart by their texts: each distinct text
    // stands there as a short number rather than a copy per file.
    std::unordered_map<std::string, std::string> folder_ids;
    const auto folder_id = [&](std::string text) {
        const std::string next = std::to_string(folder_ids.size());
        return folder_ids.try_emplace(std::move(text), next).first->second;
    };
    const auto plain = scan_plain_folder(folder.native());
    std::vector<Texts> texts(listing.folders.size());
    for (std::size_t d = 0; d < texts.size(); ++d) {
        const auto& where = listing.folders[d];
        auto& t = texts[d];
        if (where.album) t.album = "folder:" + *where.album;
        if (!plain) continue;
        // A name never holds a slash nor is empty, "." or "..": one stands for all.
        walk::Listed probe;
        probe.name = "x";
        probe.folder = static_cast<std::uint32_t>(d);
        const std::string path = listing.path(probe);
        const auto rest = scan_rest(*plain, path);
        if (!rest) continue;
        t.plain = true;
        scan_append(t.rest, rest->substr(0, rest->size() - 1));
        t.dir = folder_id(photometa::text::utf8_lossy(scan_bytes(std::string_view(path).substr(0, path.size() - 2))));
    }

    std::vector<std::string> keys(found.size());
    std::vector<std::string> dir_texts(found.size()), name_texts(found.size());
    // What the ledger knows of each file unchanged, whose facts stand in for
    // the file's; the facts read otherwise.
    std::vector<std::optional<Known>> known(found.size());
    // The facts read, for the files the ledger did not know, by file.
    std::vector<photometa::Facts> facts;
    std::vector<std::uint32_t> read_at(found.size());
    std::vector<pair::Part> parts;
    parts.reserve(found.size());
    for (std::size_t at = 0; at < found.size(); at += looked_up_at_once) {
        const std::size_t upto = std::min(found.size(), at + looked_up_at_once);
        for (std::size_t i = at; i < upto; ++i) {
            const auto& f = found[i];
            const auto& t = texts[f.folder];
            if (t.plain) {
                auto& key = keys[i];
                key.reserve(prefix.size() + t.rest.size() + f.name.size());
                key = prefix;
                key += t.rest;
                scan_append(key, f.name);
                dir_texts[i] = t.dir;
                scan_append(name_texts[i], f.name);
            } else {
                const std::filesystem::path p(listing.path(f));
                keys[i] = key_of(prefix, folder, p);
                dir_texts[i] = folder_id(scan_lossy(p.parent_path()));
                name_texts[i] = scan_lossy(p.filename());
            }
        }
        // The ledger is held for lookups only, never while a file is read,
        // so the engine's other work goes on between them.
        const bool looked = look_up([&](const ledger::Ledger& ledger) {
            auto near = ledger.entries.end();
            for (std::size_t i = at; i < upto; ++i) known[i] = unchanged(ledger, near, keys[i], found[i]);
        });
        if (!looked) return {};
        for (std::size_t i = at; i < upto; ++i) {
            if (stop.stop_requested()) return {};
            const auto& f = found[i];
            std::optional<std::int64_t> taken;
            std::optional<std::string> content_id;
            bool motion_photo = false;
            if (const auto& k = known[i]) {
                taken = k->facts.captured_ms;
                content_id = k->content_id;
                motion_photo = k->facts.motion == 3u;
            } else {
                read_at[i] = static_cast<std::uint32_t>(facts.size());
                auto& fx = facts.emplace_back();
                if (!f.cloud_only) fx = read(std::filesystem::path(listing.path(f)));
                taken = fx.captured_ms;
                content_id = std::move(fx.content_id);
                motion_photo = fx.motion;
            }
            parts.push_back(pair::Part{.taken_ms = taken,
                                       .folder = std::move(dir_texts[i]),
                                       .name = std::move(name_texts[i]),
                                       .content_id = std::move(content_id),
                                       .motion = std::nullopt,
                                       .video = f.kind == walk::Kind::Video,
                                       .motion_photo = motion_photo});
        }
    }

    pair::pair(parts);

    std::vector<ledger::Seen> out;
    out.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& f = found[i];
        auto& part = parts[i];
        auto& e = known[i];
        if (e) {
            if (!part.motion) part.motion = e->facts.motion;
            if (e->facts.captured_ms) part.taken_ms = e->facts.captured_ms;
        }
        auto name = kovra_ridez_core::changes::names::fit_name(part.name, false);
        if (!name) continue;
        // Made in place: a scan's items are large and many.
        auto& s = out.emplace_back();
        s.key = std::move(keys[i]);
        s.name = std::move(*name);
        s.size = f.size;
        s.stamp = f.stamp;
        s.video = f.kind == walk::Kind::Video;
        s.taken_ms = part.taken_ms.value_or(f.stamp);
        if (!f.cloud_only || e) {
            auto& pf = s.facts.emplace();
            if (e) {
                // The facts a reader gives, as the entry keeps them.
                pf = std::move(e->facts);
            } else {
                pf = facts_alone(facts[read_at[i]]);
            }
            pf.captured_ms = part.taken_ms;
            pf.motion = part.motion;
        }
        if (const auto& album = texts[f.folder].album) s.albums.push_back(*album);
        // Pairing leaves content identifiers as they were.
        s.content_id = std::move(part.content_id);
    }
    scan_refused(out, listing, prefix, folder);
    return out;
}

std::string key_of(std::string_view prefix, const std::filesystem::path& folder,
                   const std::filesystem::path& path) {
    std::string out(prefix);
    // Every file of a scan takes this way: taking paths apart costs more than the lstat.
    if (const auto rest = scan_below(folder.native(), path.native())) {
        out += photometa::text::utf8_lossy(scan_bytes(*rest));
        return out;
    }
    const auto rel = path.lexically_relative(folder);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return out;
    out += scan_lossy(rel);
    return out;
}

std::string refused_key_of(std::string_view prefix, const std::filesystem::path& folder,
                           const std::filesystem::path& path) {
    std::string out(prefix);
    std::string rel;
    if (const auto rest = scan_below(folder.native(), path.native())) {
        rel = *rest;
    } else {
        const auto taken_apart = path.lexically_relative(folder);
        if (taken_apart.empty() || taken_apart == "." || *taken_apart.begin() == "..") return out;
        rel = taken_apart.native();
    }
    scan_escape(out, rel);
    out += '/';
    return out;
}

std::optional<std::string> path_of(std::string_view key) {
    if (!key.starts_with("folder:")) return std::nullopt;
    return std::string(key.substr(7));
}

upload::photo::PhotoFacts facts_alone(const photometa::Facts& facts) {
    return upload::photo::PhotoFacts::from(facts);
}

}  // namespace ridez_desktop::backup::scan

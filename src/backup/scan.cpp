#include "backup/scan.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "backup/pair.hpp"
#include "backup/store.hpp"
#include "backup/walk.hpp"
#include "changes/names.hpp"
#include "photometa/text.hpp"

namespace ridez_desktop::backup::scan {

namespace {

kovra_ridez_core::ByteView scan_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string scan_lossy(const std::filesystem::path& p) { return photometa::text::utf8_lossy(scan_bytes(p.native())); }

// What the ledger remembers of an unchanged file, so it need not be read again.
const ledger::Entry* unchanged(const ledger::Ledger& ledger, const std::string& key, const walk::Found& f) {
    const auto it = ledger.entries.find(key);
    if (it == ledger.entries.end()) return nullptr;
    const auto& e = it->second;
    if (e.size != f.size || e.stamp != f.stamp || !e.facts) return nullptr;
    return &e;
}

photometa::Facts facts_of(const ledger::Entry& e) {
    photometa::Facts out;
    const auto& pf = *e.facts;
    out.captured_ms = pf.captured_ms;
    if (pf.location) out.location = photometa::Location{pf.location->latitude, pf.location->longitude};
    out.duration_ms = pf.duration_ms;
    out.camera = pf.camera;
    out.width = pf.width;
    out.height = pf.height;
    out.content_id = e.content_id;
    out.motion = pf.motion == 3u;
    return out;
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

struct Hint {
    std::optional<std::uint32_t> motion;
    std::optional<std::int64_t> captured_ms;
};

}  // namespace

std::vector<ledger::Seen> scan(const std::filesystem::path& folder, bool videos,
                               const ledger::Ledger& ledger, const Reader& read,
                               cloud::CloudFiles& cloud) {
    const std::string prefix = folder_source(folder);
    const auto found = walk::walk(folder, videos, cloud);

    std::vector<std::string> keys;
    std::vector<photometa::Facts> facts;
    std::vector<std::optional<Hint>> hints;
    std::vector<pair::Part> parts;
    keys.reserve(found.size());
    facts.reserve(found.size());
    hints.reserve(found.size());
    parts.reserve(found.size());
    // Found paths of a plain folder are its text and plain names joined by
    // single slashes: the key, folder and name are cut from the text, and the
    // folder's text is made once for the files side by side in it.
    const auto plain = scan_plain_folder(folder.native());
    std::string_view last_dir;
    std::string last_dir_text;
    for (const auto& f : found) {
        const std::string_view path = f.path.native();
        const auto rest = plain ? scan_rest(*plain, path) : std::nullopt;
        std::string dir_text, name_text;
        if (rest) {
            std::string key(prefix);
            key += photometa::text::utf8_lossy(scan_bytes(*rest));
            keys.push_back(std::move(key));
            const auto slash = path.rfind('/');
            const auto dir = path.substr(0, slash);
            if (dir != last_dir) {
                last_dir = dir;
                last_dir_text = photometa::text::utf8_lossy(scan_bytes(dir));
            }
            dir_text = last_dir_text;
            name_text = photometa::text::utf8_lossy(scan_bytes(path.substr(slash + 1)));
        } else {
            keys.push_back(key_of(prefix, folder, f.path));
            dir_text = scan_lossy(f.path.parent_path());
            name_text = scan_lossy(f.path.filename());
        }
        const auto* known = unchanged(ledger, keys.back(), f);
        if (known) {
            facts.push_back(facts_of(*known));
            hints.push_back(Hint{known->facts->motion, known->facts->captured_ms});
        } else {
            facts.push_back(f.cloud_only ? photometa::Facts{} : read(f.path));
            hints.emplace_back();
        }
        const auto& fx = facts.back();
        parts.push_back(pair::Part{.taken_ms = fx.captured_ms,
                                   .folder = std::move(dir_text),
                                   .name = std::move(name_text),
                                   .content_id = fx.content_id,
                                   .motion = std::nullopt,
                                   .video = f.kind == walk::Kind::Video,
                                   .motion_photo = fx.motion});
    }

    pair::pair(parts);

    std::vector<ledger::Seen> out;
    out.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& f = found[i];
        auto& part = parts[i];
        if (const auto& hint = hints[i]) {
            if (!part.motion) part.motion = hint->motion;
            if (hint->captured_ms) part.taken_ms = hint->captured_ms;
        }
        auto name = kovra_ridez_core::changes::names::fit_name(part.name, false);
        if (!name) continue;
        ledger::Seen s;
        s.key = std::move(keys[i]);
        s.name = std::move(*name);
        s.size = f.size;
        s.stamp = f.stamp;
        s.video = f.kind == walk::Kind::Video;
        s.taken_ms = part.taken_ms.value_or(f.stamp);
        if (!f.cloud_only || hints[i]) {
            auto pf = facts_alone(facts[i]);
            pf.captured_ms = part.taken_ms;
            pf.motion = part.motion;
            s.facts = std::move(pf);
        }
        if (f.album) s.albums.push_back("folder:" + *f.album);
        s.content_id = std::move(facts[i].content_id);
        out.push_back(std::move(s));
    }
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

std::optional<std::string> path_of(std::string_view key) {
    if (!key.starts_with("folder:")) return std::nullopt;
    return std::string(key.substr(7));
}

upload::photo::PhotoFacts facts_alone(const photometa::Facts& facts) {
    return upload::photo::PhotoFacts::from(facts);
}

}  // namespace ridez_desktop::backup::scan

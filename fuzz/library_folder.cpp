// The photo library of a system without one, a folder standing in for it,
// over a real folder made from the input (tree.hpp: pictures and videos with
// any names, bytes and times, albums, links and pipes). Its walk and pairing
// put every media file the walk finds into exactly one asset, under a slot
// of its own, with an id and an album that its main file gives; each id is
// found again; and the library made over it lists the same assets.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/apple.hpp"
#include "backup/stand_in.hpp"
#include "backup/walk.hpp"
#include "cloud/cloud.hpp"
#include "lanes/clock.hpp"
#include "tree.hpp"

namespace fs = std::filesystem;
namespace backup = ridez_desktop::backup;
namespace raw = photokit::raw;

namespace {

struct Walked {
    const backup::walk::Found* found;
    std::string rel;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kovra_fuzz::Tree tree("library-folder");
    kovra_fuzz::Input in(data, size);
    tree.build(in);
    const fs::path root = tree.root();

    ridez_desktop::cloud::SystemCloud cloud;
    const auto found = backup::walk::walk(root, true, cloud);
    std::map<std::string, Walked> by_id;  // the id a file would give its asset
    std::multiset<std::pair<std::string, std::uint64_t>> files;
    for (const auto& f : found) {
        const std::string rel = f.path.lexically_relative(root).generic_string();
        if (!by_id.emplace(backup::stand_in::id_of(rel), Walked{&f, rel}).second) std::abort();
        files.emplace(f.path.filename().string(), f.size);
    }

    auto library = std::make_shared<backup::stand_in::FolderLibrary>(root);
    const auto assets = library->fetch_assets(false, 0);
    std::multiset<std::pair<std::string, std::uint64_t>> placed;
    std::set<std::string> ids;
    for (const auto& a : assets) {
        if (!ids.insert(a.local_id).second || a.resources.empty()) std::abort();
        std::set<int> types;
        bool main_among = false;
        const auto main = by_id.find(a.local_id);
        if (main == by_id.end()) std::abort();
        for (const auto& r : a.resources) {
            if (!types.insert(r.type).second) std::abort();
            if (!r.file_size) std::abort();
            placed.emplace(r.filename, *r.file_size);
            if (r.filename == main->second.found->path.filename().string() &&
                r.file_size == main->second.found->size)
                main_among = true;
        }
        if (!main_among) std::abort();
        const auto again = library->find_asset(a.local_id, 0);
        if (!again || again->local_id != a.local_id || again->resources.size() != a.resources.size())
            std::abort();
    }
    if (placed != files) std::abort();

    // Each asset in the album of its main file's folder, and in no other.
    std::map<std::string, std::string> album_of;
    for (const auto& album : library->fetch_albums(raw::regular_album, false, 0)) {
        if (!album.title || album.title->empty()) std::abort();
        for (const auto& id : album.assets)
            if (!ids.contains(id) || !album_of.emplace(id, album.local_id).second) std::abort();
    }
    for (const auto& a : assets) {
        const auto& album = by_id.at(a.local_id).found->album;
        const auto it = album_of.find(a.local_id);
        if (album ? it == album_of.end() || it->second != backup::stand_in::id_of(*album)
                  : it != album_of.end())
            std::abort();
    }

    // What the backup reads: the same assets, by the same ids.
    backup::apple::PhotoKit kit(library, std::make_shared<ridez_desktop::lanes::SystemClock>());
    const auto listed = kit.assets(true, false, false);
    if (!listed) std::abort();
    std::set<std::string> listed_ids;
    for (const auto& a : *listed) listed_ids.insert(a.id);
    if (listed_ids != ids) std::abort();
    return 0;
}

/*
 * Turns the media files under one root folder into photo-library assets and serves their bytes and
 * previews by asset id. list() walks the root, groups each folder's files into assets and leaves
 * the result in last_, where built() looks ids up for the data and render requests. Ids are hashes
 * of root-relative paths, so they stay the same between walks while a file keeps its place. mu_
 * guards last_, the facts cache and the request table, and is not held while a folder is walked or
 * a file read. Data is streamed on a detached thread that shares a cancel flag with the request
 * table.
 */
#include "backup/stand_in.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "backup/apple.hpp"
#include "backup/library.hpp"
#include "backup/pair.hpp"
#include "backup/walk.hpp"
#include "bytes.hpp"
#include "cloud/cloud.hpp"
#include "lanes/clock.hpp"
#include "photometa/photometa.hpp"
#include "prim/hash.hpp"
#include "render/frames.hpp"

namespace ridez_desktop::backup {

namespace stand_in {

namespace {

using photokit::raw::Asset;
using photokit::Part;

// The read buffer, 1 MiB: the largest piece a data handler gets, and the distance between two
// looks at the cancel flag.
constexpr std::size_t chunk_size = 1 << 20;

std::mutex folder_mu;
std::optional<std::filesystem::path> chosen_folder;

// The numbers are those of PhotoKit's PHAssetResourceType, fixed by that interface; they say
// nothing about which file is preferred.
int type_of(Part part) {
    switch (part) {
        case Part::Photo: return 1;
        case Part::Video: return 2;
        case Part::PairedVideo: return 9;
        case Part::AlternatePhoto: return 4;
        case Part::EditedPhoto: return 5;
        case Part::EditedVideo: return 6;
        case Part::EditedPairedVideo: return 10;
    }
    return 0;
}

// A name counts as edited when without_edit changes its stem; the extension plays no part.
bool edit_marked(std::string_view name) {
    const auto stem = pair::split(name).stem;
    return pair::without_edit(stem) != stem;
}

// The grouping below keeps pointers to these, so the vectors that hold them must not change while
// assets are built.
struct File {
    walk::Found found;
    std::string name;
    photometa::Facts facts;
};

// The files of one asset by slot; a file whose slot is taken waits for the
// next asset, so every file keeps a key of its own.
struct Slots {
    // Kept in the order of Part, which becomes the order of an asset's resources and files.
    std::map<Part, const File*> by_part;
    std::vector<const File*> overflow;
    // The first file keeps the slot: of two edited stills, one becomes EditedPhoto and the other
    // goes to overflow.
    void put(Part p, const File* f) {
        if (!by_part.try_emplace(p, f).second) overflow.push_back(f);
    }
};

// Purely lexical, with forward slashes: no link is resolved, so the id hashed from this text
// depends on how both paths are spelled.
std::string relative_text(const std::filesystem::path& root, const std::filesystem::path& p) {
    return p.lexically_relative(root).generic_string();
}

}  // namespace

void set_folder(std::optional<std::filesystem::path> f) {
    std::lock_guard lock(folder_mu);
    chosen_folder = std::move(f);
}

std::optional<std::filesystem::path> folder() {
    {
        std::lock_guard lock(folder_mu);
        if (chosen_folder) return chosen_folder;
    }
    const char* env = std::getenv("KOVRA_PHOTO_LIBRARY");
    // An empty variable counts as unset.
    if (!env || !*env) return std::nullopt;
    return std::filesystem::path(env);
}

// Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 digits. Only the layout
// is that of a UUID: no version bits are set.
std::string id_of(std::string_view rel) {
    const auto d = kovra_ridez_core::prim::sha256(kovra_ridez_core::ByteView(
        reinterpret_cast<const std::uint8_t*>(rel.data()), rel.size()));
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

FolderLibrary::FolderLibrary(std::filesystem::path root) : root_(std::move(root)) {}

// Opens the folder anew on every call, so the answer follows a change of mount or permissions. In
// PhotoKit's status numbers 2 is denied and 3 is authorized.
long FolderLibrary::authorization_status() {
    DIR* d = ::opendir(root_.c_str());
    if (!d) return 2;
    ::closedir(d);
    return 3;
}

// There is no prompt to wait for: the answer runs on the calling thread before this returns.
void FolderLibrary::request_authorization(std::function<void(long)> answer) {
    answer(authorization_status());
}

// A cached entry holds only while size and stamp both match. The file is read without the lock, so
// two threads may read the same file at once; the later one to finish leaves its facts.
photometa::Facts FolderLibrary::facts(const std::filesystem::path& path, std::uint64_t size,
                                      std::int64_t stamp) {
    {
        std::lock_guard lock(mu_);
        if (auto it = facts_.find(path); it != facts_.end() && std::get<0>(it->second) == size &&
                                         std::get<1>(it->second) == stamp)
            return std::get<2>(it->second);
    }
    auto f = photometa::read(path);
    std::lock_guard lock(mu_);
    facts_[path] = {size, stamp, f};
    return f;
}

// Builds the whole library anew; only the facts come from the cache. A caller still holding an
// earlier list keeps it unchanged, since each call makes a separate one.
std::shared_ptr<const std::vector<FolderLibrary::Built>> FolderLibrary::list() {
    cloud::SystemCloud cloud;
    const auto found = walk::walk(root_, true, cloud);

    // By folder, in path order.
    std::map<std::filesystem::path, std::vector<File>> folders;
    for (const auto& f : found) {
        File file{f, f.path.filename().string(), facts(f.path, f.size, f.stamp)};
        folders[f.path.parent_path()].push_back(std::move(file));
    }

    auto out = std::make_shared<std::vector<Built>>();
    // Makes one asset; the files must not be empty. The main file is the Photo, else the Video,
    // else the first slot filled, and gives the id, kind, capture time, size, place and album.
    auto make = [&](const std::map<Part, const File*>& files) {
        Built b;
        const File* main = nullptr;
        for (Part want : {Part::Photo, Part::Video})
            if (auto it = files.find(want); !main && it != files.end()) main = it->second;
        if (!main) main = files.begin()->second;
        // The newest stamp among the files becomes the modification time, so an edit laid beside
        // an old still shows as a change of the asset.
        std::int64_t newest = main->found.stamp;
        for (const auto& [part, f] : files) {
            b.asset.resources.push_back({type_of(part), f->name, f->found.size});
            b.files.push_back(f->found.path);
            newest = std::max(newest, f->found.stamp);
        }
        const bool video = main->found.kind == walk::Kind::Video;
        // Moving or renaming the main file makes a new asset, while an edit added beside it leaves
        // the id alone.
        b.asset.local_id = id_of(relative_text(root_, main->found.path));
        b.asset.media_type = video ? photokit::raw::video : photokit::raw::image;
        // Milliseconds become seconds, 1500 giving 1.5. Without a capture time the file's stamp is
        // used.
        b.asset.created_s = static_cast<double>(main->facts.captured_ms.value_or(main->found.stamp)) / 1000.0;
        b.asset.modified_s = static_cast<double>(newest) / 1000.0;
        if (video && main->facts.duration_ms)
            b.asset.duration_s = static_cast<double>(*main->facts.duration_ms) / 1000.0;
        if (main->facts.location)
            b.asset.coordinate = std::pair{main->facts.location->latitude, main->facts.location->longitude};
        b.asset.pixel_width = main->facts.width.value_or(0);
        b.asset.pixel_height = main->facts.height.value_or(0);
        b.album = main->found.album;
        out->push_back(std::move(b));
    };

    for (const auto& [dir, files] : folders) {
        // Stills by lower-cased pairing stem, in path order.
        std::map<std::string, std::vector<const File*>> stills;
        std::map<std::string, std::string> still_of_content;  // content id -> stem
        std::vector<const File*> videos;
        for (const auto& f : files) {
            if (f.found.kind == walk::Kind::Video) {
                videos.push_back(&f);
                continue;
            }
            const auto stem = pair::lower(pair::base(f.name));
            stills[stem].push_back(&f);
            // The first still with an identifier keeps it; a later still with the same one does
            // not draw the videos to its own stem.
            if (f.facts.content_id) still_of_content.try_emplace(*f.facts.content_id, stem);
        }
        std::map<std::string, std::vector<const File*>> joined;
        std::map<std::string, std::vector<const File*>> alone;
        // A video joins stills only through an identifier that a still of the same folder carries.
        // A matching name alone leaves it on its own.
        for (const File* v : videos) {
            if (v->facts.content_id)
                if (auto it = still_of_content.find(*v->facts.content_id); it != still_of_content.end()) {
                    joined[it->second].push_back(v);
                    continue;
                }
            alone[pair::lower(pair::base(v->name))].push_back(v);
        }

        for (const auto& [stem, group] : stills) {
            std::vector<const File*> left = group;
            std::vector<const File*> paired = joined[stem];
            // Each round makes one asset and passes the files left over to the next. Three
            // unedited stills of one stem give a Photo with an AlternatePhoto, then a second asset
            // with the third as its Photo. A round places at least one still, so the loop ends.
            while (!left.empty() || !paired.empty()) {
                if (left.empty()) {  // videos past their slots stand alone
                    for (const File* v : paired) alone[pair::lower(pair::base(v->name))].push_back(v);
                    break;
                }
                Slots s;
                const File* plain = nullptr;
                // The Photo slot goes to the first unedited still that is not raw, else to the
                // first unedited raw one. With a raw file and a JPEG of one stem the JPEG is the
                // photo and the raw file the alternate. If all are edited, the slot stays empty.
                for (const File* f : left)
                    if (!edit_marked(f->name) && !pair::is_raw(pair::split(f->name).ext)) {
                        plain = f;
                        break;
                    }
                if (!plain)
                    for (const File* f : left)
                        if (!edit_marked(f->name)) {
                            plain = f;
                            break;
                        }
                for (const File* f : left) {
                    if (f == plain) s.put(Part::Photo, f);
                    else s.put(edit_marked(f->name) ? Part::EditedPhoto : Part::AlternatePhoto, f);
                }
                std::vector<const File*> more_videos;
                for (const File* v : paired) {
                    const Part p = edit_marked(v->name) ? Part::EditedPairedVideo : Part::PairedVideo;
                    // Not put(), whose overflow must hold stills alone: it becomes the next
                    // round's left.
                    if (!s.by_part.try_emplace(p, v).second) more_videos.push_back(v);
                }
                make(s.by_part);
                left = std::move(s.overflow);
                paired = std::move(more_videos);
            }
        }
        // Runs after the stills, which may still add videos to these groups. Those were appended
        // at the end, hence the sort.
        for (auto& [stem, group] : alone) {
            std::sort(group.begin(), group.end(),
                      [](const File* a, const File* b) { return a->found.path < b->found.path; });
            std::vector<const File*> left = group;
            while (!left.empty()) {
                Slots s;
                // One asset takes one unedited and one edited video; two unedited videos of one
                // stem become two assets.
                for (const File* v : left) s.put(edit_marked(v->name) ? Part::EditedVideo : Part::Video, v);
                make(s.by_part);
                left = std::move(s.overflow);
            }
        }
    }
    // The list is shared only once complete, and is not changed afterwards.
    std::lock_guard lock(mu_);
    last_ = out;
    return out;
}

std::vector<Asset> FolderLibrary::fetch_assets(bool, unsigned) {
    std::vector<Asset> out;
    for (const auto& b : *list()) out.push_back(b.asset);
    return out;
}

// Subfolders count as regular albums, so any other subtype has none. An album's assets are those
// whose main file lies in its folder.
std::vector<photokit::raw::Album> FolderLibrary::fetch_albums(int subtype, bool, unsigned) {
    if (subtype != photokit::raw::regular_album) return {};
    std::map<std::string, photokit::raw::Album> by_folder;
    for (const auto& b : *list()) {
        if (!b.album) continue;
        auto& a = by_folder[*b.album];
        // An empty id marks a folder met for the first time.
        if (a.local_id.empty()) {
            a.local_id = id_of(*b.album);
            // The title is the last part of the path, "Rome" for "Trips/Rome", while the id comes
            // from the whole path and keeps two folders named Rome apart.
            const auto slash = b.album->rfind('/');
            a.title = slash == std::string::npos ? *b.album : b.album->substr(slash + 1);
        }
        a.assets.push_back(b.asset.local_id);
    }
    std::vector<photokit::raw::Album> out;
    for (auto& [_, a] : by_folder) out.push_back(std::move(a));
    return out;
}

std::map<std::string, std::string> FolderLibrary::cloud_ids(const std::vector<std::string>&) { return {}; }

// Tries the last list first, so a hit is as old as that list. A miss walks the folder again; with
// no list yet, an unknown id costs two walks.
std::optional<FolderLibrary::Built> FolderLibrary::built(const std::string& id) {
    std::shared_ptr<const std::vector<Built>> seen;
    {
        std::lock_guard lock(mu_);
        seen = last_;
    }
    for (int pass = 0; pass < 2; ++pass) {
        if (!seen) seen = list();
        for (const auto& b : *seen)
            if (b.asset.local_id == id) return b;
        seen.reset();
    }
    return std::nullopt;
}

std::optional<Asset> FolderLibrary::find_asset(const std::string& id, unsigned) {
    auto b = built(id);
    if (!b) return std::nullopt;
    return b->asset;
}

// The handlers run on a thread of their own and may be called before the caller has the number.
// finished comes exactly once, as the last call, whether the request succeeds, fails or is
// cancelled.
std::uint64_t FolderLibrary::request_data(const std::string& id, std::size_t index, bool,
                                          photokit::raw::Handlers handlers) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t number;
    {
        std::lock_guard lock(mu_);
        number = next_request_++;
        requests_[number] = cancelled;
    }
    std::optional<std::filesystem::path> file;
    // Looked up on the calling thread, which may walk the folder. An unknown id or an index past
    // the end leaves no file and is reported as ENOENT.
    if (auto b = built(id); b && index < b->files.size()) file = b->files[index];
    std::thread([file, cancelled, h = std::move(handlers)]() mutable {
        if (!file) {
            h.finished(std::pair<std::string, long>("NSPOSIXErrorDomain", ENOENT));
            return;
        }
        const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            h.finished(std::pair<std::string, long>("NSPOSIXErrorDomain", errno));
            return;
        }
        struct stat st {};
        ::fstat(fd, &st);
        // A size of 0 becomes 1, so that the division below never has a zero divisor.
        const double total = st.st_size > 0 ? static_cast<double>(st.st_size) : 1.0;
        std::vector<std::uint8_t> buf(chunk_size);
        std::uint64_t done = 0;
        long error = 0;
        while (!*cancelled) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0) {
                // A read broken off by a signal has lost nothing and is tried again.
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (n == 0) break;
            done += static_cast<std::uint64_t>(n);
            // The span points into buf, which the next read overwrites: a handler must use or copy
            // the bytes before it returns.
            h.data(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
            // Capped, since a file that grows while it is read would pass 1.
            h.progress(std::min(1.0, static_cast<double>(done) / total));
        }
        ::close(fd);
        // Cancellation is looked at first, so a cancel during the last read is reported as such
        // even when all bytes were delivered.
        if (*cancelled)
            h.finished(std::pair<std::string, long>("PHPhotosErrorDomain", 3072));
        else if (error)
            h.finished(std::pair<std::string, long>("NSPOSIXErrorDomain", error));
        else
            h.finished(std::nullopt);
    }).detach();
    return number;
}

// The thread holds the flag too, so the table can drop it here. A second cancel of the same
// number, or an unknown one, does nothing.
void FolderLibrary::cancel_request(std::uint64_t request) {
    std::lock_guard lock(mu_);
    if (auto it = requests_.find(request); it != requests_.end()) {
        it->second->store(true);
        requests_.erase(it);
    }
}

bool FolderLibrary::render(const std::string& id, const std::filesystem::path& destination,
                           std::uint32_t size) {
    auto b = built(id);
    if (!b || b->files.empty()) return false;
    return render::media_jpeg(b->files.front(), destination, size);
}

bool FolderLibrary::render_file(const std::filesystem::path& source,
                                const std::filesystem::path& destination, std::uint32_t size) {
    return render::media_jpeg(source, destination, size);
}

}  // namespace stand_in

namespace library {

// Null when no folder is chosen. The weak pointer keeps no backend alive by itself: one still in
// use is shared again for the same root, and another root gets a new one.
std::shared_ptr<Library> system() {
    const auto root = stand_in::folder();
    if (!root) return nullptr;
    static std::mutex mu;
    static std::weak_ptr<stand_in::FolderLibrary> kept;
    static std::filesystem::path kept_root;
    std::shared_ptr<stand_in::FolderLibrary> backend;
    {
        // One backend per folder keeps its facts between scans.
        std::lock_guard lock(mu);
        backend = kept_root == *root ? kept.lock() : nullptr;
        if (!backend) {
            backend = std::make_shared<stand_in::FolderLibrary>(*root);
            kept = backend;
            kept_root = *root;
        }
    }
    return std::make_shared<apple::PhotoKit>(backend, std::make_shared<lanes::SystemClock>());
}

}  // namespace library

}  // namespace ridez_desktop::backup

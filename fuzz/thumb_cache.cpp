// Thumbnail cache files: a picture the input chooses sealed as the cache
// seals it, then edited, or raw bytes, lying in a version's cache file that a
// fresh cache reads. An untouched file gives the picture back; whatever else
// is read, the cache answers without failing. With bit 0x40 of the mode the
// bytes are also put into a cache (on disk, in a folder already at its limit
// with bit 0x20, so the put prunes it; and in memory only) and read back by a
// fresh one: what was put comes back, and a pruned folder keeps its limit.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sealed/sealed.hpp"
#include "support.hpp"
#include "thumbs/cache.hpp"

using namespace ridez_desktop;
namespace core = kovra_ridez_core;
namespace fs = std::filesystem;

namespace {

// The cache's folder for this process, removed when it ends.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("fuzz-thumb-cache-" + std::to_string(::getpid()));
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::size_t entries(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// Tops the folder up to the cache's limit with old files, so that the next
// put has one to prune.
void fill(const fs::path& dir) {
    fs::create_directories(dir);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (std::size_t n = entries(dir); n < thumbs::folder_limit; ++n) {
        const fs::path p = dir / ("filler-" + std::to_string(n) + ".qel");
        std::ofstream(p) << "old";
        fs::last_write_time(p, old);
    }
}

void put_and_read(kovra_fuzz::Input& in, const fs::path& dir, bool full, const core::Key& key,
                  const core::Id& account, const core::Bytes& bytes) {
    const core::Id version = kovra_fuzz::id_of(static_cast<std::uint8_t>(4 + in.byte() % 8));
    const fs::path where = full ? dir / "full" : dir / "put";
    if (full) fill(where);
    thumbs::ThumbCache writer(where, key, account);
    writer.put(version, bytes);
    const thumbs::ThumbCache reader(where, key, account);
    const thumbs::Thumb back = reader.get(version);
    if (!back || *back != bytes) std::abort();
    if (full && entries(where) > thumbs::folder_limit) std::abort();

    thumbs::ThumbCache memory({}, std::nullopt, account);
    if (memory.get(version)) std::abort();
    memory.put(version, bytes);
    const thumbs::Thumb held = memory.get(version);
    if (!held || *held != bytes) std::abort();
    memory.mark_none(version);
    if (!memory.known_none(version)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const fs::path& dir = folder.path;
    kovra_fuzz::Input in(data, size);
    kovra_fuzz::CountingSource counter;
    core::random::ScopedSource scoped(counter);
    core::Key key;
    key[0] = 1;
    const core::Id account = kovra_fuzz::id_of(2);
    const core::Id version = kovra_fuzz::id_of(3);
    const sealed::Sealer sealer(key, account);

    const std::uint8_t mode = in.byte();
    core::Bytes file;
    core::Bytes picture;
    bool untouched = false;
    if (mode & 0x80) {
        const core::ByteView raw = in.rest();
        file.assign(raw.begin(), raw.end());
    } else {
        const core::ByteView plain = in.bytes(in.u16() % 4096);
        picture.assign(plain.begin(), plain.end());
        auto sealed = sealer.seal(sealed::label::thumbs, picture);
        if (!sealed) std::abort();
        file = *sealed;
        kovra_fuzz::edit(in, file);
        untouched = file == *sealed;
    }

    const thumbs::ThumbCache cache(dir, key, account);
    fs::create_directories(dir);
    std::ofstream(cache.file(version), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const thumbs::Thumb got = cache.get(version);
    if (untouched && (!got || *got != picture)) std::abort();
    if (mode & 0x40) put_and_read(in, dir, mode & 0x20, key, account, file);
    return 0;
}

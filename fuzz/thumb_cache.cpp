// Thumbnail cache files: a picture the input chooses sealed as the cache
// seals it, then edited, or raw bytes, lying in a version's cache file that a
// fresh cache reads. An untouched file gives the picture back; whatever else
// is read, the cache answers without failing.
#include <unistd.h>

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
    return 0;
}

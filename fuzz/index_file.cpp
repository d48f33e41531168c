// The index file opener over a fixed key and owner. The first byte chooses
// what the rest is: the whole file as found on disk, or a plaintext that is
// sealed here under a version byte, so the reader behind the seal is reached.
// An index that opens must write a file that opens to the same index.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "index/index.hpp"
#include "prim/aead.hpp"

namespace fs = std::filesystem;
using ridez_desktop::index::Index;
using namespace kovra_ridez_core;

namespace {

const Id owner = [] {
    Id id;
    id.fill(0x0f);
    return id;
}();

Key fixed_key() {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x40 + i);
    return k;
}

const fs::path dir = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("fuzz-index-" + std::to_string(::getpid()));
}();

Bytes sealed(std::uint8_t version, ByteView plain) {
    Bytes out = {'Q', 'E', 'L', 'X', version};
    const Bytes nonce(24, 0x24);
    out.insert(out.end(), nonce.begin(), nonce.end());
    const Bytes ad = concat({view("kovra-ridez index v1"), owner});
    Bytes body(plain.size());
    auto tag = *prim::xchacha_seal_to(fixed_key(), nonce, ad, plain, body);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

// The folder goes at the end of every run, so none is left behind in
// /dev/shm when the fuzzer stops.
struct RemovedAfter {
    ~RemovedAfter() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    const Bytes file =
        data[0] & 1 ? Bytes(rest.begin(), rest.end()) : sealed(data[0] >> 1 & 3, rest);
    fs::remove_all(dir);
    const RemovedAfter removed;
    const fs::path path = dir / "index.qel";
    fs::create_directories(dir);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    auto index = Index::open(path, owner, fixed_key());
    if (!index) std::abort();         // the file and its folder are there
    if (!fs::exists(path)) return 0;  // set aside
    if (!index->persist()) std::abort();
    auto again = Index::open(path, owner, fixed_key());
    if (!again || !fs::exists(path)) std::abort();
    // Rows are compared through their ids and links: opened metadata may hold
    // NaN, which equals nothing.
    if (again->nodes().size() != index->nodes().size() ||
        again->child_ids() != index->child_ids() || again->deferred() != index->deferred() ||
        again->pending != index->pending || again->cursor != index->cursor ||
        again->authors() != index->authors() || again->next_seq != index->next_seq)
        std::abort();
    return 0;
}

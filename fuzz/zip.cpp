// Any bytes as a whole archive file, held in memory: what the reader accepts
// lies inside the file, with every entry's bytes before the central
// directory, no two entries sharing a byte and no more entries than the
// directory has room for.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "package/io.hpp"
#include "package/zip/zip.hpp"

namespace zip = ridez_desktop::package::zip;
using ridez_desktop::package::File;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    File file(::memfd_create("fuzz-zip", MFD_CLOEXEC));
    if (file.fd() < 0) std::abort();
    if (!file.write_all({data, size})) std::abort();
    auto archive = zip::read_zip(file);
    if (!archive) {
        if (archive.error().kind != ridez_desktop::package::IoError::Kind::InvalidData)
            std::abort();
        return 0;
    }
    if (archive->comment.size() > zip::max_comment) std::abort();
    if (archive->entries.size() > size / zip::central_size) std::abort();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const auto& e : archive->entries) {
        if (e.data_offset < e.local_offset + zip::local_size) std::abort();
        if (e.data_offset > size || e.compressed_size > size - e.data_offset) std::abort();
        spans.emplace_back(e.local_offset, e.data_offset + e.compressed_size);
    }
    // No two entries share a byte.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) std::abort();
    return 0;
}

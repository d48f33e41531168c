// Any bytes as a whole archive file, held in memory: what the reader accepts
// lies inside the file, with every entry's bytes before the central
// directory and no more entries than the directory has room for.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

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
    for (const auto& e : archive->entries) {
        if (e.data_offset < e.local_offset + zip::local_size) std::abort();
        if (e.data_offset > size || e.compressed_size > size - e.data_offset) std::abort();
    }
    return 0;
}

// Sealed local files: content the input chooses sealed for a label and
// account, then edited (flips, cuts, insertions) or replaced by raw bytes, and
// opened for a label and account the input chooses. The untouched file,
// opened as what it was sealed for, gives its content back. With bit 0x40 of
// the mode the file lies on disk and is read as the stores read theirs (moved
// aside when it does not open, kept in place, or checked), under a size limit
// the input picks: a file that opens is never moved, one that does not is
// moved beside earlier copies and never over them.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "sealed/sealed.hpp"
#include "support.hpp"

using namespace ridez_desktop;
namespace core = kovra_ridez_core;

namespace {

constexpr std::string_view labels[] = {sealed::label::uploads,         sealed::label::thumbs,
                                       sealed::label::sync_pairs,      sealed::label::sharing,
                                       sealed::label::family,          sealed::label::notify,
                                       "kovra-ridez backup ledger.qel"};

// The run's folder for this process, removed when it ends.
struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("fuzz-sealed-local-" + std::to_string(::getpid()));
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::size_t entries(const std::filesystem::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

// The file read from disk by one of the readers; aborts when the reader
// broke its word about what stays and what moves.
std::optional<core::SecretBytes> from_disk(kovra_fuzz::Input& in, const sealed::Sealer& opener,
                                           std::string_view label, core::ByteView file,
                                           bool& whole) {
    static const Folder folder;
    namespace fs = std::filesystem;
    const fs::path dir = folder.path;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "state.qel";
    const std::uint8_t how = in.byte();
    // Earlier copies set aside, which a new one must never replace.
    const unsigned earlier = how >> 4 & 3;
    for (unsigned n = 1; n <= earlier; ++n)
        std::ofstream(dir / (n == 1 ? "state.qel.unreadable"
                                    : "state.qel.unreadable." + std::to_string(n)))
            << "earlier";
    if (!(how & 8)) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
    }
    const std::uint64_t limit = how & 4 ? in.u16() : sealed::limit::uploads;
    whole = !(how & 8) && file.size() <= limit;
    std::optional<core::SecretBytes> got;
    switch (how % 4) {
        case 0:
            got = opener.read(path, label, limit);
            break;
        case 1:
            got = opener.read_in_place(path, label, limit);
            break;
        case 2: {
            auto checked = opener.read_checked(path, label, limit);
            if (!checked) std::abort();  // nothing here fails to be looked up or read
            got = std::move(*checked);
            break;
        }
        default: {
            auto bytes = sealed::read_file(path, limit);
            if (!bytes) std::abort();
            if (bytes->found == sealed::FileBytes::Found::bytes && bytes->bytes.size() != file.size())
                std::abort();
            got = std::nullopt;
            if (bytes->found == sealed::FileBytes::Found::bytes) got = opener.open(label, bytes->bytes);
            if (bytes->found != sealed::FileBytes::Found::missing && !got)
                (void)sealed::set_aside(path);
        }
    }
    const bool there = !(how & 8);
    const bool moves = there && !got && how % 4 != 1;
    // Opened files and kept ones stay; a moved one takes the next free name.
    if (fs::exists(path) != (there && !moves)) std::abort();
    if (entries(dir) != earlier + (there ? 1 : 0)) std::abort();
    if (moves && !fs::exists(dir / (earlier == 0 ? std::string("state.qel.unreadable")
                                                  : "state.qel.unreadable." +
                                                        std::to_string(earlier + 1))))
        std::abort();
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    kovra_fuzz::CountingSource counter;
    core::random::ScopedSource scoped(counter);
    core::Key key;
    key[0] = 1;
    core::Id account{};
    account[0] = 2;
    const sealed::Sealer sealer(key, account);

    const std::uint8_t mode = in.byte();
    const std::string_view label = labels[mode % std::size(labels)];
    if (mode & 0x80) {
        // Raw bytes as a file.
        (void)sealer.open(label, in.rest());
        return 0;
    }
    const core::ByteView plain = in.bytes(in.u16() % 4096);
    auto file = sealer.seal(label, plain);
    if (!file) std::abort();
    core::Bytes edited = *file;
    kovra_fuzz::edit(in, edited);
    const std::uint8_t other = in.byte();
    const std::string_view open_as = other & 1 ? labels[other / 2 % std::size(labels)] : label;
    core::Id open_account = account;
    if (other & 2 && other & 4) open_account[15] ^= 1;
    const sealed::Sealer opener(key, open_account);
    bool whole = true;  // the reader got the file's bytes
    auto opened = mode & 0x40 ? from_disk(in, opener, open_as, edited, whole)
                              : opener.open(open_as, edited);
    // Only the untouched file is sure to open: the random source is a counter,
    // so edits may well rebuild another file that this key really sealed.
    const bool same = edited == *file && open_as == label && open_account == account && whole;
    if (same &&
        (!opened || !std::equal(opened->begin(), opened->end(), plain.begin(), plain.end())))
        std::abort();
    return 0;
}

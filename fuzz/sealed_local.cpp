// Sealed local files: content the input chooses sealed for a label and
// account, then edited (flips, cuts, insertions) or replaced by raw bytes, and
// opened for a label and account the input chooses. The untouched file,
// opened as what it was sealed for, gives its content back.
#include <cstdlib>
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
    auto opened = opener.open(open_as, edited);
    // Only the untouched file is sure to open: the random source is a counter,
    // so edits may well rebuild another file that this key really sealed.
    const bool same = edited == *file && open_as == label && open_account == account;
    if (same &&
        (!opened || !std::equal(opened->begin(), opened->end(), plain.begin(), plain.end())))
        std::abort();
    return 0;
}

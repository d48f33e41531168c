// Every backup journal that reads writes bytes that read as the same journal
// and write again to the same bytes.
#include <cstdlib>

#include "backup/store.hpp"

namespace backup = ridez_desktop::backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = backup::read_journal(kovra_ridez_core::ByteView(data, size));
    if (!read) return 0;
    auto bytes = backup::write_journal(*read);
    if (!bytes) std::abort();
    auto again = backup::read_journal(*bytes);
    if (!again || !(*again == *read)) std::abort();
    auto twice = backup::write_journal(*again);
    if (!twice || *twice != *bytes) std::abort();
    return 0;
}

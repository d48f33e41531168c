// Every settings record that reads writes bytes that read as the same
// settings.
#include <cstdlib>

#include "backup/store.hpp"

namespace backup = ridez_desktop::backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = backup::read_settings(kovra_ridez_core::ByteView(data, size));
    if (!read) return 0;
    auto bytes = backup::write_settings(*read);
    if (!bytes) std::abort();  // folders were read as text
    auto again = backup::read_settings(*bytes);
    if (!again || !(*again == *read)) std::abort();
    return 0;
}

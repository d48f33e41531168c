// Every ledger record that reads writes bytes that read again and write the
// same bytes.
#include <cstdlib>

#include "backup/ledger.hpp"

namespace ledger = ridez_desktop::backup::ledger;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = ledger::read(kovra_ridez_core::ByteView(data, size));
    if (!read) return 0;
    auto bytes = ledger::write(*read);
    if (!bytes) std::abort();  // what was read as text is UTF-8
    auto again = ledger::read(*bytes);
    if (!again) std::abort();
    auto twice = ledger::write(*again);
    if (!twice || *twice != *bytes) std::abort();
    return 0;
}

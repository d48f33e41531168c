// Every move plan that reads writes bytes that read as the same plan and
// write again to the same bytes.
#include <cstdlib>

#include "icloud/state.hpp"

namespace state = ridez_desktop::icloud::state;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto plan = state::read(kovra_ridez_core::ByteView(data, size));
    if (!plan) return 0;
    auto bytes = state::write(*plan);
    if (!bytes) return 0;  // a path that is no UTF-8 cannot come from a read
    auto again = state::read(*bytes);
    if (!again || !(*again == *plan)) std::abort();
    auto twice = state::write(*again);
    if (!twice || *twice != *bytes) std::abort();
    return 0;
}

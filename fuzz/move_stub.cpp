// A placeholder's name and contents: the first bytes up to a zero byte are
// the name, the rest the contents. Reading never fails hard, and a name it
// takes stands for a file whose name is the placeholder's inner part.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "icloud/scan.hpp"

namespace scan = ridez_desktop::icloud::scan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t name_size = zero ? static_cast<std::size_t>(zero - data) : size;
    const std::string_view name(reinterpret_cast<const char*>(data), name_size);
    const std::size_t rest = zero ? name_size + 1 : size;
    auto got = scan::stub(name, std::span<const std::uint8_t>(data + rest, size - rest));
    if (!got) return 0;
    if (got->first.empty() || got->first != name.substr(1, name.size() - 8)) std::abort();
    return 0;
}

// Every plain form that `NotifyDirectory::from_plain` accepts writes a form
// that reads back as the same directory and writes the same bytes again.
#include <cstdlib>

#include "notify/directory.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;
using notify::directory::NotifyDirectory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Id me = kovra_fuzz::id_of(0x11);
    auto dir = NotifyDirectory::from_plain(ByteView(data, size), me);
    if (!dir) return 0;
    auto plain = dir->plain();
    if (!plain) {
        // Only a directory too large for the seal may fail.
        if (plain.error() != Error::Format || size < notify::directory::max_plain) std::abort();
        return 0;
    }
    auto again = NotifyDirectory::from_plain(*plain, me);
    if (!again || !(*again == *dir)) std::abort();
    auto twice = again->plain();
    if (!twice || *twice != *plain) std::abort();
    return 0;
}

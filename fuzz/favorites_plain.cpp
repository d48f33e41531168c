// Every plain form that the favorites record's reader accepts writes a form
// that reads back as the same record and writes the same bytes again.
#include <cstdlib>

#include "albums/favorites.hpp"

using namespace kovra_ridez_core;
using favorites::Favorites;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = Favorites::from_plain(ByteView(data, size));
    if (!record) return 0;
    auto plain = record->plain();
    if (!plain) {
        // Only a record too large for the seal may fail.
        if (plain.error() != Error::Format) std::abort();
        return 0;
    }
    auto again = Favorites::from_plain(*plain);
    if (!again || !(*again == *record)) std::abort();
    auto twice = again->plain();
    if (!twice || *twice != *plain) std::abort();
    return 0;
}

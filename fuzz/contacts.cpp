// Every plain form that `ContactBook::from_plain` accepts writes a form that
// reads back as the same book and writes the same bytes again; merging the
// book into itself changes nothing.
#include <cstdlib>

#include "contacts.hpp"

using namespace kovra_ridez_core;
using contacts::ContactBook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto book = ContactBook::from_plain(ByteView(data, size));
    if (!book) return 0;
    auto plain = book->plain();
    if (!plain) {
        // Only a book too large for the seal may fail.
        if (plain.error() != Error::Format || size < contacts::max_plain) std::abort();
        return 0;
    }
    auto again = ContactBook::from_plain(*plain);
    if (!again || !(*again == *book)) std::abort();
    auto twice = again->plain();
    if (!twice || *twice != *plain) std::abort();
    ContactBook merged = *book;
    merged.merge(*book);
    if (!(merged == *book)) std::abort();
    return 0;
}

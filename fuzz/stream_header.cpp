// Stream headers and sealed streams from outside: the header reader, the whole
// small-object opener and the chunk reader must refuse garbage without
// crashing, and a header that parses must write back to the same 40 bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "small.hpp"
#include "stream.hpp"

using namespace kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    auto header = stream::Header::parse(input.first(std::min(size, stream::header_size)));
    if (!header) return 0;
    const auto bytes = header->bytes();
    if (!std::equal(bytes.begin(), bytes.end(), input.begin())) std::abort();

    const Key key{};
    auto plain = small::open_small_object(key, header->id, input);
    if (plain) std::abort();  // nothing but a sealed object verifies under this key

    // The body as chunks whose lengths and last flags come from the input
    // itself: one control byte, then that many bytes of chunk.
    stream::Decryptor reader(key, *header);
    Bytes out;
    ByteView rest = input.subspan(stream::header_size);
    while (!rest.empty()) {
        const std::uint8_t control = rest[0];
        rest = rest.subspan(1);
        const std::size_t take = std::min<std::size_t>(control >> 1, rest.size());
        const std::size_t before = out.size();
        auto r = reader.open_next_into(rest.first(take), (control & 1) != 0, out);
        if (!r && out.size() != before) std::abort();
        rest = rest.subspan(take);
    }
    (void)std::move(reader).finish_checked(ByteView(bytes).first(32));
    return 0;
}

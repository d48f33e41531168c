// Sealed content streams from outside. Mode 0 reads the input as raw bytes:
// the header reader, the small-object opener and the chunk reader must refuse
// garbage without crashing, and a header that parses writes back to the same
// 40 bytes. The other modes seal content the input chooses (a small object,
// or a stream of one chunk; full chunks in front of it are stream_chunks'
// business) and
// then cut, flip, drop, repeat or reorder chunks before opening: an untouched
// stream opens to its content and its content MAC, and a stream that passes
// the MAC check gave exactly that content.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "manifest/content_mac.hpp"
#include "small.hpp"
#include "stream.hpp"
#include "stream_support.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;
namespace streams = kovra_fuzz::streams;

namespace {

using streams::content_key;
using streams::fixed_header;

void raw(ByteView input) {
    auto header = stream::Header::parse(input.first(std::min(input.size(), stream::header_size)));
    if (!header) return;
    const auto bytes = header->bytes();
    if (!std::equal(bytes.begin(), bytes.end(), input.begin())) std::abort();
    const Key key{};
    if (small::open_small_object(key, header->id, input)) std::abort();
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
}

void small_object(kovra_fuzz::Input& in) {
    Id id{};
    id[0] = 9;
    const ByteView plain = in.sized(255);
    auto sealed = small::seal_small_object(content_key(), id, plain);
    if (!sealed) std::abort();
    Bytes edited = *sealed;
    kovra_fuzz::edit(in, edited);
    Id other = id;
    if (in.byte() & 1) other[1] ^= 1;
    auto opened = small::open_small_object(content_key(), other, edited);
    const bool untouched = edited == *sealed && other == id;
    if (untouched &&
        (!opened || !std::equal(opened->begin(), opened->end(), plain.begin(), plain.end())))
        std::abort();
}

void chunked(kovra_fuzz::Input& in) {
    const stream::Header header = fixed_header();
    const stream::Sealer sealer(content_key(), header);
    // One chunk reaches every check of the reader.
    const std::uint8_t shape = in.byte();
    const ByteView given = in.sized(255);
    const Bytes long_tail = streams::grown(in, shape, given);
    const ByteView tail = long_tail.empty() ? given : ByteView(long_tail);
    Bytes sealed;
    if (!sealer.seal_into(0, tail, true, sealed)) std::abort();
    std::vector<streams::Chunk> chunks;
    chunks.push_back({0, std::move(sealed), true});
    prim::Sha256 digest;
    digest.update(tail);
    const auto mac = manifest::content_mac(content_key(), digest.finish());
    streams::edit_and_open(in, std::move(chunks), header, mac, 0, tail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    switch (in.byte() % 3) {
        case 0:
            raw(in.rest());
            break;
        case 1:
            small_object(in);
            break;
        default:
            chunked(in);
    }
    return 0;
}

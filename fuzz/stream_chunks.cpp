// Sealed content streams of two or three chunks, the first ones full (4 MiB,
// sealed once and kept), the last one content the input chooses; then chunks
// are cut, flipped, dropped, repeated or reordered before opening: an
// untouched stream opens to its content and its content MAC, and a stream
// that passes the MAC check gave exactly that content. Each run opens and
// hashes megabytes, so this shape has a target of its own and stream_header
// spends its runs on one-chunk streams.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "manifest/content_mac.hpp"
#include "stream.hpp"
#include "stream_support.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;
namespace streams = kovra_fuzz::streams;

namespace {

using streams::content_key;
using streams::fixed_header;

// Full 4 MiB chunks are costly to seal and hash; the first two of the fixed
// stream are sealed once, with the content digest after none, one and two.
struct FullChunks {
    std::vector<Bytes> sealed;
    std::vector<prim::Sha256> digest_after;
};

const FullChunks& full_chunks() {
    static const FullChunks chunks = [] {
        FullChunks out;
        const stream::Sealer sealer(content_key(), fixed_header());
        const Bytes plain(stream::chunk_size, 0x61);
        out.digest_after.emplace_back();
        for (std::uint64_t i = 0; i < 2; ++i) {
            Bytes c;
            if (!sealer.seal_into(i, plain, false, c)) std::abort();
            out.sealed.push_back(std::move(c));
            out.digest_after.push_back(out.digest_after.back());
            out.digest_after.back().update(plain);
        }
        return out;
    }();
    return chunks;
}

void chunked(kovra_fuzz::Input& in) {
    const stream::Header header = fixed_header();
    const stream::Sealer sealer(content_key(), header);
    const std::uint8_t shape = in.byte();
    const std::size_t count = shape % 2 + 2;
    const ByteView given = in.sized(255);
    const Bytes long_tail = streams::grown(in, shape, given);
    // Only a stream of one chunk may end in an empty one.
    static const std::uint8_t one = 0x62;
    const ByteView tail = !long_tail.empty() ? ByteView(long_tail)
                          : !given.empty()   ? given
                                             : ByteView(&one, 1);
    std::vector<streams::Chunk> chunks;
    prim::Sha256 digest = full_chunks().digest_after[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i)
        chunks.push_back({i, full_chunks().sealed[i], false});
    Bytes last;
    if (!sealer.seal_into(count - 1, tail, true, last)) std::abort();
    chunks.push_back({count - 1, std::move(last), true});
    digest.update(tail);
    const auto mac = manifest::content_mac(content_key(), digest.finish());
    streams::edit_and_open(in, std::move(chunks), header, mac, count - 1, tail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    chunked(in);
    return 0;
}

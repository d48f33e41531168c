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
#include "support.hpp"

using namespace kovra_ridez_core;

namespace {

const Key& content_key() {
    static const Key key = [] {
        Key k;
        k[0] = 0x5a;
        return k;
    }();
    return key;
}

stream::Header fixed_header() {
    stream::Header h;
    h.id[0] = 1;
    h.nonce_prefix[0] = 2;
    return h;
}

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
    // A last chunk of more than one piece is opened piece by piece, as a full
    // one is.
    const std::uint8_t shape = in.byte();
    const std::size_t count = shape % 2 + 2;
    const ByteView given = in.sized(255);
    Bytes grown;
    if (shape & 0x40 && !given.empty()) {
        const std::size_t size = 64 * 1024 + given.size() * in.byte();
        grown.reserve(size);
        while (grown.size() < size)
            grown.insert(grown.end(), given.begin(),
                         given.begin() + static_cast<std::ptrdiff_t>(
                                             std::min(given.size(), size - grown.size())));
    }
    // Only a stream of one chunk may end in an empty one.
    static const std::uint8_t one = 0x62;
    const ByteView tail = !grown.empty()   ? ByteView(grown)
                          : !given.empty() ? given
                                           : ByteView(&one, 1);
    struct Chunk {
        std::uint64_t index;
        Bytes sealed;
        bool last;
    };
    std::vector<Chunk> chunks;
    prim::Sha256 digest = full_chunks().digest_after[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i)
        chunks.push_back({i, full_chunks().sealed[i], false});
    Bytes last;
    if (!sealer.seal_into(count - 1, tail, true, last)) std::abort();
    chunks.push_back({count - 1, std::move(last), true});
    digest.update(tail);
    const auto mac = manifest::content_mac(content_key(), digest.finish());

    // Edits: flip or cut a chunk, drop one, repeat one, swap two, or change
    // which chunk the reader is told is the last.
    bool changed = false;
    const std::size_t edits = in.byte() % 4;
    for (std::size_t e = 0; e < edits && !in.empty() && !chunks.empty(); ++e) {
        const std::uint8_t what = in.byte();
        const std::size_t at = in.byte() % chunks.size();
        Chunk& c = chunks[at];
        if (c.sealed.empty()) continue;
        switch (what % 6) {
            case 0:
                c.sealed[in.u16() % c.sealed.size()] ^= static_cast<std::uint8_t>(in.byte() | 1);
                break;
            case 1:
                c.sealed.resize(in.u16() % c.sealed.size());
                break;
            case 2:
                chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 3:
                if (chunks.size() < 4)
                    chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            case 4:
                std::swap(c, chunks[in.byte() % chunks.size()]);
                break;
            default:
                c.last = !c.last;
        }
        changed = true;
    }
    stream::Decryptor reader(content_key(), header);
    Bytes out;
    bool all_opened = true;
    for (const auto& c : chunks) {
        const std::size_t before = out.size();
        auto r = reader.open_next_into(c.sealed, c.last, out);
        if (!r) {
            if (out.size() != before) std::abort();
            all_opened = false;
            break;
        }
    }
    // The content MAC holds only for this run's content: whatever order or
    // edits led there, a finished stream gave exactly that content.
    auto finished = std::move(reader).finish_checked(mac);
    if (!changed && (!all_opened || !finished)) std::abort();
    if (finished) {
        if (out.size() != (count - 1) * stream::chunk_size + tail.size()) std::abort();
        if (!std::equal(tail.begin(), tail.end(),
                        out.end() - static_cast<std::ptrdiff_t>(tail.size())))
            std::abort();
        if (std::any_of(out.begin(), out.end() - static_cast<std::ptrdiff_t>(tail.size()),
                        [](std::uint8_t b) { return b != 0x61; }))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    chunked(in);
    return 0;
}

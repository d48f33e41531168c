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
    // One chunk reaches every check of the reader. A chunk of more than one
    // piece is opened piece by piece, as a full one is.
    const std::uint8_t shape = in.byte();
    constexpr std::size_t count = 1;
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
    const ByteView tail = grown.empty() ? given : ByteView(grown);
    struct Chunk {
        std::uint64_t index;
        Bytes sealed;
        bool last;
    };
    std::vector<Chunk> chunks;
    prim::Sha256 digest;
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

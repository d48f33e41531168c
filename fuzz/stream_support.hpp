// What the two stream targets share: the fixed key and header, the last
// chunk's content grown from the input, and the edits made to a sealed
// stream before it is opened, with the checks on what the reader gave.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "stream.hpp"
#include "support.hpp"

namespace kovra_fuzz::streams {

using namespace kovra_ridez_core;

inline const Key& content_key() {
    static const Key key = [] {
        Key k;
        k[0] = 0x5a;
        return k;
    }();
    return key;
}

inline stream::Header fixed_header() {
    stream::Header h;
    h.id[0] = 1;
    h.nonce_prefix[0] = 2;
    return h;
}

// With bit 0x40 of `shape`, `given` repeated past 64 KiB, so the chunk is
// opened piece by piece as a full one is; else nothing.
inline Bytes grown(Input& in, std::uint8_t shape, ByteView given) {
    Bytes out;
    if (!(shape & 0x40) || given.empty()) return out;
    const std::size_t size = 64 * 1024 + given.size() * in.byte();
    out.reserve(size);
    while (out.size() < size)
        out.insert(out.end(), given.begin(),
                   given.begin() +
                       static_cast<std::ptrdiff_t>(std::min(given.size(), size - out.size())));
    return out;
}

struct Chunk {
    std::uint64_t index;
    Bytes sealed;
    bool last;
};

// Flips or cuts a chunk, drops one, repeats one, swaps two, or changes which
// chunk the reader is told is the last; then opens the stream. An untouched
// stream must open to its content and `mac`; a stream that passes the MAC
// check must have given exactly `full` chunks of 0x61 followed by `tail`,
// whatever order or edits led there.
inline void edit_and_open(Input& in, std::vector<Chunk> chunks, const stream::Header& header,
                          ByteView mac, std::size_t full, ByteView tail) {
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
    auto finished = std::move(reader).finish_checked(mac);
    if (!changed && (!all_opened || !finished)) std::abort();
    if (finished) {
        if (out.size() != full * stream::chunk_size + tail.size()) std::abort();
        if (!std::equal(tail.begin(), tail.end(),
                        out.end() - static_cast<std::ptrdiff_t>(tail.size())))
            std::abort();
        if (std::any_of(out.begin(), out.end() - static_cast<std::ptrdiff_t>(tail.size()),
                        [](std::uint8_t b) { return b != 0x61; }))
            std::abort();
    }
}

}  // namespace kovra_fuzz::streams

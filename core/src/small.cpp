#include "small.hpp"

#include <algorithm>

#include "random.hpp"
#include "stream.hpp"

namespace kovra_ridez_core::small {

using stream::chunk_size;
using stream::header_size;
using stream::sealed_chunk_size;
using stream::tag_size;

Result<Bytes> seal_small_object(const Key& key, const Id& id, ByteView plain) {
    const std::size_t n = plain.size();
    if (n > max_sealed_size) return fail(Error::Refused);
    const std::size_t chunks = std::max<std::size_t>(1, (n + chunk_size - 1) / chunk_size);
    const std::size_t sealed_size = n + tag_size * chunks + header_size;
    if (sealed_size > max_sealed_size) return fail(Error::Refused);

    stream::Header header{.id = id, .nonce_prefix = {}};
    if (auto r = random::fill(header.nonce_prefix); !r) return fail(r.error());

    Bytes out;
    out.reserve(sealed_size);
    const auto header_bytes = header.bytes();
    out.assign(header_bytes.begin(), header_bytes.end());

    const stream::Sealer sealer(key, header);
    for (std::size_t index = 0, offset = 0; index < chunks; ++index) {
        const std::size_t take = std::min(n - offset, chunk_size);
        const bool last = index + 1 == chunks;
        if (auto r = sealer.seal_into(index, plain.subspan(offset, take), last, out); !r)
            return fail(r.error());
        offset += take;
    }
    return out;
}

Result<SecretBytes> open_small_object(const Key& key, const Id& id, ByteView sealed) {
    if (sealed.size() < header_size + tag_size || sealed.size() > max_sealed_size)
        return fail(Error::Format);
    auto header = stream::Header::parse(sealed.first(header_size));
    if (!header) return fail(header.error());
    if (header->id != id) return fail(Error::Verify);

    const ByteView body = sealed.subspan(header_size);
    const std::size_t chunks = (body.size() + sealed_chunk_size - 1) / sealed_chunk_size;
    // A final chunk too short to hold its tag would make the size below wrap.
    const std::size_t final_size = body.size() - (chunks - 1) * sealed_chunk_size;
    if (final_size < tag_size) return fail(Error::Format);

    SecretBytes plain;
    plain.reserve(body.size() - tag_size * chunks);
    // The content MAC is not checked here (a small object has no manifest),
    // so the reader is used chunk by chunk at explicit indices and the unused
    // running digest is skipped; the last flag still ends the object.
    const stream::Decryptor reader(key, *header);
    for (std::size_t index = 0, offset = 0; index < chunks; ++index) {
        const std::size_t take = std::min(body.size() - offset, sealed_chunk_size);
        const bool last = index + 1 == chunks;
        if (auto r = reader.open_at_into(index, body.subspan(offset, take), last, plain); !r)
            return fail(r.error());
        offset += take;
    }
    return plain;
}

}  // namespace kovra_ridez_core::small

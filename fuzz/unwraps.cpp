// Wrapped keys from the server: node keys, version (representation) keys,
// identity seeds and the recovery wrap of the account key. Each run wraps a
// key the input chooses with our own writer, edits the wrapped bytes or the
// ids it is bound to, and unwraps: the untouched wrap gives the key back for
// its own ids and nothing for others. Raw bytes are unwrapped as well.
#include <cstdlib>

#include "identity.hpp"
#include "recovery.hpp"
#include "support.hpp"
#include "tree.hpp"

using namespace kovra_ridez_core;
using kovra_fuzz::id_of;
using kovra_fuzz::key_of;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    kovra_fuzz::CountingSource counter;
    random::ScopedSource scoped(counter);
    const std::uint8_t mode = in.byte();
    Key outer;
    outer.span()[0] = 0x41;
    const auto plain_bytes = in.fixed<32>();
    const Key plain{ByteView(plain_bytes)};
    const Id a = id_of(1), b = id_of(2), c = id_of(3);
    const std::uint8_t rep = in.byte() % 3;
    const auto kind = static_cast<identity::SeedKind>(in.byte() % 2);

    // Wrapped by our writer for (a, b, c).
    std::optional<wrap::Wrapped> wrapped;
    const ByteView aad = in.sized(64);
    switch (mode % 5) {
        case 0:
            if (auto w = tree::wrap_node_key(outer, plain, a, b, c)) wrapped = *w;
            break;
        case 1:
            if (auto w = tree::wrap_version_key(outer, plain, a, b, static_cast<tree::Rep>(rep)))
                wrapped = *w;
            break;
        case 2:
            if (auto w = identity::wrap_seed(outer, plain, a, kind)) wrapped = *w;
            break;
        case 3:
            if (auto w = recovery::wrap_account_key(outer, plain, a)) wrapped = *w;
            break;
        default:
            if (auto w = wrap::wrap(outer, plain, aad)) wrapped = *w;
    }
    if (!wrapped) std::abort();
    Bytes bytes(wrapped->begin(), wrapped->end());
    if (mode & 0x80) {
        const ByteView raw = in.sized(255);
        bytes.assign(raw.begin(), raw.end());
    }
    kovra_fuzz::edit(in, bytes);
    // Which id the unwrap is told differs.
    const std::uint8_t other = in.byte() % 4;
    const Id x = other == 1 ? c : a, y = other == 2 ? a : b, z = other == 3 ? b : c;
    const bool untouched = bytes == Bytes(wrapped->begin(), wrapped->end());

    Result<Key> out = fail(Error::Format);
    switch (mode % 5) {
        case 0:
            out = tree::unwrap_node_key(outer, bytes, x, y, z);
            break;
        case 1:
            out = tree::unwrap_version_key(outer, bytes, x, y, static_cast<tree::Rep>(rep));
            break;
        case 2:
            out = identity::unwrap_seed(outer, bytes, x, kind);
            break;
        case 3:
            out = recovery::unwrap_account_key(outer, bytes, x);
            break;
        default:
            out = wrap::unwrap(outer, bytes, other == 0 ? aad : ByteView(a));
    }
    // Which of the ids each wrap is bound to.
    const bool bound[5] = {
        other == 0, other == 0 || other == 3, other != 1, other != 1,
        other == 0 || (aad.size() == 16 && std::equal(aad.begin(), aad.end(), a.begin()))};
    if (untouched && bound[mode % 5] && (!out || !(*out == plain))) std::abort();
    if (untouched && !bound[mode % 5] && out) std::abort();
    return 0;
}

// The saved state of an unfinished upload as an owner's file holds it: one
// state, an optional state, or a map of states under text keys. Whatever
// reads must write the one form that reads back to the same value, and that
// form must be read by the strict reader too.
#include <cstdlib>

#include "cbor.hpp"
#include "upload/resumable.hpp"

using namespace kovra_ridez_core;
using ridez_desktop::upload::Resumable;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    auto value = cbor::decode(rest, cbor::Mode::Lenient);
    if (!value) {
        if (Resumable::from_bytes(rest)) std::abort();
        return 0;
    }
    switch (data[0] % 3) {
        case 0: {
            auto state = Resumable::from_cbor(*value);
            if (!state) return 0;
            const auto bytes = state->to_bytes();
            if (!cbor::decode(bytes, cbor::Mode::Strict)) std::abort();
            auto again = Resumable::from_bytes(bytes);
            if (!again || *again != *state || again->to_bytes() != bytes) std::abort();
            break;
        }
        case 1: {
            auto state = ridez_desktop::upload::optional_from_cbor(*value);
            if (!state) return 0;
            auto again =
                ridez_desktop::upload::optional_from_cbor(ridez_desktop::upload::to_cbor(*state));
            if (!again || *again != *state) std::abort();
            break;
        }
        default: {
            auto states = ridez_desktop::upload::map_from_cbor(*value);
            if (!states) return 0;
            auto again =
                ridez_desktop::upload::map_from_cbor(ridez_desktop::upload::to_cbor(*states));
            if (!again || *again != *states) std::abort();
        }
    }
    return 0;
}

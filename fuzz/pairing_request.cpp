// `check` on arbitrary records whose digest the text names, so every check
// behind the digest is reached; what it accepts must hold to the record.
#include <cstdlib>

#include "pairing.hpp"

using namespace kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView record(data, size);
    pairing::Scanned scanned;
    scanned.digest = prim::sha256(record);
    if (size >= 37) {
        scanned.id = take<16>(record.subspan(5, 16));
        // The account in the record, so the checks after it are reached.
        Id account = take<16>(record.subspan(21, 16));
        auto req = pairing::check(scanned, record, account, 0);
        if (req && (req->account != account || req->digest != scanned.digest ||
                    req->receiving_key.size() != share::public_key_size ||
                    req->name.size() > pairing::max_name || req->time > pairing::max_ahead_ms))
            std::abort();
    } else if (pairing::check(scanned, record, zero_id, 0)) {
        std::abort();
    }
    return 0;
}

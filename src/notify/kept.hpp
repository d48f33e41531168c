// What the notice service keeps between sessions, sealed in "state.qel": the
// local preference, the notify key generation with the one it replaced, the
// highest card generation accepted per account, the batches to send and the
// mirror of the server's push settings. The CBOR is written by hand in a fixed
// order with every entry present (null for an absent value), ids as arrays of
// integers one per byte.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "notify/sender.hpp"
#include "notify/settings.hpp"
#include "secret.hpp"

namespace ridez_desktop::notify {

// The generation replaced by the last adoption, usable until `until_ms`.
struct Previous {
    std::uint32_t generation = 0;
    std::uint64_t until_ms = 0;

    friend bool operator==(const Previous&, const Previous&) = default;
};

struct Kept {
    std::uint8_t format = 1;
    settings::Prefs prefs;
    std::uint32_t revision = 0;  // 0: none chosen yet, used as 1
    std::optional<Previous> previous;
    // Per account, the highest card generation accepted; only appended or raised.
    std::vector<std::pair<kovra_ridez_core::Id, std::uint32_t>> cards_seen;
    sender::Batches batches;  // open and recently closed, in the order opened
    std::optional<settings::Settings> settings;

    std::uint32_t current() const { return revision == 0 ? 1 : revision; }

    friend bool operator==(const Kept&, const Kept&) = default;
};

// None only for a text that is not UTF-8.
std::optional<kovra_ridez_core::SecretBytes> encode_kept(const Kept& kept);
// None for anything that is not a whole `Kept`: not CBOR, a required key
// missing, a known key twice, a value of the wrong kind. Unknown keys are
// skipped. Any format up to 255 is read; the service uses only format 1.
std::optional<Kept> decode_kept(kovra_ridez_core::ByteView bytes);

}  // namespace ridez_desktop::notify

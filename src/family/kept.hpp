// What the family store keeps between sessions, sealed in "state.qel": the
// last family answer as the server sent it, the highest family seq seen, the
// chain checkpoint of each family verified here and the hidden invitations.
// The CBOR is written by hand in a fixed order, ids as arrays of integers one
// per byte; the stored answer keeps the server's camelCase keys and writes an
// absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "chain.hpp"
#include "family/records.hpp"
#include "secret.hpp"

namespace ridez_desktop::family {

using Checkpoint = kovra_ridez_core::chain::Head;

struct Kept {
    std::uint8_t format = 1;
    std::uint64_t seq = 0;  // never goes down
    // At most one entry per family; a new or replaced one goes last.
    std::vector<std::pair<kovra_ridez_core::Id, Checkpoint>> checkpoints;
    std::optional<wire::FamilyAnswer> answer;
    // The most recently hidden last.
    std::vector<kovra_ridez_core::Id> hidden;

    friend bool operator==(const Kept&, const Kept&) = default;
};

// None only for a text that is not UTF-8.
std::optional<kovra_ridez_core::SecretBytes> encode_kept(const Kept& kept);
// None for anything that is not a whole `Kept`: not CBOR, a required key
// missing, a known key twice, a value of the wrong kind. Keys it does not know
// are skipped; null and undefined give an absent value. Any format is read.
std::optional<Kept> decode_kept(kovra_ridez_core::ByteView bytes);

}  // namespace ridez_desktop::family

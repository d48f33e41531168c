// The favorites as the index keeps them: the meta value "favorites", a CBOR
// map of "v" (1), "r" (the server's revision), "b" (the server's sealed copy
// or null), "l" (the local copy sealed for the next revision, or null while
// it equals the server's) and "t" (the favorites in the trash, ascending).
#pragma once

#include <cstdint>
#include <optional>

#include "cbor.hpp"
#include "favorites/favorites.hpp"

namespace ridez_desktop::favorites::record {

inline constexpr std::string_view meta_name = "favorites";

struct Stored {
    std::uint64_t revision = 0;
    std::optional<Bytes> server;
    std::optional<Bytes> local;
    IdSet trashed;

    kovra_ridez_core::cbor::Value to_value() const;
    // None for a record that breaks a rule: not a map, "v" not 1, "r"
    // missing, "b" or "l" neither bytes nor null, "b" given at revision 0 or
    // missing above it. Elements of "t" that are no id are skipped.
    static std::optional<Stored> read(const kovra_ridez_core::cbor::Value& value);

    friend bool operator==(const Stored&, const Stored&) = default;
};

}  // namespace ridez_desktop::favorites::record

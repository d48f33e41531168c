// The favorites record, for checking its sealed form against one sealed
// elsewhere.
#include "albums/favorites.hpp"
#include "harness/ops.hpp"

namespace harness {

using namespace kovra_ridez_core;

// Opens a sealed record under its revision and seals it again under the same.
HARNESS_OP("favorites_reseal", [](const json& a) -> std::expected<json, Error> {
    const Key key = key_arg(a, "key");
    const Id account = id_arg(a, "account");
    const std::uint64_t revision = a.at("revision").get<std::uint64_t>();
    const std::uint64_t min = a.value("min", std::uint64_t{0});
    auto record = favorites::Favorites::open(key, account, revision, hex_arg(a, "sealed"), min);
    if (!record) return std::unexpected(record.error());
    auto sealed = record->seal(key, account, revision);
    if (!sealed) return std::unexpected(sealed.error());
    return json{
        {"sealed", hex(*sealed)}, {"ids", record->ids.size()}, {"extra", record->extra.size()}};
});

}  // namespace harness

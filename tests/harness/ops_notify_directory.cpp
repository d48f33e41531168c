// The notify directory, for checking its sealed form against one sealed
// elsewhere.
#include "harness/ops.hpp"
#include "notify/directory.hpp"

namespace harness {

using namespace kovra_ridez_core;

// Opens a sealed directory and seals it again.
HARNESS_OP("notify_directory_reseal", [](const json& a) -> std::expected<json, Error> {
    const Key key = key_arg(a, "key");
    auto dir =
        notify::directory::NotifyDirectory::open(key, id_arg(a, "account"), hex_arg(a, "sealed"));
    if (!dir) return std::unexpected(dir.error());
    auto sealed = dir->seal(key);
    if (!sealed) return std::unexpected(sealed.error());
    return json{{"sealed", hex(*sealed)},
                {"accounts", dir->accounts.size()},
                {"spaces", dir->spaces.size()}};
});

}  // namespace harness

#include "backup/mirror.hpp"

#include "prim/hash.hpp"

namespace ridez_desktop::backup::mirror {

std::string folder_key(kovra_ridez_core::ByteView device, std::string_view subfolder) {
    kovra_ridez_core::Bytes input(device.begin(), device.end());
    input.insert(input.end(), subfolder.begin(), subfolder.end());
    return "folder:" + kovra_ridez_core::to_hex(kovra_ridez_core::prim::sha256(input));
}

}  // namespace ridez_desktop::backup::mirror

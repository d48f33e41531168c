// The drive albums that backed-up items are put into.
#pragma once

#include <string>
#include <string_view>

#include "bytes.hpp"

namespace ridez_desktop::backup::mirror {

// "folder:" + hex SHA-256(device id ‖ relative subfolder): one subfolder gets
// one album per computer.
std::string folder_key(kovra_ridez_core::ByteView device, std::string_view subfolder);

}  // namespace ridez_desktop::backup::mirror

// The command table's entries for downloading, opening and showing drive
// files, their versions and thumbnails, and the icons of file types.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

void open_commands(Commands& c);

}  // namespace kovra_ridez::main

// Registers the commands of the photos screen.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

// Pictures, placeholders, the viewer's media, the library and a photo's
// origin.
void photo_commands(Commands& c);

}  // namespace kovra_ridez::main

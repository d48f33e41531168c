// Registers the commands of the favorites.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

// "favorites_view", "favorites_set" and "favorites_dismiss".
void favorite_commands(Commands& c);

}  // namespace kovra_ridez::main

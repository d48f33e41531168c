// The sharing screens' commands around people; none are registered yet.
#include "main/sharing_commands.hpp"

namespace kovra_ridez::main {

void contact_commands(Commands&) {}

}  // namespace kovra_ridez::main

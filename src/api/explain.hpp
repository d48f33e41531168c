// The text the user sees for a failed Ridez server call.
#pragma once

#include <string>

#include "api/reply.hpp"

namespace ridez_desktop::api {

// In the current language; the account server's errors take the account
// area's own texts, and a caller's ready text is passed through.
std::string explain(const ApiError& error);

}  // namespace ridez_desktop::api

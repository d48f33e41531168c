// Unpadded base64url (RFC 4648 section 5), as used in headers, paths and
// texts that people copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"

namespace kovra_ridez_core::prim {

std::string base64url(ByteView b);

// Strict: no padding, no white space, unused trailing bits zero.
std::optional<Bytes> from_base64url(std::string_view text);

}  // namespace kovra_ridez_core::prim

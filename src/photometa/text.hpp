// Text helpers of the metadata readers: bytes from a file turned into valid
// UTF-8, and the Unicode white space and word tests that the readers share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bytes.hpp"

namespace ridez_desktop::photometa::text {

// Invalid sequences become U+FFFD, one for each maximal invalid part.
std::string utf8_lossy(kovra_ridez_core::ByteView bytes);
bool valid_utf8(kovra_ridez_core::ByteView bytes);
// Without Unicode white space at either end (the text must be valid UTF-8).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
// The code point that ends just before `pos` is a letter or a digit.
bool alnum_before(std::string_view s, std::size_t pos);

}  // namespace ridez_desktop::photometa::text

// What the page paints while a photo's preview loads, drawn from the
// placeholder hash in the photo's metadata. Neither ever fails: a hash that
// does not read gives nothing and the page keeps its plain placeholder.
#pragma once

#include <optional>
#include <string>

#include "bytes.hpp"
#include "thumbhash.hpp"

namespace ridez_desktop::photos::placeholder {

// "#rrggbb" of the hash's average colour, lowercase; alpha left out.
std::optional<std::string> tone(kovra_ridez_core::ByteView hash);
// "#rrggbb" of a colour whose channels run from 0 to 1; halves round up.
std::string tone_of(const kovra_ridez_core::thumbhash::Rgba& colour);
// The decoded hash as an 8-bit RGBA PNG.
std::optional<kovra_ridez_core::Bytes> png(kovra_ridez_core::ByteView hash);
// "data:image/png;base64,…" of `png`.
std::optional<std::string> data_url(kovra_ridez_core::ByteView hash);

}  // namespace ridez_desktop::photos::placeholder

// Passing over CBOR items that a reader does not know, checking only that
// they are well-formed (RFC 8949): a newer writer may put there values that
// the value model of cbor.hpp has no room for, such as unassigned simple
// values, or text that is not valid UTF-8.
#pragma once

#include <cstddef>

#include "bytes.hpp"
#include "cbor.hpp"
#include "error.hpp"

namespace kovra_ridez_core::cbor {

// The length of the one item at the start of `in`, bytes after it allowed.
// `Format` for an item that is not well-formed, and, as for `decode`, for
// nesting beyond `max_depth` and (strict mode) any but the shortest
// definite encoding.
Result<std::size_t> item_size(ByteView in, Mode mode);

}  // namespace kovra_ridez_core::cbor

// Serving the embedded page under its own origin: a file is looked up by the
// path the page asks for and answered decompressed; the document carries the
// security policy with the hashes of the scripts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/context.hpp"

namespace kovra_ridez::main {

struct PageAnswer {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// 404 for a path that is not in the table (no index files, no directory
// listing); 500 when a packed file does not decompress to its size. The
// document's policy lets media come from `media_origin` when it is given.
PageAnswer serve_page(const Context& context, std::string_view path,
                      std::string_view media_origin = {});

// The bridge's source as the window injects it: run with the program's
// version and the media listener's origin, which the page reads as
// `__RIDEZ__.version` and `__RIDEZ__.mediaOrigin` (null when empty).
std::string bridge_with_version(std::string_view bridge, std::string_view version,
                                std::string_view media_origin = {});

}  // namespace kovra_ridez::main

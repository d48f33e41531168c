/*
 * Answers the page's requests from the table of compressed files in the context, and wraps the
 * bridge's source in a call that hands it its values. A request is matched on the whole path, and
 * the file is decompressed anew each time.
 */
#include "main/page.hpp"

#include <brotli/decode.h>

#include <nlohmann/json.hpp>

namespace kovra_ridez::main {

namespace {

// The endings are compared case-sensitively, so "/A.HTML" falls through to the binary type.
std::string_view content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    if (path.ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace

PageAnswer serve_page(const Context& context, std::string_view path,
                      std::string_view media_origin) {
    PageAnswer a;
    for (const auto& f : context.files) {
        if (f.path != path) continue;
        std::string body(f.size, '\0');
        std::size_t size = body.size();
        // `size` goes in as the room in the buffer and comes out as the bytes written. Longer
        // output makes the decoder fail, and shorter output is caught by the comparison after it.
        if (BrotliDecoderDecompress(f.brotli.size(), f.brotli.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(body.data())) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            size != f.size) {
            a.status = 500;
            return a;
        }
        a.status = 200;
        a.headers.emplace_back("Content-Type", content_type(path));
        a.headers.emplace_back("Cache-Control", "no-store");
        if (path == context.window.start_page)
            a.headers.emplace_back("Content-Security-Policy", served_policy(context, media_origin));
        a.body = std::move(body);
        return a;
    }
    return a;
}

std::string bridge_with_version(std::string_view bridge, std::string_view version,
                                std::string_view media_origin) {
    // A JSON string is a JavaScript string literal: the values cannot end it.
    const auto quoted = [](std::string_view text) {
        // Non-ASCII characters are written as escapes, and invalid UTF-8 is replaced where `dump`
        // would otherwise throw.
        return nlohmann::json(std::string(text))
            .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    const std::string media = media_origin.empty() ? "null" : quoted(media_origin);
    // The line break after the bridge keeps a line comment at its end from swallowing the closing
    // brace. Version "1.2" without an origin gives `})("1.2", null);` as the last line.
    return "((RIDEZ_VERSION, RIDEZ_MEDIA) => {\n" + std::string(bridge) + "\n})(" +
           quoted(version) + ", " + media + ");\n";
}

}  // namespace kovra_ridez::main

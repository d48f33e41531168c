// The event stream as the server sends it: the body arrives in pieces whose
// sizes the input chooses, the line reader cuts it into lines and the parser
// turns them into events. A refused line ends the stream, as the task does.
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "events/events.hpp"
#include "support.hpp"

using namespace ridez_desktop::events;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    // Piece sizes: one byte each, 0 meaning the rest; the body follows.
    const std::uint8_t pieces = in.byte() % 8;
    std::vector<std::size_t> sizes;
    for (std::uint8_t i = 0; i < pieces; ++i) sizes.push_back(in.byte());
    const kovra_fuzz::ByteView body = in.rest();

    LineReader reader;
    SseParser parser;
    std::vector<std::string> lines;
    std::size_t at = 0, next = 0;
    while (at < body.size()) {
        std::size_t take = next < sizes.size() && sizes[next] != 0 ? sizes[next] : body.size() - at;
        ++next;
        take = std::min(take, body.size() - at);
        lines.clear();
        const bool ok = reader.push(body.subspan(at, take), lines);
        at += take;
        for (const auto& line : lines) {
            const Fed fed = parser.feed(line);
            if (const auto* ev = std::get_if<RidezEvent>(&fed)) {
                if (const auto* n = std::get_if<RidezEvent::Notice>(&ev->value);
                    n && n->sealed.size() < 1401)
                    std::abort();
            }
        }
        if (!ok) break;
    }
    return 0;
}

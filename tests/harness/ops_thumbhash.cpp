// Placeholder hashes for the differential tests.
#include "harness/ops.hpp"
#include "thumbhash.hpp"

namespace harness {
namespace {

using namespace kovra_ridez_core;

// Encodes RGBA pixels to a placeholder hash, decodes a hash to a picture with its average colour,
// and exposes the library's own cosine.
HARNESS_OP("thumbhash_encode", [](const json& a) -> std::expected<json, Error> {
    Bytes rgba = hex_arg(a, "rgba");
    auto hash =
        thumbhash::encode(a.at("w").get<std::uint32_t>(), a.at("h").get<std::uint32_t>(), rgba);
    if (!hash) return std::unexpected(hash.error());
    return json{{"hash", hex(*hash)}};
});

HARNESS_OP("thumbhash_decode", [](const json& a) -> std::expected<json, Error> {
    Bytes hash = hex_arg(a, "hash");
    auto pic = thumbhash::decode(hash);
    if (!pic) return std::unexpected(pic.error());
    // Worked out from the hash itself, not from the decoded pixels, so both paths can be checked;
    // if either fails, the op returns that Error alone.
    auto avg = thumbhash::average_rgba(hash);
    if (!avg) return std::unexpected(avg.error());
    return json{{"w", pic->width},
                {"h", pic->height},
                {"rgba", hex(pic->rgba)},
                {"average", {avg->r, avg->g, avg->b, avg->a}}};
});

HARNESS_OP("thumbhash_cos", [](const json& a) -> std::expected<json, Error> {
    json out = json::array();
    // Calls the library's cosine, not std::cos, so its results can be compared value by value.
    for (double x : a.at("xs")) out.push_back(thumbhash::cos::cos(x));
    return json{{"cos", out}};
});

}  // namespace
}  // namespace harness

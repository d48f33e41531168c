/*
 * Turns one line of JSON into one line of answer by looking up the named operation and running it.
 * Operations enter a shared map through HARNESS_OP while static objects are initialised, before
 * main reads its first line. The argument helpers throw on bad input and operations return an
 * Error for refusals; handle_line turns both into an "err" answer.
 */
#include "harness/ops.hpp"

#include <stdexcept>

#include "prim/aead.hpp"
#include "prim/hash.hpp"
#include "secret.hpp"

namespace harness {

using namespace kovra_ridez_core;

// The map is a local static, so it is built on first use. Registrations in other files can then
// run in any order during start-up without finding it unbuilt.
std::map<std::string, Op>& registry() {
    static std::map<std::string, Op> ops;
    return ops;
}

Bytes hex_arg(const json& args, const char* field) {
    const auto& v = args.at(field);
    if (!v.is_string()) throw std::invalid_argument(field);
    auto b = from_hex(v.get<std::string>());
    if (!b) throw std::invalid_argument(field);
    return *b;
}

// The Key must be built before the wipe, which clears the plain copy of the key bytes.
Key key_arg(const json& args, const char* field) {
    Bytes b = hex_arg(args, field);
    if (b.size() != Key::size()) throw std::invalid_argument(field);
    Key key(b);
    wipe(b.data(), b.size());
    return key;
}

Id id_arg(const json& args, const char* field) {
    Bytes b = hex_arg(args, field);
    if (b.size() != 16) throw std::invalid_argument(field);
    return take<16>(b);
}

std::string hex(ByteView b) {
    return to_hex(b);
}

static json err(Error e) {
    return json{{"err", std::string(error::name(e))}};
}

// Broken JSON, an unknown operation and a thrown argument error all answer Format. The operation
// gets the whole request, "op" included, as its arguments.
std::string handle_line(const std::string& line) {
    try {
        json req = json::parse(line);
        if (!req.is_object() || !req.contains("op") || !req["op"].is_string())
            return err(Error::Format).dump();
        auto it = registry().find(req["op"].get<std::string>());
        if (it == registry().end()) return err(Error::Format).dump();
        auto r = it->second(req);
        if (!r) return err(r.error()).dump();
        // Writing the answer stays inside the try, since dump() throws on text that is not valid
        // UTF-8.
        return json{{"ok", *r}}.dump();
    } catch (const std::exception&) {
        return err(Error::Format).dump();
    }
}

// The names of all operations, so the differential tests can tell a missing
// operation from a refused request.
HARNESS_OP("ops", [](const json&) -> std::expected<json, Error> {
    json names = json::array();
    for (const auto& [name, op] : registry()) names.push_back(name);
    return json{{"ops", names}};
});

// ---- primitives -------------------------------------------------------------

HARNESS_OP("hkdf", [](const json& a) -> std::expected<json, Error> {
    Bytes ikm = hex_arg(a, "ikm"), info = hex_arg(a, "info");
    std::size_t len = a.at("len").get<std::size_t>();
    if (len == 0) return std::unexpected(Error::Format);
    Bytes out(len);
    // An absent salt is passed as nullopt and an empty one as an empty view, so the two stay
    // distinct. The bytes need a name of their own because salt_arg only views them.
    const Bytes salt = a.contains("salt") ? hex_arg(a, "salt") : Bytes{};
    const auto salt_arg = a.contains("salt") ? std::optional<ByteView>(salt) : std::nullopt;
    if (!prim::hkdf(salt_arg, ikm, info, out)) return std::unexpected(Error::Format);
    return json{{"okm", hex(out)}};
});

HARNESS_OP("xchacha_seal", [](const json& a) -> std::expected<json, Error> {
    Bytes key = hex_arg(a, "key"), nonce = hex_arg(a, "nonce"), aad = hex_arg(a, "aad"),
          pt = hex_arg(a, "pt");
    if (key.size() != 32 || nonce.size() != prim::xnonce_size)
        return std::unexpected(Error::Format);
    return json{{"ct", hex(prim::xchacha_seal(Key(key), nonce, aad, pt))}};
});

// Wrong key or nonce sizes answer Format and a failed opening answers Verify, so a test can tell a
// bad request from a rejected ciphertext.
HARNESS_OP("xchacha_open", [](const json& a) -> std::expected<json, Error> {
    Bytes key = hex_arg(a, "key"), nonce = hex_arg(a, "nonce"), aad = hex_arg(a, "aad"),
          ct = hex_arg(a, "ct");
    if (key.size() != 32 || nonce.size() != prim::xnonce_size)
        return std::unexpected(Error::Format);
    SecretBytes pt;
    if (!prim::xchacha_open(Key(key), nonce, aad, ct, pt)) return std::unexpected(Error::Verify);
    return json{{"pt", hex(pt)}};
});

}  // namespace harness

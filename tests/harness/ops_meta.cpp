// CBOR, node metadata and version manifests.
#include <stdexcept>

#include "cbor.hpp"
#include "harness/ops.hpp"
#include "manifest.hpp"
#include "meta.hpp"

namespace harness {

using namespace kovra_ridez_core;

namespace {

// Turns JSON arguments into metadata and manifests, calls the core library on them and writes the
// results back as JSON, with byte strings as hex. The reading helpers and the writing helpers use
// the same field names, so opened metadata or a verified manifest can be fed back into sealing or
// signing. A wrong length found here throws, while a failure reported by the library comes back as
// an Error. Each op builds what it needs from its own arguments and keeps nothing between calls.
template <std::size_t N>
std::array<std::uint8_t, N> fixed_arg(const json& a, const char* field) {
    Bytes b = hex_arg(a, field);
    // take<N> is handed exactly N bytes because of this check, and the exception carries the
    // field's name. For N = 16, an argument that decodes to 15 bytes throws.
    if (b.size() != N) throw std::invalid_argument(field);
    return take<N>(b);
}

// The four fields read with at() are required and throw when missing. The optional ones are set
// only when their key is present, so an absent width stays distinct from a width of 0.
meta::Metadata metadata_arg(const json& j) {
    meta::Metadata m;
    m.name = j.at("name").get<std::string>();
    m.media_type = j.at("media_type").get<std::string>();
    m.size = j.at("size").get<std::uint64_t>();
    m.modified_ms = j.at("modified_ms").get<std::int64_t>();
    if (j.contains("hash")) m.hash = fixed_arg<32>(j, "hash");
    if (j.contains("captured_ms")) m.captured_ms = j["captured_ms"].get<std::int64_t>();
    if (j.contains("location"))
        m.location =
            meta::Location{j["location"].at(0).get<double>(), j["location"].at(1).get<double>()};
    if (j.contains("camera")) m.camera = j["camera"].get<std::string>();
    if (j.contains("width")) m.width = j["width"].get<std::uint32_t>();
    if (j.contains("height")) m.height = j["height"].get<std::uint32_t>();
    if (j.contains("duration_ms")) m.duration_ms = j["duration_ms"].get<std::uint64_t>();
    if (j.contains("thumbhash")) m.thumbhash = hex_arg(j, "thumbhash");
    if (j.contains("motion")) m.motion = j["motion"].get<std::uint32_t>();
    // A missing list is read as empty. One entry that is not hex of exactly 16 bytes throws for
    // the whole metadata instead of being skipped; order and duplicates stay as given.
    for (const auto& album : j.value("albums", json::array())) {
        auto b = from_hex(album.get<std::string>());
        if (!b || b->size() != 16) throw std::invalid_argument("albums");
        m.albums.push_back(take<16>(*b));
    }
    if (j.contains("cover")) m.cover = fixed_arg<16>(j, "cover");
    // A missing key gives 0, and metadata_json leaves 0 out, so both spellings mean the same
    // metadata.
    m.flags = j.value("flags", std::uint32_t{0});
    for (const auto& k : j.value("source_keys", json::array()))
        m.source_keys.push_back(k.get<std::string>());
    if (j.contains("source_name")) m.source_name = j["source_name"].get<std::string>();
    return m;
}

// Optional fields are tested for presence, not value: a width of 0 is written, an unset one leaves
// no key. The flags and the lists have no unset state, so for them 0 and empty are what is left
// out.
json metadata_json(const meta::Metadata& m) {
    json j = {{"name", m.name},
              {"media_type", m.media_type},
              {"size", m.size},
              {"modified_ms", m.modified_ms}};
    if (m.hash) j["hash"] = hex(*m.hash);
    if (m.captured_ms) j["captured_ms"] = *m.captured_ms;
    if (m.location) j["location"] = {m.location->latitude, m.location->longitude};
    if (m.camera) j["camera"] = *m.camera;
    if (m.width) j["width"] = *m.width;
    if (m.height) j["height"] = *m.height;
    if (m.duration_ms) j["duration_ms"] = *m.duration_ms;
    if (m.thumbhash) j["thumbhash"] = hex(*m.thumbhash);
    if (m.motion) j["motion"] = *m.motion;
    if (!m.albums.empty()) {
        j["albums"] = json::array();
        for (const auto& id : m.albums) j["albums"].push_back(hex(id));
    }
    if (m.cover) j["cover"] = hex(*m.cover);
    if (m.flags) j["flags"] = m.flags;
    if (!m.source_keys.empty()) j["source_keys"] = m.source_keys;
    if (m.source_name) j["source_name"] = *m.source_name;
    return j;
}

// No field has a default here. The ids must be 16 bytes, the header 40 and the MAC 32, so a wrong
// length throws before anything is signed.
manifest::Manifest manifest_arg(const json& j) {
    manifest::Manifest m;
    m.account_id = fixed_arg<16>(j, "account_id");
    m.node_id = fixed_arg<16>(j, "node_id");
    m.version_id = fixed_arg<16>(j, "version_id");
    m.header = fixed_arg<40>(j, "header");
    m.parts = j.at("parts").get<std::uint64_t>();
    m.size = j.at("size").get<std::uint64_t>();
    m.mac = fixed_arg<32>(j, "mac");
    m.device_id = fixed_arg<16>(j, "device_id");
    m.created_ms = j.at("created_ms").get<std::uint64_t>();
    return m;
}

json manifest_json(const manifest::Manifest& m) {
    return {{"account_id", hex(m.account_id)},
            {"node_id", hex(m.node_id)},
            {"version_id", hex(m.version_id)},
            {"header", hex(m.header)},
            {"parts", m.parts},
            {"size", m.size},
            {"mac", hex(m.mac)},
            {"device_id", hex(m.device_id)},
            {"created_ms", m.created_ms}};
}

}  // namespace

// The strict reader's answer written back, or the lenient reader's with "lenient".
HARNESS_OP("cbor_reencode", [](const json& a) -> std::expected<json, Error> {
    // The mode affects reading alone. encode takes no mode, so input accepted leniently is written
    // by the same encoder as strict input.
    const auto mode = a.value("lenient", false) ? cbor::Mode::Lenient : cbor::Mode::Strict;
    auto v = cbor::decode(hex_arg(a, "data"), mode);
    if (!v) return std::unexpected(v.error());
    return json{{"data", hex(cbor::encode(*v))}};
});

HARNESS_OP("meta_seal", [](const json& a) -> std::expected<json, Error> {
    auto sealed = meta::seal(key_arg(a, "node_key"), fixed_arg<16>(a, "node"),
                             fixed_arg<16>(a, "meta_version"), metadata_arg(a.at("metadata")));
    if (!sealed) return std::unexpected(sealed.error());
    return json{{"sealed", hex(*sealed)}};
});

HARNESS_OP("meta_open", [](const json& a) -> std::expected<json, Error> {
    // Takes the node key, node and meta_version in the order meta_seal passes them, so a round
    // trip repeats the same three arguments.
    auto m = meta::open(key_arg(a, "node_key"), fixed_arg<16>(a, "node"),
                        fixed_arg<16>(a, "meta_version"), hex_arg(a, "sealed"));
    if (!m) return std::unexpected(m.error());
    return json{{"metadata", metadata_json(*m)}};
});

HARNESS_OP("manifest_sign", [](const json& a) -> std::expected<json, Error> {
    const auto identity = manifest::SigningIdentity::from_seed(key_arg(a, "identity_seed"));
    const auto device = manifest::SigningIdentity::from_seed(key_arg(a, "device_seed"));
    // "restore" has no default: a missing flag throws instead of silently picking one kind of
    // signature. Both seeds are needed for either kind.
    auto record =
        manifest_arg(a.at("manifest")).sign_as(a.at("restore").get<bool>(), identity, device);
    if (!record) return std::unexpected(record.error());
    return json{{"record", hex(*record)}};
});

HARNESS_OP("manifest_verify", [](const json& a) -> std::expected<json, Error> {
    const std::string kind = a.at("kind").get<std::string>();
    const Bytes record = hex_arg(a, "record");
    const Bytes identity = hex_arg(a, "identity");
    Result<manifest::Manifest> m;
    // This branch checks with the identity key alone and does not read "device"; the other branch
    // needs both keys.
    if (kind == "identity") {
        m = manifest::verify_any_by_identity(record, identity);
    } else {
        // Text other than "normal" and "restore" selects Either, so a check that depends on the
        // kind must spell it exactly.
        const auto k = kind == "normal"    ? manifest::Kind::Normal
                       : kind == "restore" ? manifest::Kind::Restore
                                           : manifest::Kind::Either;
        m = manifest::Manifest::verify_as(record, k, identity, hex_arg(a, "device"));
    }
    if (!m) return std::unexpected(m.error());
    return json{{"manifest", manifest_json(*m)}};
});

}  // namespace harness
